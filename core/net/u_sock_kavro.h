// TKavroSocket: the one connection of an engine.
//
// It finds the server (optionally through a DNS SRV record asked directly
// of the DNS servers in ListDns, one at a time, 2000 ms each), resolves
// names on a worker thread, connects directly or through an HTTP-tunnel or
// SOCKS proxy, optionally wraps the stream in TLS with a certificate check
// and a trust-on-first-use question, delivers received octets and writes
// outgoing batches. Everything happens on the thread that calls Connect,
// driven by its event loop; every event is raised on that thread.
//
// Event handlers may call any method, including Connect, Disconnect and
// destroying the socket; nothing of the socket is touched after a handler
// that destroyed it returns. Each connection attempt ends with exactly one
// of OnNetClosed or OnNetError (or with Disconnect).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/QorTimer.h"
#include "core/sys/lifetime.h"

namespace kavro {

namespace net {
class TDnsQuery;
struct TDnsAnswer;
class TProxyHandshake;
struct TProxyStep;
class TTlsContext;
class TTlsFilter;
}  // namespace net

namespace sys {
class TTcpSocket;
class TResolveRequest;
struct TSockAddr;
}  // namespace sys

// Error codes of OnNetError besides the network codes (sys::TNetError) and
// the proxy codes (net::TProxyError).
enum TKavroSockError : int32_t {
    SOCK_ERR_NO_HOST = 0,              // "Set remote host address"
    SOCK_ERR_NO_PORT = 1,              // "Set remote port"
    SOCK_ERR_FAILED = 2,               // "Connection failed"
    SOCK_ERR_TLS_UNAVAILABLE = 30001,  // the TLS libraries could not be loaded
    SOCK_ERR_TLS_FAILED = 30002,       // the TLS handshake or a TLS record failed
    SOCK_ERR_CERT_REFUSED = 30003,     // the server's certificate was not accepted
};

// Proxy types of ProxyType.
enum TKavroProxyType : uint8_t {
    PROXY_NONE = 0,
    PROXY_HTTP = 1,
    PROXY_HTTP2 = 2,  // also an HTTP tunnel
    PROXY_SOCKS4 = 3,
    PROXY_SOCKS4A = 4,
    PROXY_SOCKS5 = 5,
};

class TKavroSocket {
public:
    using TOnSocketEvent = std::function<void(TKavroSocket& Sender)>;
    using TOnSocketData = std::function<void(TKavroSocket& Sender, std::string_view Data)>;
    using TOnSocketSent = std::function<void(TKavroSocket& Sender, uint16_t ErrCode)>;
    using TOnSocketError = std::function<void(TKavroSocket& Sender, int32_t ErrCode, const std::u16string& Msg)>;
    using TOnVerifyFailed = std::function<void(TKavroSocket& Sender, const std::u16string& ChainInfo, bool BadHost,
                                               bool& ConnectAnyway, bool& SaveTrusted)>;

    TKavroSocket();
    // Stops the timers, the DNS query and the name resolution and closes the
    // connection. Raises no event: the owner is going away.
    ~TKavroSocket();
    TKavroSocket(const TKavroSocket&) = delete;
    TKavroSocket& operator=(const TKavroSocket&) = delete;

    // ---- settings (read at Connect) ----
    // Server host name or address; replaced by the SRV target when one is
    // found. The certificate is checked against (and SNI names) the server
    // as it was when Connect was called, never the SRV target: the DNS
    // answer is not authenticated.
    const std::u16string& Server() const { return FRemServer; }
    void SetServer(std::u16string Value) { FRemServer = std::move(Value); }
    // Server port as decimal text; replaced by the SRV port when one is found.
    const std::u16string& Port() const { return FRemPort; }
    void SetPort(std::u16string Value) { FRemPort = std::move(Value); }
    const std::u16string& ProxyHost() const { return FPrxHost; }
    void SetProxyHost(std::u16string Value) { FPrxHost = std::move(Value); }
    const std::u16string& ProxyPort() const { return FPrxPort; }
    void SetProxyPort(std::u16string Value) { FPrxPort = std::move(Value); }
    const std::u16string& ProxyUser() const { return FPrxUser; }
    void SetProxyUser(std::u16string Value) { FPrxUser = std::move(Value); }
    const std::u16string& ProxyPass() const { return FPrxPass; }
    void SetProxyPass(std::u16string Value) { FPrxPass = std::move(Value); }
    // 0 direct, 1 and 2 HTTP tunnel, 3 SOCKS4, 4 SOCKS4A, 5 SOCKS5, others
    // direct. Any type means direct when ProxyHost or ProxyPort is empty or
    // ProxyPort is not a port number.
    uint8_t ProxyType() const { return FPrxType; }
    void SetProxyType(uint8_t Value) { FPrxType = Value; }
    bool SecureSSL() const { return FSecureSSL; }
    void SetSecureSSL(bool Value) { FSecureSSL = Value; }

