/*
 * Maps proxy error codes to their fixed texts and builds the handshake for a proxy kind. Create
 * picks THttpConnectHandshake for HTTP, TSocks4Handshake for both SOCKS4 variants (a flag tells
 * SOCKS4A apart) and TSocks5Handshake for SOCKS5. Each gets the target plus the credentials its
 * protocol can carry.
 */
#include "core/net/proxy/proxy_handshake.h"

#include "core/net/proxy/http_connect.h"
#include "core/net/proxy/socks_handshake.h"

namespace kavro::net {

// Every TProxyError value has a case here; any other integer, including a network error code,
// falls to the default text.
std::string_view ProxyErrorText(int Code) {
    switch (Code) {
        case PROXY_ERR_PROTOCOL: return "malformed reply from the proxy";
        case PROXY_ERR_GENERAL: return "general failure of the proxy";
        case PROXY_ERR_NOT_ALLOWED: return "connection not allowed by ruleset";
        case PROXY_ERR_NET_UNREACHABLE: return "network unreachable";
        case PROXY_ERR_HOST_UNREACHABLE: return "host unreachable";
        case PROXY_ERR_CONN_REFUSED: return "connection refused";
        case PROXY_ERR_TTL_EXPIRED: return "TTL expired";
        case PROXY_ERR_CMD_UNSUPPORTED: return "command not supported";
        case PROXY_ERR_ADDR_UNSUPPORTED: return "address type not supported";
        case PROXY_ERR_AUTH_REQUIRED: return "the proxy requires a user name and password";
        case PROXY_ERR_AUTH_FAILED: return "proxy authentication failed";
        case PROXY_ERR_NO_METHOD: return "no authentication method acceptable to both the proxy and the client";
        case PROXY_ERR_HTTP_STATUS: return "the HTTP proxy refused the connection";
        case PROXY_ERR_BAD_SETTINGS: return "the target or the credentials cannot be sent to this proxy";
        case PROXY_ERR_CLOSED: return "the proxy closed the connection during the handshake";
        case PROXY_ERR_TOO_LONG: return "the proxy's reply is too long";
        default: return "unknown proxy error";
    }
}

std::unique_ptr<TProxyHandshake> TProxyHandshake::Create(TProxyKind Kind, const std::string& TargetHost,
                                                         uint16_t TargetPort, const std::string& User,
                                                         const std::string& Pass) {
    switch (Kind) {
        case TProxyKind::Http: return std::make_unique<THttpConnectHandshake>(TargetHost, TargetPort, User, Pass);
        // SOCKS4 has no password field, so Pass is not passed on. The first argument is true only
        // for SOCKS4A, the variant that may send a host name.
        case TProxyKind::Socks4: return std::make_unique<TSocks4Handshake>(false, TargetHost, TargetPort, User);
        case TProxyKind::Socks4A: return std::make_unique<TSocks4Handshake>(true, TargetHost, TargetPort, User);
        case TProxyKind::Socks5: return std::make_unique<TSocks5Handshake>(TargetHost, TargetPort, User, Pass);
    }
    // Reached only for a Kind value outside the enumerators; the caller then gets nullptr instead
    // of a handshake.
    return nullptr;
}

}  // namespace kavro::net
