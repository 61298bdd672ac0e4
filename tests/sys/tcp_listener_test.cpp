// TTcpListener on loopback against the test's own blocking clients: free
// and taken ports, accepting (also connections whose data and end came
// before the accept), many connections at once, listeners destroyed from
// their callbacks, streams nobody keeps. The accepted streams themselves
// run the shared stream tests (tcp_stream_test.cpp).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/sys/event_loop.h"
#include "core/sys/net_error.h"
#include "core/sys/tcp_listener.h"
#include "tests/sys/loopback_peer.h"

namespace kavro::sys {
namespace {

using namespace std::chrono_literals;
using test::RunUntil;

#ifdef _WIN32
using TAddrLen = int;
#else
using TAddrLen = socklen_t;
#endif

// A blocking client of the test connected to Addr (the system completes
// the connection before the listener accepts it), with a receive time
// limit; invalid when the connection was refused. RecvBuf > 0 gives it a
// small receive buffer. LocalPort receives its own port.
test::TPeerConn ConnectRaw(const TSockAddr& Addr, uint16_t* LocalPort = nullptr, int RecvBuf = 0) {
    test::StartSockets();
    const test::TRawSocket s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == test::kNoSocket) return {};
    if (RecvBuf > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&RecvBuf), sizeof RecvBuf);
    if (connect(s, reinterpret_cast<const sockaddr*>(Addr.Storage), static_cast<TAddrLen>(Addr.Len)) != 0) {
        test::CloseRaw(s);
        return {};
    }
    test::SetRecvTimeout(s, test::kPeerTimeoutMs);
    if (LocalPort) {
        sockaddr_in a{};
        TAddrLen len = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        *LocalPort = ntohs(a.sin_port);
    }
    return test::TPeerConn(s);
}

// An accepted stream whose events are recorded; by default it reads
// whatever arrives.
struct TServed : test::TStreamRecord {
    explicit TServed(std::unique_ptr<TTcpSocket> S) : Stream(std::move(S)) { Attach(*Stream); }

    std::unique_ptr<TTcpSocket> Stream;
};

// A listener on 127.0.0.1 and a free port that keeps what it accepts.
struct TServer {
    explicit TServer(TEventLoop& Loop, int Backlog = 128) : Listener(std::make_unique<TTcpListener>(Loop)) {
        Listener->OnAccept = [this](std::unique_ptr<TTcpSocket> S) {
            Accepted.push_back(std::make_unique<TServed>(std::move(S)));
        };
        Error = Listener->Listen(test::Loopback(0), Backlog);
    }
    TSockAddr Addr() const { return Listener->LocalAddr(); }

    std::unique_ptr<TTcpListener> Listener;
    int Error = -1;
    std::vector<std::unique_ptr<TServed>> Accepted;
};

TEST(TcpListener, ListensOnAFreePortAndRefusesATakenOne) {
    TEventLoop& loop = TEventLoop::Current();
    TServer a(loop);
    TServer b(loop);
    ASSERT_EQ(a.Error, 0) << NetErrorText(a.Error);
    ASSERT_EQ(b.Error, 0) << NetErrorText(b.Error);
    EXPECT_TRUE(a.Listener->IsListening());
    EXPECT_EQ(a.Addr().HostText(), "127.0.0.1");
    EXPECT_NE(a.Addr().Port(), 0);
    EXPECT_NE(a.Addr().Port(), b.Addr().Port());

    TTcpListener other(loop);
    EXPECT_EQ(other.Listen(a.Addr()), NET_EADDRINUSE);
    EXPECT_FALSE(other.IsListening());
    EXPECT_EQ(other.LocalAddr().Len, 0u);
    EXPECT_EQ(other.Listen(TSockAddr{}), NET_EINVAL);

    const TSockAddr was = a.Addr();
    a.Listener->Close();
    EXPECT_FALSE(a.Listener->IsListening());
    EXPECT_EQ(a.Listener->LocalAddr().Len, 0u);
    EXPECT_FALSE(ConnectRaw(was).Valid());  // nobody listens there any more
    // The port is free again, and a listener can listen anew.
    EXPECT_EQ(other.Listen(was), 0);
    EXPECT_EQ(other.LocalAddr().ToString(), was.ToString());
    EXPECT_EQ(a.Listener->Listen(test::Loopback(0)), 0);
    EXPECT_TRUE(a.Listener->IsListening());
}

TEST(TcpListener, AcceptsAndExchangesDataBothWays) {
    TEventLoop& loop = TEventLoop::Current();
    TServer server(loop);
    ASSERT_EQ(server.Error, 0) << NetErrorText(server.Error);
    uint16_t clientPort = 0;
    test::TPeerConn peer = ConnectRaw(server.Addr(), &clientPort);
    ASSERT_TRUE(peer.Valid());
    ASSERT_TRUE(RunUntil(loop, [&] { return !server.Accepted.empty(); }));
    TServed& s = *server.Accepted.back();
    EXPECT_TRUE(s.Stream->IsOpen());
    EXPECT_EQ(s.Stream->PeerAddr().ToString(), test::Loopback(clientPort).ToString());

    ASSERT_TRUE(peer.SendAll("hello"));
    ASSERT_TRUE(RunUntil(loop, [&] { return s.Received.size() >= 5; }));
    EXPECT_EQ(s.Received, "hello");
    int err = 0;
    EXPECT_EQ(s.Stream->Write("world", 5, err), 5);
    EXPECT_EQ(peer.RecvExactly(5), "world");
}

