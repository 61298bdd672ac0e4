// TKavroSocket finding its server through DNS SRV records, against the
// DNS peers of tests/peers/dns.sh (dnsmasq, a silent server, a refused
// address). Server names are chosen so that every direct connection
// resolves through the hosts file: no query ever reaches the system's DNS
// servers.
#include <gtest/gtest.h>

#include "core/net/u_sock_kavro.h"
#include "tests/net/socket_probe.h"
#include "tests/support/peers.h"
#include "tests/support/test_server.h"

namespace kavro {
namespace {

using test::PeerPort;
using test::PeerValue;
using test::PortText;
using test::TSocketProbe;
using test::TTestConn;
using test::TTestServer;

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A server that greets each connection with "hi" and waits for its end.
TTestServer::THandler Greeter() {
    return [](TTestConn& c) {
        c.Send("hi");
        c.ReadAll();
    };
}

TEST(SocketSrv, AnAddressNeedsNoQuery) {
    TTestServer server(Greeter());
    TKavroSocket s;
    TSocketProbe p(s);
    s.ListDns = {PeerValue("dns", "SILENT_DNS_SERVER")};
    s.SetServer(u"127.0.0.1");
    s.SetPort(PortText(server.Port()));
    s.Connect(true);
    p.RunUntil([&] { return p.Connected > 0 || p.Ended(); });
    EXPECT_EQ(p.Connected, 1);
    EXPECT_EQ(s.ListDns.size(), 1u);  // the DNS server was never asked
    s.Disconnect();
}

TEST(SocketSrv, RecordWithTheConfiguredPortIsChosenWithoutPortChange) {
    const int portA = PeerPort("dns", "SRV_PORT_A");
    const int portB = PeerPort("dns", "SRV_PORT_B");
    TTestServer a(Greeter(), static_cast<uint16_t>(portA));
    TTestServer b(Greeter(), static_cast<uint16_t>(portB));
    // Whatever order the server gives the two records in, the one whose
    // port is the configured port wins.
    for (int wanted : {portA, portB}) {
        TKavroSocket s;
        TSocketProbe p(s);
        s.ListDns = {PeerValue("dns", "DNS_SERVER")};
        s.SetServer(U16(PeerValue("dns", "SRV_DOMAIN")));
        s.SetPort(PortText(static_cast<uint16_t>(wanted)));
        s.Connect(true);
        p.RunUntil([&] { return p.Data == "hi" || p.Ended(); });
        EXPECT_EQ(p.Data, "hi");
        EXPECT_EQ(p.PortChanges, 0);
        EXPECT_EQ(s.Port(), PortText(static_cast<uint16_t>(wanted)));
        EXPECT_EQ(s.Server(),
                  U16(wanted == portA ? PeerValue("dns", "SRV_TARGET_A") : PeerValue("dns", "SRV_TARGET_B")));
        EXPECT_TRUE(s.ListDns.empty());
        s.Disconnect();
    }
}

TEST(SocketSrv, OtherPortTakesTheFirstRecordAndReportsTheChange) {
    const int portA = PeerPort("dns", "SRV_PORT_A");
    TTestServer a(Greeter(), static_cast<uint16_t>(portA));
    TKavroSocket s;
    TSocketProbe p(s);
    s.ListDns = {PeerValue("dns", "DNS_SERVER")};
    s.SetServer(U16(PeerValue("dns", "SINGLE_SRV_DOMAIN")));
    s.SetPort(u"7000");
    s.Connect(true);
    p.RunUntil([&] { return p.Data == "hi" || p.Ended(); });
    EXPECT_EQ(p.Data, "hi");
    EXPECT_EQ(p.PortChanges, 1);
    EXPECT_EQ(s.Port(), PortText(static_cast<uint16_t>(portA)));
    EXPECT_EQ(s.Server(), U16(PeerValue("dns", "SRV_TARGET_A")));
    s.Disconnect();
}

TEST(SocketSrv, NegativeAnswerConnectsDirectlyAtOnce) {
    // dnsmasq refuses names outside its domain (a negative answer); a
    // refused DNS port is an error of the query: both connect directly to
    // the configured server without waiting for the timer.
    for (const char* dnsKey : {"DNS_SERVER", "REFUSED_DNS_SERVER"}) {
        TTestServer server(Greeter());
        TKavroSocket s;
        TSocketProbe p(s);
        s.ListDns = {PeerValue("dns", dnsKey), PeerValue("dns", "SILENT_DNS_SERVER")};
        s.SetServer(u"localhost");
        s.SetPort(PortText(server.Port()));
        s.Connect(true);
        p.RunUntil([&] { return p.Data == "hi" || p.Ended(); }, 1500);  // well before the 2000 ms timer
        EXPECT_EQ(p.Data, "hi") << dnsKey;
        EXPECT_TRUE(s.ListDns.empty()) << dnsKey;
        EXPECT_EQ(s.Server(), u"localhost");
        s.Disconnect();
    }
}

TEST(SocketSrv, SilentServerFailsOverAfterTwoSecondsThenConnectsDirectly) {
    const int portB = PeerPort("dns", "SRV_PORT_B");
    TTestServer b(Greeter(), static_cast<uint16_t>(portB));
    {
        // First server silent: the query moves on to the second one.
        TKavroSocket s;
        TSocketProbe p(s);
        s.ListDns = {PeerValue("dns", "SILENT_DNS_SERVER"), PeerValue("dns", "DNS_SERVER")};
        s.SetServer(U16(PeerValue("dns", "SRV_DOMAIN")));
        s.SetPort(PortText(static_cast<uint16_t>(portB)));
        s.Connect(true);
        sys::TEventLoop::Current().RunFor(1000);
        EXPECT_EQ(p.Data, "");  // still waiting for the silent server
        EXPECT_EQ(s.ListDns.size(), 1u);
        p.RunUntil([&] { return p.Data == "hi" || p.Ended(); });
        EXPECT_EQ(p.Data, "hi");
        EXPECT_EQ(s.Server(), U16(PeerValue("dns", "SRV_TARGET_B")));
        s.Disconnect();
    }
    {
        // Both silent: after the second time-out, the configured server.
        TTestServer server(Greeter());
        TKavroSocket s;
        TSocketProbe p(s);
        s.ListDns = {PeerValue("dns", "SILENT_DNS_SERVER"), PeerValue("dns", "SILENT_DNS_SERVER")};
        s.SetServer(u"localhost");
        s.SetPort(PortText(server.Port()));
        s.Connect(true);
        p.RunUntil([&] { return p.Data == "hi" || p.Ended(); });
        EXPECT_EQ(p.Data, "hi");
        EXPECT_TRUE(s.ListDns.empty());
        s.Disconnect();
    }
}

TEST(SocketSrv, DisconnectDuringTheQueryStopsEverything) {
    TKavroSocket s;
    TSocketProbe p(s);
    s.ListDns = {PeerValue("dns", "SILENT_DNS_SERVER")};
    s.SetServer(u"localhost");
    s.SetPort(u"7023");
    s.Connect(true);
    s.Disconnect();
    EXPECT_FALSE(s.DnsTimer.Enabled());
    sys::TEventLoop::Current().RunFor(2300);
    EXPECT_EQ(p.Connected, 0);
    EXPECT_FALSE(p.Ended());
}

}  // namespace
}  // namespace kavro
