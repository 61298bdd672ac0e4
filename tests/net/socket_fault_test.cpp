// Faults at every octet of the real handshakes: a relay between the socket
// and a real proxy (SOCKS4, SOCKS4A, SOCKS5 with and without a password,
// HTTP CONNECT) or TLS server closes or resets the connection once a given
// number of octets went one way, for every offset of a clean pass in both
// directions. Every case must end with exactly one end event and leave a
// socket that connects again. Each handshake also goes through one octet a
// segment. Stalled handshakes end by the engine's login
// time limit, naming the stage, and the engine logs in afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/net/proxy/proxy_handshake.h"
#include "core/net/socket_transport.h"
#include "core/net/u_sock_kavro.h"
#include "core/wire/utf.h"
#include "tests/engine/engine_fixture.h"
#include "tests/net/socket_probe.h"
#include "tests/support/cut_relay.h"
#include "tests/support/peers.h"

namespace kavro {
namespace {

using test::PeerPort;
using test::PeerValue;
using test::TCutRelay;
using test::TSocketProbe;

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

const std::string kLine = "abc\n";  // the TLS server echoes it reversed, the echo service as it is

struct TPeerCase {
    const char* name;
    uint8_t proxyType;  // PROXY_NONE: TLS straight to the server
    const char* portKey;
    const char* userKey = nullptr;
    const char* passKey = nullptr;
    const char* targetKey = nullptr;  // a name only the proxy knows
};

const TPeerCase kPeers[] = {
    {"socks4", PROXY_SOCKS4, "DANTE_PORT"},
    {"socks4a", PROXY_SOCKS4A, "SOCKS4A_PORT", nullptr, nullptr, "ECHO_NAME"},
    {"socks5", PROXY_SOCKS5, "MICROSOCKS_PORT"},
    {"socks5 with a password", PROXY_SOCKS5, "MICROSOCKS_AUTH_PORT", "MICROSOCKS_USER", "MICROSOCKS_PASS"},
    {"http connect", PROXY_HTTP, "TINYPROXY_OPEN_PORT"},
    {"tls", PROXY_NONE, "TLS_PORT_TRUSTED"},
};

uint16_t UpPort(const TPeerCase& c) {
    return static_cast<uint16_t>(PeerPort(c.proxyType == PROXY_NONE ? "tls" : "proxies", c.portKey));
}

// Points the socket at the relay, which stands in for the proxy or the TLS
// server.
void Configure(TKavroSocket& s, const TPeerCase& c, uint16_t RelayPort) {
    if (c.proxyType == PROXY_NONE) {
        s.SetSecureSSL(true);
        s.SetSslCaFile(PeerValue("tls", "TLS_CA_FILE"));
        s.SetServer(u"127.0.0.1");
        s.SetPort(test::PortText(RelayPort));
        return;
    }
    s.SetProxyType(c.proxyType);
    s.SetProxyHost(u"127.0.0.1");
    s.SetProxyPort(test::PortText(RelayPort));
    if (c.userKey) s.SetProxyUser(U16(PeerValue("proxies", c.userKey)));
    if (c.passKey) s.SetProxyPass(U16(PeerValue("proxies", c.passKey)));
    s.SetServer(c.targetKey ? U16(PeerValue("proxies", c.targetKey)) : u"127.0.0.1");
    s.SetPort(U16(PeerValue("proxies", "ECHO_PORT")));
}

// One connection: sends kLine once connected and runs until its echo came
// back or the connection ended.
void Attempt(TKavroSocket& s, TSocketProbe& p) {
    s.OnNetConnected = [&p](TKavroSocket& sock) {
        ++p.Connected;
        sock.SendNetPkt(kLine);
    };
    s.Connect(false);
    p.RunUntil([&] { return p.Data.size() >= kLine.size() || p.Ended(); });
}

TEST(SocketFaults, CutAtEveryOctetOfEachHandshakeEndsOnceAndConnectsAgain) {
    size_t total = 0;
    for (const TPeerCase& peer : kPeers) {
        SCOPED_TRACE(peer.name);
        TCutRelay relay(UpPort(peer));
        // A clean pass measures the handshake (and the echoed line) each way.
        TKavroSocket s;
        TSocketProbe clean(s);
        Configure(s, peer, relay.Port());
        const int served = relay.Served() + 1;
        Attempt(s, clean);
        ASSERT_EQ(clean.Data.size(), kLine.size());
        ASSERT_TRUE(clean.Errors.empty());
        s.Disconnect();
        TSocketProbe::RunLoopUntil([&] { return relay.Served() >= served; });
        const TCutRelay::TCounts full = relay.Last();
        ASSERT_GT(full.Down, kLine.size());
        ASSERT_GT(full.Up, kLine.size());

        {
            SCOPED_TRACE("one octet at a time");
            relay.Set({TCutRelay::TKind::Trickle, true});
            TSocketProbe p(s);
            Attempt(s, p);
            ASSERT_EQ(p.Connected, 1);
            ASSERT_EQ(p.Data.size(), kLine.size());
            ASSERT_TRUE(p.Errors.empty());
            s.Disconnect();
        }

        size_t cases = 0;
        for (bool down : {true, false}) {
            for (TCutRelay::TKind kind : {TCutRelay::TKind::Close, TCutRelay::TKind::Reset}) {
                // Every handshake, the TLS one included, is cut at every octet.
                for (size_t at = 0; at <= (down ? full.Down : full.Up); ++at) {
                    SCOPED_TRACE(std::string(kind == TCutRelay::TKind::Close ? "close" : "reset") + " after " +
                                 std::to_string(at) + " octets " + (down ? "to the client" : "from the client"));
                    ++cases;
                    relay.Set({kind, down, at});
                    TSocketProbe p(s);
                    Attempt(s, p);
                    p.RunUntil([&] { return p.Ended(); }, p.Connected ? 1000 : 15000);
                    if (!p.Ended()) {
                        // Only a stream shorter than the clean one (the TLS
                        // server's flight varies by an octet or two) escapes
                        // the cut: then everything came through.
                        ASSERT_EQ(p.Data.size(), kLine.size());
                        s.Disconnect();
                        TSocketProbe::RunLoopUntil(
                            [&] { return relay.Served() >= served + 2 * static_cast<int>(cases) - 1; });
                        ASSERT_FALSE(relay.Last().Fired);
                        continue;
                    }
                    // One end: an error or a close, never both, never more.
                    sys::TEventLoop::Current().RunOnce(0);
                    ASSERT_EQ(p.Closed + static_cast<int>(p.Errors.size()), 1);
                    ASSERT_LE(p.Connected, 1);
                    // A cut before the last octet of the handshake never
                    // looks like a connection.
                    if (p.Connected == 0) {
                        ASSERT_EQ(p.Errors.size(), 1u);
                    }
                    // Connects again, cleanly.
                    relay.Set({});
                    TSocketProbe again(s);
                    Attempt(s, again);
                    ASSERT_EQ(again.Connected, 1);
                    ASSERT_EQ(again.Data.size(), kLine.size());
                    ASSERT_TRUE(again.Errors.empty());
                    s.Disconnect();
                }
            }
        }
        total += cases;
        std::printf("[ socket faults ] %s: %zu octets down, %zu up, %zu cases\n", peer.name, full.Down, full.Up, cases);
    }
    RecordProperty("cases", static_cast<int>(total));
    std::printf("[ socket faults ] %zu cases in all\n", total);
}

// A proxy or TLS server that stops answering mid-handshake: the engine's
// login time limit ends the attempt with one failure naming the stage, and
// the engine then logs in to a real server.
TEST(SocketFaults, StalledHandshakesEndByTheLoginTimeLimit) {
    using enginetest::TTcpEngineFixture;
    for (const TPeerCase& peer : kPeers) {
        for (size_t at : {size_t{0}, size_t{1}}) {
            SCOPED_TRACE(std::string(peer.name) + ", silent after " + std::to_string(at) + " octets");
            TCutRelay relay(UpPort(peer));
            relay.Set({TCutRelay::TKind::Stall, true, at});
            TTcpEngineFixture f;
            TKavroClient& e = *f.engine;
            auto& socket = static_cast<TSocketTransport&>(e.Transport()).Socket();
            if (peer.proxyType == PROXY_NONE) {
                e.SetSecureConnect(true);
                socket.SetSslCaFile(PeerValue("tls", "TLS_CA_FILE"));
                e.SetLoginPort(test::PortText(relay.Port()));
            } else {
                e.SetProxyType(peer.proxyType);
                e.SetProxyHost(u"127.0.0.1");
                e.SetProxyPort(test::PortText(relay.Port()));
                if (peer.userKey) e.SetProxyUser(U16(PeerValue("proxies", peer.userKey)));
                if (peer.passKey) e.SetProxyPass(U16(PeerValue("proxies", peer.passKey)));
            }
            e.SetLoginTimeoutMs(300);
            e.Login();
            enginetest::RunUntil([&] { return !f.failures.empty(); });
            ASSERT_EQ(f.failures.size(), 1u);
            const std::string text = Utf16ToUtf8(f.failures[0].second);
            EXPECT_NE(text.find("No login within"), std::string::npos) << text;
            EXPECT_NE(text.find(peer.proxyType == PROXY_NONE ? "TLS handshake" : "proxy handshake"), std::string::npos)
                << text;
            EXPECT_EQ(e.ConnectState(), CONNECT_STATE_OFFLINE);

            // The same engine logs in: through the proxy (now relaying) to
            // the test server, or straight to it after the TLS case.
            relay.Set({});
            e.SetLoginTimeoutMs(60000);
            if (peer.proxyType == PROXY_NONE) {
                e.SetSecureConnect(false);
                e.SetLoginPort(test::PortText(f.peer.Port()));
            }
            f.failures.clear();
            EXPECT_TRUE(f.LogIn());
            e.Logoff();
            EXPECT_TRUE(f.failures.empty());
        }
    }
}

}  // namespace
}  // namespace kavro
