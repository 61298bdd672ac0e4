// Proxy handshakes of the connection layer: HTTP CONNECT (with Basic and
// Digest proxy authentication), SOCKS4, SOCKS4A and SOCKS5 (no
// authentication or user name and password).
//
// A handshake is a pure state machine: octets from the proxy go in, octets
// to send and an outcome come out. It never touches a socket or a timer;
// the connection socket connects to the proxy, writes what a step asks for,
// feeds what it reads, and passes the tunnel on once a step says Done.
// Bounding the time a handshake may take is the caller's business.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kavro::net {

enum class TProxyKind { Http, Socks4, Socks4A, Socks5 };

// Error codes of a failed handshake (TProxyStep::ErrCode). They lie above
// the network error codes (kavro::sys::TNetError), so a connection error
// report can carry either kind. Each has one fixed text (ProxyErrorText);
// the step's ErrText says more about the case at hand.
enum TProxyError : int {
    PROXY_ERR_PROTOCOL = 20001,          // the reply breaks the proxy protocol
    PROXY_ERR_GENERAL = 20002,           // the proxy reports a general failure
    PROXY_ERR_NOT_ALLOWED = 20003,       // the proxy's rules forbid the connection
    PROXY_ERR_NET_UNREACHABLE = 20004,   // the proxy cannot reach the target's network
    PROXY_ERR_HOST_UNREACHABLE = 20005,  // the proxy cannot reach the target host
    PROXY_ERR_CONN_REFUSED = 20006,      // the target refused the proxy's connection
    PROXY_ERR_TTL_EXPIRED = 20007,       // the proxy's connection attempt expired
    PROXY_ERR_CMD_UNSUPPORTED = 20008,   // the proxy does not support CONNECT
    PROXY_ERR_ADDR_UNSUPPORTED = 20009,  // the proxy does not support the address type
    PROXY_ERR_AUTH_REQUIRED = 20010,     // credentials are needed and none are set
    PROXY_ERR_AUTH_FAILED = 20011,       // the proxy rejected the credentials
    PROXY_ERR_NO_METHOD = 20012,         // no authentication method both sides support
    PROXY_ERR_HTTP_STATUS = 20013,       // the HTTP proxy answered with a refusing status
    PROXY_ERR_BAD_SETTINGS = 20014,      // the target or credentials cannot be sent in this protocol
    PROXY_ERR_CLOSED = 20015,            // the proxy closed the connection during the handshake
    PROXY_ERR_TOO_LONG = 20016,          // the reply exceeds the handshake's size limits
};

// The fixed text of a TProxyError code; "unknown proxy error" for others.
std::string_view ProxyErrorText(int Code);

// What the caller does next.
struct TProxyStep {
    enum TState {
        Continue,   // write Send (if any) and keep feeding what arrives
        Done,       // write Send (always empty), then the tunnel is open
        Failed,     // give up: ErrCode and ErrText say why
        Reconnect,  // close this connection, open a new one to the proxy and call Start again
    } State = Continue;
    std::string Send;     // octets to write to the proxy now (may be empty)
    std::string Tunnel;   // with Done: octets that followed the proxy's reply in the same read;
                          // they belong to the tunnel and must not be lost
    int ErrCode = 0;      // with Failed: a TProxyError code
    std::string ErrText;  // with Failed: a text for a person; never holds a password
};

class TProxyHandshake {
public:
    virtual ~TProxyHandshake() = default;

    // Target: the server behind the proxy (host name or numeric address,
    // an IPv6 address with or without brackets) and its port. For SOCKS4
    // the target must be a dotted IPv4 address (the caller resolves names
    // first); otherwise Start fails. User and Pass may be empty: without
    // them no authentication is offered (SOCKS4 sends User as its user id
    // and has no password). The handshake keeps its own copies.
    static std::unique_ptr<TProxyHandshake> Create(TProxyKind Kind, const std::string& TargetHost, uint16_t TargetPort,
                                                   const std::string& User, const std::string& Pass);

    // Called on each fresh TCP connection to the proxy; returns the first
    // octets to send (Continue), or Failed when the settings cannot be sent
    // in this protocol (PROXY_ERR_BAD_SETTINGS). What an earlier connection
    // learnt (an HTTP authentication challenge) is kept.
    virtual TProxyStep Start() = 0;

    // Octets received from the proxy, split anywhere: one octet at a time
    // or several replies at once give the same outcome. After Done, further
    // octets are handed back as Tunnel; after Failed, the failure repeats.
    virtual TProxyStep Feed(std::string_view Received) = 0;

    // The proxy ended the connection before the handshake finished: returns
    // Failed with PROXY_ERR_CLOSED (or the failure already reached).
    virtual TProxyStep Closed() = 0;
};

}  // namespace kavro::net
