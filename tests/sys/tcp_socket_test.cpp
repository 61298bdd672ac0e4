// TTcpSocket on loopback against the test's own peer (tests/sys/loopback_peer.h):
// connecting, a refused port, streams in both directions, large writes
// that only go out through OnWritable, orderly close, reset, half close,
// and sockets destroyed from each of their callbacks.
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
struct TClient {
    explicit TClient(TEventLoop& Loop) : Sock(std::make_unique<TTcpSocket>(Loop)) {
        Sock->OnConnected = [this](int e) { Connected = e; };
        Sock->OnReadable = [this] { ReadAll(); };
        Sock->OnClosed = [this](int e) {
            Closed = e;
            ++ClosedCount;
        };
    }

    // Reads until the socket would block or the stream ended.
    void ReadAll() {
        char buf[65536];
        while (true) {
            const int closedBefore = ClosedCount;
            const ptrdiff_t n = Sock->Read(buf, sizeof buf);
            if (ClosedCount != closedBefore) ClosedInsideRead = true;
            if (n > 0) {
                Received.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0) Ended = true;
            return;
        }
    }

    // Connects to Addr and runs the loop until the attempt finished.
    ::testing::AssertionResult ConnectTo(TEventLoop& Loop, const TSockAddr& Addr) {
        if (const int e = Sock->Connect(Addr)) return ::testing::AssertionFailure() << "Connect: " << NetErrorText(e);
        if (!RunUntil(Loop, [&] { return Connected != -1; })) return ::testing::AssertionFailure() << "no OnConnected";
        if (Connected != 0) return ::testing::AssertionFailure() << "OnConnected: " << NetErrorText(Connected);
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<TTcpSocket> Sock;
    int Connected = -1;  // OnConnected's error; -1 before it came
    int Closed = -1;     // OnClosed's error; -1 before it came
    int ClosedCount = 0;
    bool Ended = false;  // Read reported the end of the stream
    bool ClosedInsideRead = false;
    std::string Received;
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

TEST(TcpSocket, ReadsEverythingThePeerSentBeforeItClosed) {
    TEventLoop& loop = TEventLoop::Current();
    // Nothing, one octet, a few segments, and more than the socket buffers
    // hold (so the end of the stream waits behind data still unread).
    for (const size_t size : {size_t{0}, size_t{1}, size_t{100000}, size_t{8} << 20}) {
        SCOPED_TRACE(size);
        const std::string payload = test::Pattern(size);
        test::TLoopbackListener listener;
        ASSERT_TRUE(listener.Valid());
        test::TPeerConn peer;
        test::TPeerThread sender;
        TClient c(loop);
        ASSERT_TRUE(c.ConnectTo(loop, listener.Addr()));
        peer = listener.Accept();
        ASSERT_TRUE(peer.Valid());
        sender.Thread = std::thread([&] {
            peer.SendAll(payload);
            peer.Close();
        });

        ASSERT_TRUE(RunUntil(loop, [&] { return c.ClosedCount > 0; }, 60000));
        EXPECT_EQ(c.Received.size(), size);
        EXPECT_TRUE(c.Received == payload);
        EXPECT_TRUE(c.Ended);
        EXPECT_EQ(c.Closed, 0) << NetErrorText(c.Closed);
        EXPECT_FALSE(c.ClosedInsideRead);
        EXPECT_FALSE(c.Sock->IsOpen());
        loop.RunFor(30);
        EXPECT_EQ(c.ClosedCount, 1);
    }
}

TEST(TcpSocket, LargeWriteGoesOutThroughShortWritesAndOnWritable) {
    TEventLoop& loop = TEventLoop::Current();
    const std::string data = test::Pattern(size_t{16} << 20);
    // A small receive buffer at the peer makes the sender wait for it.
    test::TLoopbackListener listener(64 * 1024);
    ASSERT_TRUE(listener.Valid());
    std::string got;
    bool ended = false;
    test::TPeerThread reader;
    TClient c(loop);
    size_t offset = 0;
    int shortWrites = 0;
    int writeError = 0;
    // Writes until the socket takes less than offered, then waits for
    // OnWritable; ends our direction once everything is taken.
    auto pump = [&] {
        while (offset < data.size()) {
            int err = 0;
            const ptrdiff_t n = c.Sock->Write(data.data() + offset, data.size() - offset, err);
            if (n < 0) {
                writeError = err;
                return;
            }
            offset += static_cast<size_t>(n);
            if (offset < data.size()) {
                ++shortWrites;
                return;
            }
        }
        c.Sock->ShutdownSend();
    };
    c.Sock->OnConnected = [&](int e) {
        c.Connected = e;
        if (e == 0) pump();
    };
    c.Sock->OnWritable = pump;
    ASSERT_EQ(c.Sock->Connect(listener.Addr()), 0);
    reader.Thread = std::thread([&] {
        test::TPeerConn peer = listener.Accept();
        got = peer.RecvToEnd(&ended);
    });

    ASSERT_TRUE(RunUntil(loop, [&] { return offset == data.size() || writeError != 0 || c.Connected > 0; }, 60000));
    EXPECT_EQ(c.Connected, 0);
    EXPECT_EQ(writeError, 0) << NetErrorText(writeError);
    reader.Thread.join();
    EXPECT_GT(shortWrites, 0);
    EXPECT_TRUE(ended);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
}

TEST(TcpSocket, ShutdownSendEndsOnlyOurDirection) {
    TEventLoop& loop = TEventLoop::Current();
    test::TLoopbackListener listener;
    TClient c(loop);
    ASSERT_TRUE(c.ConnectTo(loop, listener.Addr()));
    test::TPeerConn peer = listener.Accept();
    ASSERT_TRUE(peer.Valid());

    int err = 0;
    ASSERT_EQ(c.Sock->Write("request", 7, err), 7);
    c.Sock->ShutdownSend();
    bool ended = false;
    EXPECT_EQ(peer.RecvToEnd(&ended), "request");
    EXPECT_TRUE(ended);

    ASSERT_TRUE(peer.SendAll("reply"));
    peer.Close();
    ASSERT_TRUE(RunUntil(loop, [&] { return c.ClosedCount > 0; }));
    EXPECT_EQ(c.Received, "reply");
    EXPECT_EQ(c.Closed, 0) << NetErrorText(c.Closed);
}

TEST(TcpSocket, PeerResetReportsConnectionReset) {
    TEventLoop& loop = TEventLoop::Current();
    test::TLoopbackListener listener;
    TClient c(loop);
    ASSERT_TRUE(c.ConnectTo(loop, listener.Addr()));
    test::TPeerConn peer = listener.Accept();
    ASSERT_TRUE(peer.SendAll("x"));
    ASSERT_TRUE(RunUntil(loop, [&] { return c.Received == "x"; }));

    peer.Reset();
    ASSERT_TRUE(RunUntil(loop, [&] { return c.ClosedCount > 0; }));
    EXPECT_EQ(c.Closed, NET_ECONNRESET) << NetErrorText(c.Closed);
    EXPECT_TRUE(c.Ended);
    EXPECT_FALSE(c.ClosedInsideRead);
    EXPECT_FALSE(c.Sock->IsOpen());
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

TEST(TcpSocket, DestroyedOrClosedFromOnReadable) {
    TEventLoop& loop = TEventLoop::Current();
    for (const bool destroy : {true, false}) {
        SCOPED_TRACE(destroy ? "destroyed" : "closed");
        test::TLoopbackListener listener;
        TClient c(loop);
        ASSERT_TRUE(c.ConnectTo(loop, listener.Addr()));
        test::TPeerConn peer = listener.Accept();
        int readable = 0;
        int others = 0;
        c.Sock->OnReadable = [&] {
            ++readable;
            if (destroy) c.Sock.reset();
            else c.Sock->Close();
        };
        c.Sock->OnClosed = [&](int) { ++others; };
        c.Sock->OnWritable = [&] { ++others; };
        // Data and the end of the stream both wait when the loop looks.
        ASSERT_TRUE(peer.SendAll("data"));
        peer.Close();
        std::this_thread::sleep_for(50ms);

        ASSERT_TRUE(RunUntil(loop, [&] { return readable > 0; }));
        loop.RunFor(50);
        EXPECT_EQ(readable, 1);
        EXPECT_EQ(others, 0);  // Close raises nothing, not even OnClosed
        if (!destroy) {
            EXPECT_FALSE(c.Sock->IsOpen());
        }
    }
}

TEST(TcpSocket, DestroyedFromOnWritable) {
    TEventLoop& loop = TEventLoop::Current();
    const std::string data = test::Pattern(size_t{16} << 20);
    test::TLoopbackListener listener(64 * 1024);
    test::TPeerConn peer;
    test::TPeerThread reader;
    TClient c(loop);
    ASSERT_TRUE(c.ConnectTo(loop, listener.Addr()));
    peer = listener.Accept();
    ASSERT_TRUE(peer.Valid());
    int writable = 0;
    c.Sock->OnWritable = [&] {
        ++writable;
        c.Sock.reset();
    };
    int err = 0;
    const ptrdiff_t n = c.Sock->Write(data.data(), data.size(), err);
    ASSERT_GE(n, 0) << NetErrorText(err);
    ASSERT_LT(static_cast<size_t>(n), data.size());  // the peer does not read yet

    reader.Thread = std::thread([&] { peer.RecvToEnd(); });
    ASSERT_TRUE(RunUntil(loop, [&] { return !c.Sock; }));
    loop.RunFor(50);
    EXPECT_EQ(writable, 1);
}

TEST(TcpSocket, DestroyedFromOnClosed) {
    TEventLoop& loop = TEventLoop::Current();
    test::TLoopbackListener listener;
    TClient c(loop);
    ASSERT_TRUE(c.ConnectTo(loop, listener.Addr()));
    test::TPeerConn peer = listener.Accept();
    int closed = 0;
    c.Sock->OnClosed = [&](int) {
        ++closed;
        c.Sock.reset();
    };
    peer.Close();
    ASSERT_TRUE(RunUntil(loop, [&] { return !c.Sock; }));
    loop.RunFor(50);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(c.Ended);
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