TEST(TcpListener, DataAndEndSentBeforeTheAcceptAreRead) {
    TEventLoop& loop = TEventLoop::Current();
    // Nothing and one octet sent and closed before the loop even accepts
    // the connection.
    for (const size_t size : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE(size);
        const std::string payload = test::Pattern(size);
        TServer server(loop);
        ASSERT_EQ(server.Error, 0) << NetErrorText(server.Error);
        test::TPeerConn peer = ConnectRaw(server.Addr());
        ASSERT_TRUE(peer.Valid());
        test::TPeerThread sender;
        sender.Thread = std::thread([&] {
            peer.SendAll(payload);
            peer.Close();
        });
        sender.Thread.join();

        ASSERT_TRUE(RunUntil(
            loop, [&] { return !server.Accepted.empty() && server.Accepted[0]->ClosedCount > 0; }, 60000));
        const TServed& s = *server.Accepted[0];
        EXPECT_EQ(s.Received.size(), size);
        EXPECT_TRUE(s.Received == payload);
        EXPECT_TRUE(s.Ended);
        EXPECT_EQ(s.Closed, 0) << NetErrorText(s.Closed);
        EXPECT_FALSE(s.ClosedInsideRead);
    }
}

// More connections wait than one readiness report takes: every one is
// accepted, each stream talks to its own client.
TEST(TcpListener, AcceptsManyConnectionsWaitingAtOnce) {
    TEventLoop& loop = TEventLoop::Current();
    constexpr int kClients = 100;
    TServer server(loop);
    ASSERT_EQ(server.Error, 0) << NetErrorText(server.Error);
    std::vector<test::TPeerConn> peers;
    for (int i = 0; i < kClients; ++i) {
        peers.push_back(ConnectRaw(server.Addr()));
        ASSERT_TRUE(peers.back().Valid()) << i;
        ASSERT_TRUE(peers.back().SendAll("client " + std::to_string(i)));
    }
    ASSERT_TRUE(RunUntil(loop, [&] {
        if (server.Accepted.size() < kClients) return false;
        for (const auto& s : server.Accepted)
            if (s->Received.empty()) return false;
        return true;
    }));
    std::set<std::string> seen;
    for (const auto& s : server.Accepted) {
        seen.insert(s->Received);
        int err = 0;
        EXPECT_EQ(s->Stream->Write(s->Received.data(), s->Received.size(), err),
                  static_cast<ptrdiff_t>(s->Received.size()));
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kClients));
    for (int i = 0; i < kClients; ++i) {
        const std::string want = "client " + std::to_string(i);
        EXPECT_EQ(peers[i].RecvExactly(want.size()), want);
    }
}

TEST(TcpListener, DestroyedOrClosedFromOnAccept) {
    TEventLoop& loop = TEventLoop::Current();
    for (const bool destroy : {true, false}) {
        SCOPED_TRACE(destroy ? "destroyed" : "closed");
        TServer server(loop);
        ASSERT_EQ(server.Error, 0) << NetErrorText(server.Error);
        const TSockAddr addr = server.Addr();
        // Two connections wait when the loop looks; only one is taken.
        uint16_t ports[2] = {0, 0};
        test::TPeerConn peers[2] = {ConnectRaw(addr, &ports[0]), ConnectRaw(addr, &ports[1])};
        ASSERT_TRUE(peers[0].Valid() && peers[1].Valid());
        std::unique_ptr<TServed> kept;
        int accepts = 0;
        server.Listener->OnAccept = [&](std::unique_ptr<TTcpSocket> S) {
            ++accepts;
            kept = std::make_unique<TServed>(std::move(S));
            if (destroy)
                server.Listener.reset();
            else
                server.Listener->Close();
        };
        ASSERT_TRUE(RunUntil(loop, [&] { return accepts > 0; }));
        loop.RunFor(50);
        EXPECT_EQ(accepts, 1);

        // The stream handed out stays open and works.
        const int which = kept->Stream->PeerAddr().Port() == ports[0] ? 0 : 1;
        ASSERT_EQ(kept->Stream->PeerAddr().Port(), ports[which]);
        int err = 0;
        EXPECT_EQ(kept->Stream->Write("still", 5, err), 5);
        EXPECT_EQ(peers[which].RecvExactly(5), "still");
        EXPECT_FALSE(ConnectRaw(addr).Valid());
    }
}

TEST(TcpListener, StreamsNobodyKeepsAreClosed) {
    TEventLoop& loop = TEventLoop::Current();
    for (const bool handler : {false, true}) {
        SCOPED_TRACE(handler ? "dropped by OnAccept" : "no OnAccept");
        TServer server(loop);
        ASSERT_EQ(server.Error, 0) << NetErrorText(server.Error);
        int accepts = 0;
        server.Listener->OnAccept = nullptr;
        if (handler) server.Listener->OnAccept = [&](std::unique_ptr<TTcpSocket>) { ++accepts; };
        test::TPeerConn peer = ConnectRaw(server.Addr());
        ASSERT_TRUE(peer.Valid());
        bool ended = false;
        std::atomic<bool> done{false};
        test::TPeerThread reader;
        reader.Thread = std::thread([&] {
            peer.RecvToEnd(&ended);
            done = true;
        });
        // The loop runs while the peer waits for its end of the stream.
        RunUntil(loop, [&] { return done.load(); });
        reader.Thread.join();
        EXPECT_TRUE(ended);
        EXPECT_EQ(accepts, handler ? 1 : 0);
    }
}

}  // namespace
}  // namespace kavro::sys
