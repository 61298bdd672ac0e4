// TKavroSocket through real proxies (tests/peers/proxies.sh): every kind
// reaches the echo service, and every refusal is one clear error.
#include <gtest/gtest.h>

#include "core/net/proxy/proxy_handshake.h"
#include "core/net/u_sock_kavro.h"
#include "tests/net/socket_probe.h"
#include "tests/support/peers.h"

namespace kavro {
namespace {

using test::PeerValue;
using test::TSocketProbe;

// Widens each octet to one UTF-16 unit, which suits the ASCII peer settings it converts.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct ProxyCase {
    const char* name;
    uint8_t type;
    const char* portKey;
    const char* userKey;  // nullptr: no credentials
    const char* passKey;
    const char* targetKey;  // ECHO_NAME for a name only the proxy knows
};

// Every case targets the echo service, by a name only the proxy resolves when targetKey is set,
// else by loopback address.
void Configure(TKavroSocket& s, const ProxyCase& c) {
    s.SetProxyType(c.type);
    s.SetProxyHost(U16(PeerValue("proxies", "PROXY_HOST")));
    s.SetProxyPort(U16(PeerValue("proxies", c.portKey)));
    if (c.userKey) s.SetProxyUser(U16(PeerValue("proxies", c.userKey)));
    if (c.passKey) s.SetProxyPass(U16(PeerValue("proxies", c.passKey)));
    // SetServer runs after the proxy settings, so a later SetServer (as at index 4) overrides this
    // target.
    s.SetServer(c.targetKey ? U16(PeerValue("proxies", c.targetKey)) : u"127.0.0.1");
    s.SetPort(U16(PeerValue("proxies", "ECHO_PORT")));
}

TEST(SocketProxy, EveryKindReachesTheEchoService) {
    const ProxyCase cases[] = {
        {"http, no authentication (tinyproxy)", PROXY_HTTP, "TINYPROXY_OPEN_PORT", nullptr, nullptr, nullptr},
        {"http, Basic after 407 and reconnect (tinyproxy)", PROXY_HTTP, "TINYPROXY_PORT", "TINYPROXY_USER",
         "TINYPROXY_PASS", nullptr},
        {"http type 2, Digest on the same connection (squid)", PROXY_HTTP2, "SQUID_PORT", "SQUID_USER", "SQUID_PASS",
         nullptr},
        {"socks4 (dante)", PROXY_SOCKS4, "DANTE_PORT", nullptr, nullptr, nullptr},
        {"socks4 with a name resolved locally (dante)", PROXY_SOCKS4, "DANTE_PORT", nullptr, nullptr, nullptr},
        {"socks4a with a name only the proxy knows", PROXY_SOCKS4A, "SOCKS4A_PORT", nullptr, nullptr, "ECHO_NAME"},
        {"socks5, user and password (dante)", PROXY_SOCKS5, "DANTE_PORT", "DANTE_USER", "DANTE_PASS", nullptr},
        {"socks5, no authentication (microsocks)", PROXY_SOCKS5, "MICROSOCKS_PORT", nullptr, nullptr, nullptr},
        {"socks5, user and password (microsocks)", PROXY_SOCKS5, "MICROSOCKS_AUTH_PORT", "MICROSOCKS_USER",
         "MICROSOCKS_PASS", nullptr},
    };
    int index = 0;
    for (const ProxyCase& c : cases) {
        TKavroSocket s;
        TSocketProbe p(s);
        Configure(s, c);
        // The fifth case (index 4) swaps the target to "localhost", resolved locally, so socks4
        // gets a name instead of an address.
        if (index++ == 4) s.SetServer(u"localhost");
        s.OnNetConnected = [&](TKavroSocket& sock) {
            ++p.Connected;
            sock.SendNetPkt("through the tunnel");
        };
        s.Connect(false);
        // 18 is the length of "through the tunnel"; the echo may arrive in several pieces, so this
        // waits for all of it.
        p.RunUntil([&] { return p.Data.size() >= 18 || p.Ended(); });
        EXPECT_EQ(p.Connected, 1) << c.name;
        EXPECT_EQ(p.Data, "through the tunnel") << c.name;
        // The message reads Errors[0] only when the assertion fails, which is when it exists.
        ASSERT_TRUE(p.Errors.empty()) << c.name << ": "
                                      << std::string(p.Errors[0].second.begin(), p.Errors[0].second.end());
        s.Disconnect();
    }
}

TEST(SocketProxy, RefusalsAreOneClearError) {
    // closedTarget points the proxy at a port where nothing listens; code 0 means any code is
    // accepted and only the checks below apply.
    struct Refusal {
        ProxyCase proxy;
        bool closedTarget;
        int code;
    };
    const Refusal cases[] = {
        {{"socks5 wrong password", PROXY_SOCKS5, "MICROSOCKS_AUTH_PORT", "MICROSOCKS_USER", nullptr, nullptr},
         false,
         net::PROXY_ERR_AUTH_FAILED},
        {{"socks5 target refuses", PROXY_SOCKS5, "MICROSOCKS_PORT", nullptr, nullptr, nullptr}, true, 0},
        {{"socks4 target refuses", PROXY_SOCKS4, "DANTE_PORT", nullptr, nullptr, nullptr}, true, 0},
        {{"http target refuses", PROXY_HTTP, "TINYPROXY_OPEN_PORT", nullptr, nullptr, nullptr},
         true,
         net::PROXY_ERR_HTTP_STATUS},
        {{"http credentials missing", PROXY_HTTP, "TINYPROXY_PORT", nullptr, nullptr, nullptr},
         false,
         net::PROXY_ERR_AUTH_REQUIRED},
        {{"socks5 proxy closes mid-reply", PROXY_SOCKS5, "CUT_SOCKS5_PORT", nullptr, nullptr, nullptr},
         false,
         net::PROXY_ERR_CLOSED},
        {{"http proxy closes mid-reply", PROXY_HTTP, "CUT_HTTP_PORT", nullptr, nullptr, nullptr},
         false,
         net::PROXY_ERR_CLOSED},
    };
    for (const Refusal& r : cases) {
        TKavroSocket s;
        TSocketProbe p(s);
        Configure(s, r.proxy);
        // A user without a password key gets a wrong password, giving the failed-authentication
        // case.
        if (!r.proxy.passKey && r.proxy.userKey) s.SetProxyPass(u"not the password");
        if (r.closedTarget) s.SetPort(U16(PeerValue("proxies", "CLOSED_PORT")));
        s.Connect(false);
        p.RunUntil([&] { return p.Ended(); });
        ASSERT_EQ(p.Errors.size(), 1u) << r.proxy.name;
        if (r.code) {
            EXPECT_EQ(p.Errors[0].first, r.code) << r.proxy.name;
        }
        // Every refusal must carry a code above 20000 whatever the proxy kind.
        EXPECT_GT(p.Errors[0].first, 20000) << r.proxy.name;
        EXPECT_FALSE(p.Errors[0].second.empty()) << r.proxy.name;
        EXPECT_EQ(p.Connected, 0) << r.proxy.name;
        // A refusal ends with one error and no close, and the connection is never reported.
        EXPECT_EQ(p.Closed, 0) << r.proxy.name;
        // The password must never be echoed into the error text.
        EXPECT_EQ(p.Errors[0].second.find(u"not the password"), std::u16string::npos);
    }
}

TEST(SocketProxy, UnreachableProxyIsANetworkError) {
    TKavroSocket s;
    TSocketProbe p(s);
    s.SetProxyType(PROXY_SOCKS5);
    s.SetProxyHost(u"127.0.0.1");
    s.SetProxyPort(U16(PeerValue("proxies", "CLOSED_PORT")));
    s.SetServer(u"127.0.0.1");
    s.SetPort(u"7023");
    s.Connect(false);
    p.RunUntil([&] { return p.Ended(); });
    ASSERT_EQ(p.Errors.size(), 1u);
    // With nothing listening at the proxy port, the failure comes from the TCP connect, so the
    // code is the refused connection, not a proxy error code.
    EXPECT_EQ(p.Errors[0].first, 10061);
}

}  // namespace
}  // namespace kavro
