// TTcpSocket connecting out on loopback against the test's own peer
// (tests/sys/loopback_peer.h): connecting, a refused port, sockets
// destroyed from OnConnected or by another socket while their events wait.
// The connected stream runs the shared stream tests (tcp_stream_test.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/sys/event_loop.h"
#include "core/sys/net_error.h"
#include "core/sys/tcp_socket.h"
#include "tests/sys/loopback_peer.h"

namespace kavro::sys {
namespace {

using namespace std::chrono_literals;
using test::RunUntil;

// A socket whose events are recorded; by default it reads whatever arrives.
struct TClient : test::TStreamRecord {
    explicit TClient(TEventLoop& Loop) : Sock(std::make_unique<TTcpSocket>(Loop)) {
        Sock->OnConnected = [this](int e) { Connected = e; };
        Attach(*Sock);
    }
    void ReadAll() { TStreamRecord::ReadAll(*Sock); }

    // Connects to Addr and runs the loop until the attempt finished.
    ::testing::AssertionResult ConnectTo(TEventLoop& Loop, const TSockAddr& Addr) {
        if (const int e = Sock->Connect(Addr)) return ::testing::AssertionFailure() << "Connect: " << NetErrorText(e);
        if (!RunUntil(Loop, [&] { return Connected != -1; })) return ::testing::AssertionFailure() << "no OnConnected";
        if (Connected != 0) return ::testing::AssertionFailure() << "OnConnected: " << NetErrorText(Connected);
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<TTcpSocket> Sock;
    int Connected = -1;  // OnConnected's error; -1 before it came
};

TEST(TcpSocket, ConnectsAndExchangesData) {
    TEventLoop& loop = TEventLoop::Current();
    test::TLoopbackListener listener;
    ASSERT_TRUE(listener.Valid());
    TClient c(loop);
    ASSERT_EQ(c.Sock->Connect(listener.Addr()), 0);
    EXPECT_TRUE(c.Sock->IsOpen());
    EXPECT_FALSE(c.Sock->IsConnected());
    int err = 0;
    EXPECT_EQ(c.Sock->Write("x", 1, err), -1);  // not connected yet
    EXPECT_EQ(err, NET_ENOTCONN);

    ASSERT_TRUE(RunUntil(loop, [&] { return c.Connected != -1; }));
    EXPECT_EQ(c.Connected, 0);
    EXPECT_TRUE(c.Sock->IsConnected());
    EXPECT_EQ(c.Sock->PeerAddr().ToString(), listener.Addr().ToString());

    test::TPeerConn peer = listener.Accept();
    ASSERT_TRUE(peer.Valid());
    ASSERT_TRUE(peer.SendAll("hello"));
    ASSERT_TRUE(RunUntil(loop, [&] { return c.Received.size() >= 5; }));
    EXPECT_EQ(c.Received, "hello");
    EXPECT_EQ(c.Sock->Write("world", 5, err), 5);
    EXPECT_EQ(peer.RecvExactly(5), "world");
    EXPECT_EQ(c.ClosedCount, 0);
}

TEST(TcpSocket, RefusedPortReportsConnectionRefused) {
    TEventLoop& loop = TEventLoop::Current();
    test::TRefusingPort port;
    ASSERT_TRUE(port.Valid());
    TClient c(loop);
    ASSERT_EQ(c.Sock->Connect(port.Addr()), 0);
    ASSERT_TRUE(RunUntil(loop, [&] { return c.Connected != -1; }));
    EXPECT_EQ(c.Connected, NET_ECONNREFUSED) << NetErrorText(c.Connected);
    EXPECT_FALSE(c.Sock->IsOpen());
    loop.RunFor(50);
    EXPECT_EQ(c.ClosedCount, 0);  // a failed attempt is no closed connection

    EXPECT_EQ(c.Sock->Connect(TSockAddr{}), NET_EINVAL);  // no address at all
}

TEST(TcpSocket, DestroyedFromOnConnected) {
    TEventLoop& loop = TEventLoop::Current();
    test::TLoopbackListener listener;
    test::TRefusingPort refusing;
    // Connected (more notifications follow it) and refused.
    for (const TSockAddr& addr : {listener.Addr(), refusing.Addr()}) {
        SCOPED_TRACE(addr.ToString());
        auto sock = std::make_unique<TTcpSocket>(loop);
        int calls = 0;
        sock->OnConnected = [&](int) {
            ++calls;
            sock.reset();
        };
        sock->OnReadable = [&] { ++calls; };
        sock->OnWritable = [&] { ++calls; };
        sock->OnClosed = [&](int) { ++calls; };
        ASSERT_EQ(sock->Connect(addr), 0);
        ASSERT_TRUE(RunUntil(loop, [&] { return !sock; }));
        loop.RunFor(50);
        EXPECT_EQ(calls, 1);
    }
}

// Two sockets are readable in the same pass; the first one called destroys
// the other and opens a new socket, which may get the destroyed socket's
// handle number. The destroyed socket is never called, and the waiting
// notification is not taken for the new socket's.
TEST(TcpSocket, SocketDestroyedByAnotherWhileItsEventsWait) {
    TEventLoop& loop = TEventLoop::Current();
    test::TLoopbackListener listener;
    TClient a(loop);
    TClient b(loop);
    ASSERT_TRUE(a.ConnectTo(loop, listener.Addr()));
    ASSERT_TRUE(b.ConnectTo(loop, listener.Addr()));
    test::TPeerConn peers[2] = {listener.Accept(), listener.Accept()};
    ASSERT_TRUE(peers[0].Valid() && peers[1].Valid());

    TClient* clients[2] = {&a, &b};
    int readable[2] = {0, 0};
    std::unique_ptr<TClient> late;
    int lateReadable = 0;
    for (int i = 0; i < 2; ++i) {
        clients[i]->Sock->OnReadable = [&, i] {
            ++readable[i];
            clients[i]->ReadAll();
            clients[1 - i]->Sock.reset();
            if (late) return;
            late = std::make_unique<TClient>(loop);
            late->Sock->OnReadable = [&] { ++lateReadable; };
            EXPECT_EQ(late->Sock->Connect(listener.Addr()), 0);
        };
    }
    ASSERT_TRUE(peers[0].SendAll("a"));
    ASSERT_TRUE(peers[1].SendAll("b"));
    std::this_thread::sleep_for(50ms);

    ASSERT_TRUE(RunUntil(loop, [&] { return late && late->Connected != -1; }));
    loop.RunFor(50);
    EXPECT_EQ(readable[0] + readable[1], 1);
    EXPECT_EQ(late->Connected, 0);
    EXPECT_EQ(lateReadable, 0);
}

}  // namespace
}  // namespace kavro::sys
