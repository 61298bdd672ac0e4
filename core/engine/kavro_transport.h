// The engine's connection, as the engine sees it: octets in, octets out and
// a handful of connection events. The engine never touches a socket; what
// carries its octets is plugged in through this interface:
// TSocketTransport (core/net) carries them over TCP with SRV lookup,
// proxies and TLS; tests, fuzzers and benchmarks plug in a transport that
// lives in memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavro {

// Where and how to connect, as the host configured it.
struct TKavroConnectTarget {
    std::u16string Server;  // host name or address
    std::u16string Port;    // decimal text
    bool SrvQuery = false;  // the server may be found through a DNS SRV record
    bool Secure = false;    // wrap the stream in TLS
    uint8_t ProxyType = 0;  // TKavroProxyType
    std::u16string ProxyHost, ProxyPort, ProxyUser, ProxyPass;
};

// What a transport reports; the engine implements it. Every call happens on
// the engine's thread, from the event loop or from inside a call of the
// transport (Open, Close, Write). The receiver may destroy the transport's
// owner from inside any of them: a transport touches nothing of itself
// after a report whose receiver did so.
class TKavroTransportEvents {
public:
    // The connection (tunnel, TLS) is ready for octets.
    virtual void TransportConnected() = 0;
    // Octets arrived, in order. Data is valid during the call only.
    virtual void TransportReceived(std::string_view Data) = 0;
    // Everything handed to Write has been written.
    virtual void TransportWritten() = 0;
    // The attempt or connection ended: Code 0 and an empty Text for an
    // orderly close by the peer (or by Close), otherwise why it failed.
    virtual void TransportClosed(int32_t Code, const std::u16string& Text) = 0;
    // An SRV record chose another port than the one configured.
    virtual void TransportSrvPortChanged(const std::u16string& Port) = 0;

protected:
    ~TKavroTransportEvents() = default;
};

class TKavroTransport {
public:
    virtual ~TKavroTransport() = default;

    // The receiver of this transport's events (the engine sets itself).
    void SetEvents(TKavroTransportEvents* Events) { events_ = Events; }

    // Starts a connection attempt, ending any current one first (which
    // reports TransportClosed(0) when a connection was open). Failures
    // arrive as TransportClosed, possibly from inside this call.
    virtual void Open(const TKavroConnectTarget& Target) = 0;
    // Ends the attempt or connection. A connection that was open reports
    // TransportClosed(0, "") at once; an attempt still finding the server
    // ends silently.
    virtual void Close() = 0;
    // Queues octets for writing; TransportWritten follows once all queued
    // octets are written. Only called between TransportConnected and the end
    // of the connection.
    virtual void Write(std::string_view Octets) = 0;
    // True while a connection exists (not during SRV lookup or name
    // resolution).
    virtual bool IsOpen() const = 0;
    // True when the octets travel inside TLS.
    virtual bool IsSecure() const = 0;
    // What the current attempt is doing before TransportConnected ("looking
    // up the SRV record", "TLS handshake", ...), for time-out messages.
    virtual std::u16string StageText() const { return u"connecting"; }

protected:
    TKavroTransportEvents* events_ = nullptr;
};

}  // namespace kavro
