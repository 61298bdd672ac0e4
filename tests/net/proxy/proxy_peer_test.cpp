// Proxy handshakes over real TCP connections to real proxies on loopback
// (dante-server, microsocks, tinyproxy, squid, and the scripted SOCKS4A and
// misbehaving proxies of tests/peers/proxies.sh), then octets through the
// tunnel to the echo service behind them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/net/proxy/proxy_handshake.h"
#include "core/sys/event_loop.h"
#include "core/sys/net_error.h"
#include "core/sys/sock_addr.h"
#include "core/sys/tcp_socket.h"
#include "tests/support/peers.h"

namespace kavro::test {
namespace {

using net::TProxyHandshake;
using net::TProxyKind;
using net::TProxyStep;

constexpr char kPeer[] = "proxies";

std::string Env(const std::string& Key) { return PeerValue(kPeer, Key); }
uint16_t EnvPort(const std::string& Key) { return static_cast<uint16_t>(PeerPort(kPeer, Key)); }

bool RunUntil(sys::TEventLoop& Loop, const std::function<bool()>& Done, int LimitMs = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
    while (!Done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        Loop.RunOnce(20);
    }
    return true;
}

// Connects to a proxy, drives a handshake over the connection (opening a
// new one when it asks to), and afterwards collects the tunnel's octets.
class TProxyClient {
public:
    TProxyClient(sys::TEventLoop& Loop, uint16_t ProxyPort, std::unique_ptr<TProxyHandshake> Handshake)
        : loop_(Loop), port_(ProxyPort), shake_(std::move(Handshake)) {}

    // Runs the handshake to its end; false if it did not end in time.
    bool Handshake() {
        Open();
        return RunUntil(loop_, [&] { return Finished(); });
    }

    bool Finished() const { return Outcome != TProxyStep::Continue || !Error.empty(); }

    // Sends Data through the tunnel and waits until as many octets came back.
    std::string Echo(const std::string& Data) {
        Tunnel.clear();
        Write(Data);
        RunUntil(loop_, [&] { return Tunnel.size() >= Data.size() || !Error.empty(); });
        return Tunnel;
    }

    TProxyStep::TState Outcome = TProxyStep::Continue;
    int ErrCode = 0;
    std::string ErrText;
    std::string Tunnel;   // octets received after Done
    std::string Error;    // a socket failure (the test fails)
    int Connections = 0;  // TCP connections opened to the proxy

private:
    void Open() {
        ++Connections;
        if (Connections > 3) {
            Error = "more than three connections to the proxy";
            return;
        }
        sock_ = std::make_unique<sys::TTcpSocket>(loop_);
        sock_->OnConnected = [this](int e) {
            if (e != 0) {
                Error = "connect: " + sys::NetErrorText(e);
                return;
            }
            Handle(shake_->Start());
        };
        sock_->OnReadable = [this] { ReadAll(); };
        sock_->OnWritable = [this] { Flush(); };
        sock_->OnClosed = [this](int) {
            if (Outcome == TProxyStep::Continue) Handle(shake_->Closed());
        };
        sys::TSockAddr addr;
        if (!sys::TSockAddr::Parse(Env("PROXY_HOST"), port_, addr)) {
            Error = "bad proxy address";
            return;
        }
        if (const int e = sock_->Connect(addr)) Error = "connect: " + sys::NetErrorText(e);
    }

    // Returns false when the socket was replaced (the caller stops using it).
    bool Handle(const TProxyStep& Step) {
        Write(Step.Send);
        switch (Step.State) {
            case TProxyStep::Continue: return true;
            case TProxyStep::Done:
                Outcome = TProxyStep::Done;
                Tunnel += Step.Tunnel;
                return true;
            case TProxyStep::Failed:
                Outcome = TProxyStep::Failed;
                ErrCode = Step.ErrCode;
                ErrText = Step.ErrText;
                sock_->Close();
                return false;
            case TProxyStep::Reconnect:
                // Destroying the socket inside its own callback is allowed.
                Open();
                return false;
        }
        return false;
    }

    void ReadAll() {
        char buf[16384];
        while (true) {
            const ptrdiff_t n = sock_->Read(buf, sizeof buf);
            if (n <= 0) return;  // would block, or the end (OnClosed follows)
            const std::string_view got(buf, static_cast<size_t>(n));
            if (Outcome == TProxyStep::Done) {
                Tunnel.append(got);
            } else if (!Handle(shake_->Feed(got))) {
                return;
            }
        }
    }

    void Write(const std::string& Data) {
        pending_ += Data;
        Flush();
    }

    void Flush() {
        while (!pending_.empty() && sock_ && sock_->IsConnected()) {
            int e = 0;
            const ptrdiff_t n = sock_->Write(pending_.data(), pending_.size(), e);
            if (n < 0) {
                Error = "write: " + sys::NetErrorText(e);
                return;
            }
            if (n == 0) return;  // OnWritable follows
            pending_.erase(0, static_cast<size_t>(n));
        }
    }