    // Certificate checking (TLS). On by default: the chain must lead to a
    // trusted root (the system's store, or CaFile when set) and the
    // certificate must name Server; otherwise the trust question below is
    // asked. Switching it off accepts any certificate: only for hosts that
    // ask for it explicitly.
    bool SslVerifyPeer() const { return FSslVerifyPeer; }
    void SetSslVerifyPeer(bool Value);
    // Also accept a certificate that names the SRV target instead of the
    // configured server (off by default: whoever answers the DNS query
    // could then name any host that holds a valid certificate).
    bool SslAcceptSrvTarget() const { return FSslAcceptSrvTarget; }
    void SetSslAcceptSrvTarget(bool Value) { FSslAcceptSrvTarget = Value; }
    // A file of trusted CA certificates (PEM) used instead of the system's
    // store; empty for the system's store.
    const std::string& SslCaFile() const { return FSslCaFile; }
    void SetSslCaFile(std::string Path);

    // ---- events ----
    TOnSocketEvent OnNetConnected;      // the connection (tunnel, TLS) is ready
    TOnSocketEvent OnNetClosed;         // the connection ended without error
    TOnSocketData OnNetDataAvailable;   // octets received
    TOnSocketSent OnNetDataSent;        // everything handed to SendNetPkt was written
    TOnSocketError OnNetError;          // any failure (codes above)
    TOnSocketEvent OnNetSrvPortChange;  // the SRV record chose another port than Port
    // An untrusted certificate: set ConnectAnyway to accept it (its trust
    // key joins ListTrusted) and SaveTrusted to have OnSslSaveTrusted
    // raised. Without a handler the certificate is refused.
    TOnVerifyFailed OnSslVerifyFailed;
    TOnSocketEvent OnSslLoadTrusted;  // fill ListTrusted (raised when it is empty)
    TOnSocketEvent OnSslSaveTrusted;  // store ListTrusted

    // ---- public state ----
    // DNS servers still to try for the SRV query ("192.0.2.1" or
    // "192.0.2.1:53"); filled from the system when a Connect(true) finds
    // it empty, emptied by an answer.
    std::vector<std::string> ListDns;
    TBestTimer DnsTimer;  // 2000 ms: the current DNS server stays silent
    TBestTimer SslTimer;  // 100 ms: asks the trust question outside the TLS step
    bool SaveTrusted = false;
    // Trust keys of certificates the host accepted: Base64 of the server
    // name followed by the certificate's SHA-1 fingerprint in hex.
    std::set<std::string> ListTrusted;
    bool WaitingUserActionSSL = false;  // true while OnSslVerifyFailed runs
    // The trust key of the certificate being questioned, valid while
    // OnSslVerifyFailed runs: lets the host show the certificate's
    // fingerprint with the question and remember exactly this key.
    const std::string& SslCurHash() const { return FSslCurHash; }

    // ---- operations ----
    // Starts a connection attempt (ending any current one first); SrvQuery
    // allows the SRV lookup. Failures arrive as OnNetError, some of them
    // from inside this call.
    void Connect(bool SrvQuery);
    // Stops the SRV timer, aborts the SRV query and the name resolution,
    // and closes the connection unless it is closed; closing raises
    // OnNetClosed at once.
    void Disconnect();
    // Queues octets for sending and returns their count. Octets handed over
    // while the connection is still being set up are sent once it is ready.
    // On a closed socket: raises OnNetError(2, "Connection failed") and
    // returns -1.
    int SendNetPkt(std::string_view Pkt);

