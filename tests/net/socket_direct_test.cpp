// TKavroSocket over direct TCP connections on loopback: settings errors,
// the connection's life, data both ways, and handlers that end or destroy
// the socket.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "core/net/u_sock_kavro.h"
#include "core/sys/event_loop.h"
#include "core/sys/net_error.h"
#include "tests/net/socket_probe.h"
#include "tests/support/test_server.h"

namespace kavro {
namespace {

using test::TSocketProbe;
using test::TTestConn;
using test::TTestServer;

TEST(SocketSettings, ErrorsBeforeAnyConnection) {
    struct Case {
        const char* name;
        std::u16string server, port;
        int32_t code;
        std::u16string text;
    };
    const Case cases[] = {
        {"empty server", u"", u"7023", 0, u"Set remote host address"},
        {"blank server", u"   ", u"7023", 0, u"Set remote host address"},
        {"port zero", u"127.0.0.1", u"0", 1, u"Set remote port"},
        {"port not a number", u"127.0.0.1", u"abc", 1, u"Set remote port"},
        {"port too large", u"127.0.0.1", u"70000", 1, u"Set remote port"},
        {"empty port", u"127.0.0.1", u"", 1, u"Set remote port"},
    };
    for (const Case& c : cases) {
        TKavroSocket s;
        TSocketProbe p(s);
        s.SetServer(c.server);
        s.SetPort(c.port);
        // The settings error is raised inside Connect itself: no loop runs before the checks, yet
        // exactly one error must already be recorded.
        s.Connect(true);
        ASSERT_EQ(p.Errors.size(), 1u) << c.name;
        // Empty and blank servers report code 0; every bad port reports code 1, so this checks the
        // server is validated before the port.
        EXPECT_EQ(p.Errors[0].first, c.code) << c.name;
        EXPECT_EQ(p.Errors[0].second, c.text) << c.name;
        // A rejected setting leaves the socket closed, not half-open.
        EXPECT_TRUE(s.IsClosed());
    }
}

TEST(SocketSettings, SendOnClosedSocketFails) {
    TKavroSocket s;
    TSocketProbe p(s);
    // With no connection, SendNetPkt returns -1 and raises one error with code 2, rather than
    // queueing the packet.
    EXPECT_EQ(s.SendNetPkt("abc"), -1);
    ASSERT_EQ(p.Errors.size(), 1u);
    EXPECT_EQ(p.Errors[0].first, 2);
    EXPECT_EQ(p.Errors[0].second, u"Connection failed");
}

TEST(SocketDirect, ConnectsExchangesAndSeesThePeerClose) {
    test::TShared<std::string> got;
    // The handler runs on the server's side; TShared carries what it read back to the test thread,
    // where got.Wait() blocks until Set.
    TTestServer server([&](TTestConn& c) {
        got.Set(c.ReadExactly(5));
        c.Send("world");
        c.Close();
    });
    TKavroSocket s;
    TSocketProbe p(s);
    // Replaces the probe's connect handler, so it must count p.Connected itself before sending the
    // five octets the server reads.
    s.OnNetConnected = [&](TKavroSocket& sock) {
        ++p.Connected;
        EXPECT_EQ(sock.SendNetPkt("hello"), 5);
    };
    // Pasted settings: spaces and control characters around them go.
    s.SetServer(u"\t127.0.0.1\r\n");
    // The blanks and CR/LF around the port are stripped as with the server, so a padded "
    // 7023\r\n" still parses.
    s.SetPort(u" " + test::PortText(server.Port()) + u"\r\n");
    s.SetProxyType(PROXY_SOCKS5);  // no proxy port: a direct connection
    s.SetProxyHost(u"127.0.0.1");
    s.Connect(true);  // an address: no SRV query
    // The server closes after its reply, so this stops at the close; the error check keeps a
    // failed connect from waiting out the whole limit.
    p.RunUntil([&] { return p.Closed > 0 || !p.Errors.empty(); });
    EXPECT_EQ(p.Connected, 1);
    EXPECT_EQ(got.Wait(), "hello");
    EXPECT_EQ(p.Data, "world");
    // One packet yields exactly one OnNetDataSent.
    EXPECT_EQ(p.Sent, 1);
    EXPECT_EQ(p.Closed, 1);
    EXPECT_TRUE(p.Errors.empty());
    EXPECT_TRUE(s.IsClosed());
    EXPECT_EQ(server.Accepted(), 1);
}

TEST(SocketDirect, RefusedPortIsOneError) {
    // The port comes from a test server that is destroyed at the block's end, so the connect finds
    // nothing listening there.
    uint16_t freePort;
    {
        TTestServer probe([](TTestConn&) {});
        freePort = probe.Port();
    }
    TKavroSocket s;
    TSocketProbe p(s);
    s.SetServer(u"127.0.0.1");
    s.SetPort(test::PortText(freePort));
    s.Connect(false);
    p.RunUntil([&] { return !p.Errors.empty(); });
    ASSERT_EQ(p.Errors.size(), 1u);
    EXPECT_EQ(p.Errors[0].first, sys::NET_ECONNREFUSED);
    EXPECT_EQ(p.Errors[0].second, u"Connection refused (#10061)");
    // Runs the loop on after the error to show no second error and no close event follow a refused
    // connect.
    sys::TEventLoop::Current().RunFor(50);
    EXPECT_EQ(p.Errors.size(), 1u);
    EXPECT_EQ(p.Closed, 0);
}

TEST(SocketDirect, UnknownHostIsOneError) {
    // A name the system resolver rejects before sending any query, so the
    // machine's DNS servers are never asked.
    TKavroSocket s;
    TSocketProbe p(s);
    s.SetServer(u"bad..name.test");
    s.SetPort(u"7023");
    s.Connect(false);
    p.RunUntil([&] { return p.Ended(); });
    ASSERT_EQ(p.Errors.size(), 1u);
    EXPECT_EQ(p.Errors[0].first, sys::NET_HOST_NOT_FOUND);
    EXPECT_EQ(p.Errors[0].second, u"Host not found (#11001)");
}

TEST(SocketDirect, PeerResetIsAnError) {
    TTestServer server([&](TTestConn& c) {
        // Reading one octet first means the socket has connected and sent before the reset
        // arrives.
        c.ReadExactly(1);
        c.Reset();
    });
    TKavroSocket s;
    TSocketProbe p(s);
    s.OnNetConnected = [&](TKavroSocket& sock) { sock.SendNetPkt("x"); };
    s.SetServer(u"127.0.0.1");
    s.SetPort(test::PortText(server.Port()));
    s.Connect(false);
    p.RunUntil([&] { return p.Closed > 0 || !p.Errors.empty(); });
    ASSERT_EQ(p.Errors.size(), 1u);
    EXPECT_EQ(p.Errors[0].first, sys::NET_ECONNRESET);
    // A reset ends the connection with an error alone, never also a close.
    EXPECT_EQ(p.Closed, 0);
}

TEST(SocketDirect, LargeBatchIsSentWholeBeforeDataSent) {
    // 8 MiB + 17 octets, more than one write takes, so the socket must keep the remainder and
    // raise OnNetDataSent only once the batch is out.
    const std::string big(8 * 1024 * 1024 + 17, 'k');
    test::TShared<size_t> received;
    TTestServer server([&](TTestConn& c) { received.Set(c.ReadExactly(big.size()).size()); });
    TKavroSocket s;
    TSocketProbe p(s);
    // SendNetPkt reports the whole length even though only part is written at once.
    s.OnNetConnected = [&](TKavroSocket& sock) { EXPECT_EQ(sock.SendNetPkt(big), static_cast<int>(big.size())); };
    s.SetServer(u"127.0.0.1");
    s.SetPort(test::PortText(server.Port()));
    s.Connect(false);
    p.RunUntil([&] { return p.Sent > 0 || !p.Errors.empty(); });
    EXPECT_EQ(p.Sent, 1);
    EXPECT_EQ(received.Wait(), big.size());
    s.Disconnect();
}

// A packet the socket takes only in part (written at once, the rest kept):
// what is sent next waits behind the rest, and the peer reads every octet
// in order.
TEST(SocketDirect, SendsAfterAPartialWriteKeepTheirOrder) {
    std::string big(8 * 1024 * 1024, '\0');
    // Each octet depends on its position (i = 1 gives 7, i = 251 gives 1758 cut to a char), so a
    // reordered or repeated block shows up as a mismatch.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
    const std::string after1 = "first after", after2 = "second after";
    const std::string all = big + after1 + after2;
    test::TShared<std::string> received;
    TTestServer server([&](TTestConn& c) { received.Set(c.ReadExactly(all.size())); });
    TKavroSocket s;
    TSocketProbe p(s);
    s.OnNetConnected = [&](TKavroSocket& sock) {
        for (const std::string* pkt : std::initializer_list<const std::string*>{&big, &after1, &after2})
            EXPECT_EQ(sock.SendNetPkt(*pkt), static_cast<int>(pkt->size()));
    };
    s.SetServer(u"127.0.0.1");
    s.SetPort(test::PortText(server.Port()));
    s.Connect(false);
    p.RunUntil([&] { return p.Sent > 0 || !p.Errors.empty(); });
    // Three packets may raise more than one OnNetDataSent, so only at least one is required.
    EXPECT_GE(p.Sent, 1);
    const std::string got = received.Wait();
    EXPECT_EQ(got.size(), all.size());
    // EXPECT_TRUE on a comparison avoids printing two 8 MiB strings when they differ.
    EXPECT_TRUE(got == all) << "the octets arrived out of order";
    s.Disconnect();
}

// A peer that stops reading: what waits to be written is bounded, and past
// the bound the connection ends with one error.
TEST(SocketDirect, OutputWaitingForAPeerThatDoesNotReadIsBounded) {
    std::atomic<bool> done{false};
    TTestServer server([&](TTestConn&) {
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    TKavroSocket s;
    TSocketProbe p(s);
    // A 1 MiB bound with 256 KiB chunks: about four chunks queued beyond what the system buffers
    // hold.
    s.SetMaxPendingOutput(1 << 20);
    const std::string chunk(256 * 1024, 'w');
    int refused = 0;
    s.OnNetConnected = [&](TKavroSocket&) { ++p.Connected; };
    s.SetServer(u"127.0.0.1");
    s.SetPort(test::PortText(server.Port()));
    s.Connect(false);
    p.RunUntil([&] { return p.Connected > 0 || !p.Errors.empty(); });
    ASSERT_EQ(p.Connected, 1);
    // The system's buffers take some megabytes first; then the bound holds.
    for (int i = 0; i < 400 && p.Errors.empty(); ++i) {
        // The send that crosses the bound returns a negative value and raises the error, which
        // ends the loop; so exactly one send is refused.
        if (s.SendNetPkt(chunk) < 0) ++refused;
        // A zero wait lets the loop flush what the buffers accept without blocking the test.
        sys::TEventLoop::Current().RunOnce(0);
    }
    // Lets the server's handler return so the server can shut down.
    done = true;
    ASSERT_EQ(p.Errors.size(), 1u);
    EXPECT_NE(p.Errors[0].second.find(u"does not read"), std::u16string::npos);
    EXPECT_EQ(refused, 1);
    EXPECT_TRUE(s.IsClosed());
}

TEST(SocketDirect, DisconnectRaisesCloseAtOnceAndNothingAfter) {
    TTestServer server([&](TTestConn& c) { c.ReadAll(); });
    TKavroSocket s;
    TSocketProbe p(s);
    s.SetServer(u"127.0.0.1");
    s.SetPort(test::PortText(server.Port()));
    s.Connect(false);
    p.RunUntil([&] { return p.Connected > 0; });
    ASSERT_FALSE(s.IsClosed());
    s.Disconnect();
    // Disconnect raises OnNetClosed synchronously, before any loop runs.
    EXPECT_EQ(p.Closed, 1);
    EXPECT_TRUE(s.IsClosed());
    // A second Disconnect on a closed socket raises nothing.
    s.Disconnect();  // already closed: no second event
    sys::TEventLoop::Current().RunFor(50);
    EXPECT_EQ(p.Closed, 1);
    EXPECT_TRUE(p.Errors.empty());
}

TEST(SocketDirect, HandlersMayDestroyTheSocket) {
    // Destroyed from OnNetConnected, from OnNetDataAvailable and from
    // OnNetClosed: nothing runs afterwards and nothing crashes.
    for (int where = 0; where < 3; ++where) {
        // Connected, data and closed events come in that order, so destroying at step where stops
        // every later one: events ends at where + 1.
        TTestServer server([&](TTestConn& c) {
            c.Send("data");
            c.Close();
        });
        auto s = std::make_unique<TKavroSocket>();
        int events = 0;
        s->OnNetConnected = [&](TKavroSocket&) {
            ++events;
            // The handler resets the unique_ptr that owns the socket running it.
            if (where == 0) s.reset();
        };
        s->OnNetDataAvailable = [&](TKavroSocket&, std::string_view) {
            ++events;
            if (where == 1) s.reset();
        };
        s->OnNetClosed = [&](TKavroSocket&) {
            ++events;
            if (where == 2) s.reset();
        };
        s->SetServer(u"127.0.0.1");
        s->SetPort(test::PortText(server.Port()));
        s->Connect(false);
        // No probe exists here (its handlers would be replaced anyway), so the static loop helper
        // waits until s is gone.
        TSocketProbe::RunLoopUntil([&] { return !s; });
        // Runs on after destruction to show nothing queued for the dead socket still fires.
        sys::TEventLoop::Current().RunFor(30);
        EXPECT_FALSE(s) << where;
        EXPECT_EQ(events, where + 1) << where;
    }
}

TEST(SocketDirect, ConnectFromInsideCloseHandlerStartsANewAttempt) {
    TTestServer server([&](TTestConn& c) { c.Close(); });
    TKavroSocket s;
    TSocketProbe p(s);
    int attempts = 0;
    // Replaces the probe's close handler, so it counts p.Closed itself; each close before the
    // third starts a new Connect from inside the handler.
    s.OnNetClosed = [&](TKavroSocket& sock) {
        ++p.Closed;
        if (++attempts < 3) sock.Connect(false);
    };
    s.SetServer(u"127.0.0.1");
    s.SetPort(test::PortText(server.Port()));
    s.Connect(false);
    p.RunUntil([&] { return p.Closed >= 3; });
    EXPECT_EQ(p.Closed, 3);
    // The probe's connect handler is kept, so each of the three attempts must connect once.
    EXPECT_EQ(p.Connected, 3);
    EXPECT_TRUE(p.Errors.empty());
}

}  // namespace
}  // namespace kavro