    sys::TEventLoop& loop_;
    uint16_t port_;
    std::unique_ptr<TProxyHandshake> shake_;
    std::unique_ptr<sys::TTcpSocket> sock_;
    std::string pending_;
};

struct TPeerCase {
    const char* Name;
    TProxyKind Kind;
    const char* PortKey;    // the proxy
    const char* TargetKey;  // a key naming the target host, or a literal when it holds no '_'
    const char* TargetPortKey;
    const char* UserKey;  // "" for none
    const char* PassKey;  // "" for none; "wrong" for a wrong password
};

std::unique_ptr<TProxyClient> RunCase(sys::TEventLoop& Loop, const TPeerCase& C) {
    const std::string target = std::string(C.TargetKey).find('_') == std::string::npos ? C.TargetKey : Env(C.TargetKey);
    const std::string user = *C.UserKey ? Env(C.UserKey) : "";
    const std::string pass =
        std::string(C.PassKey) == "wrong" ? "not-the-password" : (*C.PassKey ? Env(C.PassKey) : "");
    auto client = std::make_unique<TProxyClient>(
        Loop, EnvPort(C.PortKey), TProxyHandshake::Create(C.Kind, target, EnvPort(C.TargetPortKey), user, pass));
    EXPECT_TRUE(client->Handshake()) << "the handshake did not end";
    EXPECT_EQ(client->Error, "");
    if (!pass.empty()) {
        EXPECT_EQ(client->ErrText.find(pass), std::string::npos) << "the password shows in the text";
    }
    return client;
}

TEST(ProxyPeers, TunnelsReachTheEchoService) {
    const TPeerCase cases[] = {
        {"dante SOCKS4", TProxyKind::Socks4, "DANTE_PORT", "127.0.0.1", "ECHO_PORT", "", ""},
        {"dante SOCKS5", TProxyKind::Socks5, "DANTE_PORT", "127.0.0.1", "ECHO_PORT", "", ""},
        {"dante SOCKS5 user/password", TProxyKind::Socks5, "DANTE_PORT", "127.0.0.1", "ECHO_PORT", "DANTE_USER",
         "DANTE_PASS"},
        {"microsocks SOCKS5", TProxyKind::Socks5, "MICROSOCKS_PORT", "127.0.0.1", "ECHO_PORT", "", ""},
        {"microsocks SOCKS5 user/password", TProxyKind::Socks5, "MICROSOCKS_AUTH_PORT", "127.0.0.1", "ECHO_PORT",
         "MICROSOCKS_USER", "MICROSOCKS_PASS"},
        {"scripted SOCKS4A by name", TProxyKind::Socks4A, "SOCKS4A_PORT", "ECHO_NAME", "ECHO_PORT", "", ""},
        {"scripted SOCKS4A numeric", TProxyKind::Socks4A, "SOCKS4A_PORT", "127.0.0.1", "ECHO_PORT", "", ""},
        {"tinyproxy without authentication", TProxyKind::Http, "TINYPROXY_OPEN_PORT", "127.0.0.1", "ECHO_PORT", "", ""},
        {"tinyproxy Basic", TProxyKind::Http, "TINYPROXY_PORT", "127.0.0.1", "ECHO_PORT", "TINYPROXY_USER",
         "TINYPROXY_PASS"},
        {"squid Digest", TProxyKind::Http, "SQUID_PORT", "127.0.0.1", "ECHO_PORT", "SQUID_USER", "SQUID_PASS"},
    };
    sys::TEventLoop& loop = sys::TEventLoop::Current();
    // Every octet value, and enough of them to take several reads.
    std::string payload;
    for (int i = 0; i < 64 * 1024; ++i) payload.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto client = RunCase(loop, c);
        ASSERT_EQ(client->Outcome, TProxyStep::Done) << client->ErrText;
        EXPECT_EQ(client->Tunnel, "");  // the echo service speaks only when spoken to
        EXPECT_EQ(client->Echo(payload), payload);
    }
}

TEST(ProxyPeers, AuthenticationRoundTrips) {
    // tinyproxy's 407 closes the connection: the credentials go on a second
    // one. squid keeps it open: they go on the same one.
    sys::TEventLoop& loop = sys::TEventLoop::Current();
    const auto tiny = RunCase(loop, {"tinyproxy", TProxyKind::Http, "TINYPROXY_PORT", "127.0.0.1", "ECHO_PORT",
                                     "TINYPROXY_USER", "TINYPROXY_PASS"});
    EXPECT_EQ(tiny->Outcome, TProxyStep::Done);
    EXPECT_EQ(tiny->Connections, 2);
    const auto squid =
        RunCase(loop, {"squid", TProxyKind::Http, "SQUID_PORT", "127.0.0.1", "ECHO_PORT", "SQUID_USER", "SQUID_PASS"});
    EXPECT_EQ(squid->Outcome, TProxyStep::Done);
    EXPECT_EQ(squid->Connections, 1);
}

TEST(ProxyPeers, Failures) {
    struct TFailCase {
        TPeerCase Case;
        int Code;
    };
    const TFailCase cases[] = {
        // The target refuses (nothing listens behind the proxy).
        {{"dante SOCKS5, closed port", TProxyKind::Socks5, "DANTE_PORT", "127.0.0.1", "CLOSED_PORT", "", ""},
         net::PROXY_ERR_CONN_REFUSED},
        {{"dante SOCKS4, closed port", TProxyKind::Socks4, "DANTE_PORT", "127.0.0.1", "CLOSED_PORT", "", ""},
         net::PROXY_ERR_GENERAL},
        {{"microsocks, closed port", TProxyKind::Socks5, "MICROSOCKS_PORT", "127.0.0.1", "CLOSED_PORT", "", ""},
         net::PROXY_ERR_CONN_REFUSED},
        {{"scripted SOCKS4A, closed port", TProxyKind::Socks4A, "SOCKS4A_PORT", "127.0.0.1", "CLOSED_PORT", "", ""},
         net::PROXY_ERR_GENERAL},
        {{"tinyproxy, closed port", TProxyKind::Http, "TINYPROXY_OPEN_PORT", "127.0.0.1", "CLOSED_PORT", "", ""},
         net::PROXY_ERR_HTTP_STATUS},
        {{"squid, closed port", TProxyKind::Http, "SQUID_PORT", "127.0.0.1", "CLOSED_PORT", "SQUID_USER", "SQUID_PASS"},
         net::PROXY_ERR_HTTP_STATUS},
        // The proxy's rules forbid the target.
        {{"dante SOCKS5, blocked target", TProxyKind::Socks5, "DANTE_PORT", "BLOCKED_HOST", "ECHO_PORT", "", ""},
         net::PROXY_ERR_NOT_ALLOWED},
        {{"scripted SOCKS4A, unknown name", TProxyKind::Socks4A, "SOCKS4A_PORT", "unknown.kavro.test", "ECHO_PORT", "",
          ""},
         net::PROXY_ERR_GENERAL},
        // Wrong or missing credentials.
        {{"dante, wrong password", TProxyKind::Socks5, "DANTE_PORT", "127.0.0.1", "ECHO_PORT", "DANTE_USER", "wrong"},
         net::PROXY_ERR_AUTH_FAILED},
        {{"microsocks, wrong password", TProxyKind::Socks5, "MICROSOCKS_AUTH_PORT", "127.0.0.1", "ECHO_PORT",
          "MICROSOCKS_USER", "wrong"},
         net::PROXY_ERR_AUTH_FAILED},
        {{"microsocks, no credentials", TProxyKind::Socks5, "MICROSOCKS_AUTH_PORT", "127.0.0.1", "ECHO_PORT", "", ""},
         net::PROXY_ERR_AUTH_REQUIRED},
        {{"tinyproxy, wrong password", TProxyKind::Http, "TINYPROXY_PORT", "127.0.0.1", "ECHO_PORT", "TINYPROXY_USER",
          "wrong"},
         net::PROXY_ERR_AUTH_FAILED},
        {{"tinyproxy, no credentials", TProxyKind::Http, "TINYPROXY_PORT", "127.0.0.1", "ECHO_PORT", "", ""},
         net::PROXY_ERR_AUTH_REQUIRED},
        {{"squid, wrong password", TProxyKind::Http, "SQUID_PORT", "127.0.0.1", "ECHO_PORT", "SQUID_USER", "wrong"},
         net::PROXY_ERR_AUTH_FAILED},
        // A SOCKS5-only proxy asked in SOCKS4.
        {{"microsocks asked in SOCKS4", TProxyKind::Socks4, "MICROSOCKS_PORT", "127.0.0.1", "ECHO_PORT", "", ""},
         net::PROXY_ERR_PROTOCOL},
        // The proxy closes the connection in the middle of its reply.
        {{"SOCKS5 cut short", TProxyKind::Socks5, "CUT_SOCKS5_PORT", "127.0.0.1", "ECHO_PORT", "", ""},
         net::PROXY_ERR_CLOSED},
        {{"HTTP cut short", TProxyKind::Http, "CUT_HTTP_PORT", "127.0.0.1", "ECHO_PORT", "", ""},
         net::PROXY_ERR_CLOSED},
    };
    sys::TEventLoop& loop = sys::TEventLoop::Current();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case.Name);
        const auto client = RunCase(loop, c.Case);
        EXPECT_EQ(client->Outcome, TProxyStep::Failed);
        EXPECT_EQ(client->ErrCode, c.Code) << client->ErrText;
        EXPECT_FALSE(client->ErrText.empty());
    }
}

}  // namespace
}  // namespace kavro::test