    // True when no TCP connection is open (the SRV and name-resolution
    // stages count as closed).
    bool IsClosed() const;
    // True once OnNetConnected was raised and until the connection ends.
    bool IsConnected() const { return FPhase == TPhase::Connected; }
    // What the attempt is doing ("TLS handshake", ...), for messages.
    std::u16string StageText() const;
    // Most octets that may wait to be written (default 16 MiB). A write
    // beyond it ends the connection with OnNetError: a peer that stops
    // reading must not make the host's memory grow without bound.
    size_t MaxPendingOutput() const { return FMaxPendingOutput; }
    void SetMaxPendingOutput(size_t Value) { FMaxPendingOutput = Value; }

private:
    enum class TPhase { Idle, Srv, Resolving, Connecting, Proxy, Tls, Question, Connected };

    void ApplySettings();
    // Connect without taking the server as the certificate's name again
    // (the second stage after an SRV answer or a silent DNS server).
    void StartAttempt(bool SrvQuery);
    void StartSrvQuery();
    void DnsRequestDone(int Error, const net::TDnsAnswer& Answer);
    void DnsTimerTick();
    void StartResolve();
    void Resolved(int Error, const std::vector<sys::TSockAddr>& Addrs, bool ForTarget);
    void ConnectNextAddress();
    void TcpConnected(int Error);
    void TcpReadable();
    void TcpClosed(int Error);
    void StartProxy();
    void HandleProxyStep(const net::TProxyStep& Step);
    void ProcessIncoming(std::string_view Data);
    void NetConnected(bool SslDone);
    void SslHandshakeDone();
    void SslTimerTick();
    void DeliverPlain(std::string_view Data);
    void QueueOut(std::string_view Data);
    void Flush();
    // A write failed: what waits is dropped and the failure is reported
    // from the loop.
    void WriteFailed(int Error);
    void CloseTransport();
    // Ends the attempt and raises OnNetError once.
    void Fail(int32_t Code, const std::u16string& Msg);
    bool RaiseError(int32_t Code, const std::u16string& Msg);
    net::TTlsContext& TlsContext();

    // Settings.
    std::u16string FRemServer, FRemPort, FPrxHost, FPrxPort, FPrxUser, FPrxPass;
    uint8_t FPrxType = 0;
    bool FSecureSSL = false;
    bool FSslVerifyPeer = true;
    bool FSslAcceptSrvTarget = false;
    std::u16string FCertName;  // the server the host configured (trimmed)
    std::string FSslCaFile;
    // The certificate being questioned.
    std::u16string FSslChainInfo;
    std::string FSslCurHash;
    bool FSslBadHost = false;

    // Settings of the current attempt, after ApplySettings.
    std::string FHost;      // UTF-8 of Server
    uint16_t FPortNum = 0;  // 0 when Port is not a port number
    uint8_t FProxy = 0;     // effective proxy type
    std::string FProxyHostU8;
    uint16_t FProxyPortNum = 0;
    std::string FTargetIPv4;  // SOCKS4: the server's resolved IPv4 address

    TPhase FPhase = TPhase::Idle;
    std::unique_ptr<net::TDnsQuery> FDnsQuery;
    std::unique_ptr<sys::TResolveRequest> FResolve;
    std::vector<sys::TSockAddr> FAddrs;  // addresses to try, in order
    size_t FNextAddr = 0;
    std::unique_ptr<sys::TTcpSocket> FTcp;
    std::unique_ptr<net::TProxyHandshake> FProxyShake;
    std::unique_ptr<net::TTlsContext> FTlsCtx;
    std::string FTlsCaError;  // why SslCaFile could not be loaded
    std::unique_ptr<net::TTlsFilter> FTls;

    std::string FOut;  // octets waiting for the TCP socket
    size_t FOutOff = 0;
    std::string FPendingApp;    // application octets handed over before the connection was ready
    std::string FHeldPlain;     // octets received while the trust question is open
    bool FSentPending = false;  // OnNetDataSent is due when FOut drains
    size_t FMaxPendingOutput = size_t{16} << 20;

    // Ends when the socket is destroyed; events and posted work check it.
    sys::TLifetime FLife;
};

}  // namespace kavro
