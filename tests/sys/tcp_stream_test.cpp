// A connected TTcpSocket as a stream, whichever way it came to be: one test
// body runs over a socket that connected out and over one a TTcpListener
// accepted. Streams in both directions, half close, everything read before
// the end of the stream, large writes that only go out through OnWritable,
// the peer closing or resetting, and streams destroyed or closed from each
// of their callbacks. What only one way has (connecting, refusals,
// accepting) stays in tcp_socket_test.cpp and tcp_listener_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/sys/event_loop.h"
#include "core/sys/net_error.h"
#include "core/sys/tcp_listener.h"
#include "core/sys/tcp_socket.h"
#include "tests/sys/loopback_peer.h"

namespace kavro::sys {
namespace {

using namespace std::chrono_literals;
using test::RunUntil;

enum class TKind { Connected, Accepted };

// A connected stream whose events are recorded (by default it reads
// whatever arrives), and the test's blocking peer at its other end.
struct TStream : test::TStreamRecord {
    std::unique_ptr<TTcpSocket> Sock;
    test::TPeerConn Peer;
};

// Makes a connected stream of the given kind. PeerRecvBuf > 0 gives the
// test's peer a small receive buffer, so that the stream's writes fill it.
class TcpStream : public ::testing::TestWithParam<TKind> {
protected:
    ::testing::AssertionResult Open(TStream& S, int PeerRecvBuf = 0) {
        TEventLoop& loop = TEventLoop::Current();
        if (GetParam() == TKind::Connected) {
            peerListener_ = std::make_unique<test::TLoopbackListener>(PeerRecvBuf);
            if (!peerListener_->Valid()) return ::testing::AssertionFailure() << "no test listener";
            S.Sock = std::make_unique<TTcpSocket>(loop);
            int connected = -1;
            S.Sock->OnConnected = [&connected](int e) { connected = e; };
            if (const int e = S.Sock->Connect(peerListener_->Addr()))
                return ::testing::AssertionFailure() << "Connect: " << NetErrorText(e);
            if (!RunUntil(loop, [&] { return connected != -1; }))
                return ::testing::AssertionFailure() << "no OnConnected";
            if (connected != 0) return ::testing::AssertionFailure() << "OnConnected: " << NetErrorText(connected);
            S.Sock->OnConnected = nullptr;
            S.Peer = peerListener_->Accept();
        } else {
            listener_ = std::make_unique<TTcpListener>(loop);
            std::unique_ptr<TTcpSocket> accepted;
            listener_->OnAccept = [&accepted](std::unique_ptr<TTcpSocket> A) { accepted = std::move(A); };
            if (const int e = listener_->Listen(test::Loopback(0)))
                return ::testing::AssertionFailure() << "Listen: " << NetErrorText(e);
            S.Peer = test::TPeerConn(test::ConnectLoopback(listener_->LocalAddr().Port(), PeerRecvBuf));
            if (!RunUntil(loop, [&] { return accepted != nullptr; }))
                return ::testing::AssertionFailure() << "nothing accepted";
            S.Sock = std::move(accepted);
        }
        if (!S.Peer.Valid()) return ::testing::AssertionFailure() << "no peer connection";
        test::SetRecvTimeout(S.Peer.Raw(), test::kPeerTimeoutMs);
        S.Attach(*S.Sock);
        return ::testing::AssertionSuccess();
    }

private:
    std::unique_ptr<test::TLoopbackListener> peerListener_;
    std::unique_ptr<TTcpListener> listener_;
};

TEST_P(TcpStream, ExchangesDataBothWaysAndHalfCloses) {
    TEventLoop& loop = TEventLoop::Current();
    TStream s;
    ASSERT_TRUE(Open(s));
    EXPECT_TRUE(s.Sock->IsOpen());
    EXPECT_TRUE(s.Sock->IsConnected());
    ASSERT_TRUE(s.Peer.SendAll("hello"));
    ASSERT_TRUE(RunUntil(loop, [&] { return s.Received.size() >= 5; }));
    EXPECT_EQ(s.Received, "hello");
    int err = 0;
    EXPECT_EQ(s.Sock->Write("world", 5, err), 5);
    EXPECT_EQ(s.Peer.RecvExactly(5), "world");

    // Our direction ends; the peer's stays open until it closes.
    EXPECT_EQ(s.Sock->Write("request", 7, err), 7);
    s.Sock->ShutdownSend();
    bool ended = false;
    EXPECT_EQ(s.Peer.RecvToEnd(&ended), "request");
    EXPECT_TRUE(ended);
    ASSERT_TRUE(s.Peer.SendAll("reply"));
    s.Peer.Close();
    ASSERT_TRUE(RunUntil(loop, [&] { return s.ClosedCount > 0; }));
    EXPECT_EQ(s.Received, "helloreply");
    EXPECT_EQ(s.Closed, 0) << NetErrorText(s.Closed);
    EXPECT_TRUE(s.Ended);
    EXPECT_FALSE(s.ClosedInsideRead);
    EXPECT_FALSE(s.Sock->IsOpen());
    EXPECT_EQ(s.Sock->Write("x", 1, err), -1);
    EXPECT_EQ(err, NET_ENOTCONN);
    loop.RunFor(30);
    EXPECT_EQ(s.ClosedCount, 1);
}

TEST_P(TcpStream, ReadsEverythingThePeerSentBeforeItClosed) {
    TEventLoop& loop = TEventLoop::Current();
    // Nothing, one octet, a few segments, and more than the socket buffers
    // hold (so the end of the stream waits behind data still unread).
    for (const size_t size : {size_t{0}, size_t{1}, size_t{100000}, size_t{8} << 20}) {
        SCOPED_TRACE(size);
        const std::string payload = test::Pattern(size);
        TStream s;
        ASSERT_TRUE(Open(s));
        test::TPeerThread sender;
        sender.Thread = std::thread([&] {
            s.Peer.SendAll(payload);
            s.Peer.Close();
        });
        ASSERT_TRUE(RunUntil(
            loop, [&] { return s.ClosedCount > 0; }, 60000));
        EXPECT_EQ(s.Received.size(), size);
        EXPECT_TRUE(s.Received == payload);
        EXPECT_TRUE(s.Ended);
        EXPECT_EQ(s.Closed, 0) << NetErrorText(s.Closed);
        EXPECT_FALSE(s.ClosedInsideRead);
        EXPECT_FALSE(s.Sock->IsOpen());
        loop.RunFor(30);
        EXPECT_EQ(s.ClosedCount, 1);
    }
}

TEST_P(TcpStream, LargeWriteGoesOutThroughShortWritesAndOnWritable) {
    TEventLoop& loop = TEventLoop::Current();
    const std::string data = test::Pattern(size_t{16} << 20);
    TStream s;
    ASSERT_TRUE(Open(s, 64 * 1024));
    size_t offset = 0;
    int shortWrites = 0;
    int writeError = 0;
    // Writes until the stream takes less than offered, then waits for
    // OnWritable; ends our direction once everything is taken.
    auto pump = [&] {
        while (offset < data.size()) {
            int err = 0;
            const ptrdiff_t n = s.Sock->Write(data.data() + offset, data.size() - offset, err);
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
        s.Sock->ShutdownSend();
    };
    s.Sock->OnWritable = pump;
    std::string got;
    bool ended = false;
    test::TPeerThread reader;
    reader.Thread = std::thread([&] { got = s.Peer.RecvToEnd(&ended); });
    pump();

    ASSERT_TRUE(RunUntil(
        loop, [&] { return offset == data.size() || writeError != 0; }, 60000));
    EXPECT_EQ(writeError, 0) << NetErrorText(writeError);
    reader.Thread.join();
    EXPECT_GT(shortWrites, 0);
    EXPECT_TRUE(ended);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    EXPECT_EQ(s.ClosedCount, 0);
}

TEST_P(TcpStream, PeerCloseAndResetAreReported) {
    TEventLoop& loop = TEventLoop::Current();
    struct {
        const char* what;
        bool reset;
        int error;
    } cases[] = {{"orderly close", false, 0}, {"reset", true, NET_ECONNRESET}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TStream s;
        ASSERT_TRUE(Open(s));
        ASSERT_TRUE(s.Peer.SendAll("x"));
        ASSERT_TRUE(RunUntil(loop, [&] { return s.Received == "x"; }));
        if (c.reset)
            s.Peer.Reset();
        else
            s.Peer.Close();
        ASSERT_TRUE(RunUntil(loop, [&] { return s.ClosedCount > 0; }));
        EXPECT_EQ(s.Closed, c.error) << NetErrorText(s.Closed);
        EXPECT_TRUE(s.Ended);
        EXPECT_FALSE(s.ClosedInsideRead);
        EXPECT_FALSE(s.Sock->IsOpen());
        char buf[4];
        EXPECT_EQ(s.Sock->Read(buf, sizeof buf), -1);
        loop.RunFor(30);
        EXPECT_EQ(s.ClosedCount, 1);
    }
}

TEST_P(TcpStream, DestroyedOrClosedFromOnReadable) {
    TEventLoop& loop = TEventLoop::Current();
    for (const bool destroy : {true, false}) {
        SCOPED_TRACE(destroy ? "destroyed" : "closed");
        TStream s;
        ASSERT_TRUE(Open(s));
        int readable = 0;
        int others = 0;
        s.Sock->OnReadable = [&] {
            ++readable;
            if (destroy)
                s.Sock.reset();
            else
                s.Sock->Close();
        };
        s.Sock->OnClosed = [&](int) { ++others; };
        s.Sock->OnWritable = [&] { ++others; };
        // Data and the end of the stream both wait when the loop looks.
        ASSERT_TRUE(s.Peer.SendAll("data"));
        s.Peer.Close();
        std::this_thread::sleep_for(50ms);

        ASSERT_TRUE(RunUntil(loop, [&] { return readable > 0; }));
        loop.RunFor(50);
        EXPECT_EQ(readable, 1);
        EXPECT_EQ(others, 0);  // Close raises nothing, not even OnClosed
        if (!destroy) {
            EXPECT_FALSE(s.Sock->IsOpen());
        }
    }
}

TEST_P(TcpStream, DestroyedFromOnWritable) {
    TEventLoop& loop = TEventLoop::Current();
    const std::string data = test::Pattern(size_t{16} << 20);
    TStream s;
    ASSERT_TRUE(Open(s, 64 * 1024));
    int writable = 0;
    s.Sock->OnWritable = [&] {
        ++writable;
        s.Sock.reset();
    };
    int err = 0;
    const ptrdiff_t n = s.Sock->Write(data.data(), data.size(), err);
    ASSERT_GE(n, 0) << NetErrorText(err);
    ASSERT_LT(static_cast<size_t>(n), data.size());  // the peer does not read yet

    test::TPeerThread reader;
    reader.Thread = std::thread([&] { s.Peer.RecvToEnd(); });
    ASSERT_TRUE(RunUntil(loop, [&] { return !s.Sock; }));
    loop.RunFor(50);
    EXPECT_EQ(writable, 1);
}

TEST_P(TcpStream, DestroyedFromOnClosed) {
    TEventLoop& loop = TEventLoop::Current();
    TStream s;
    ASSERT_TRUE(Open(s));
    int closed = 0;
    s.Sock->OnClosed = [&](int) {
        ++closed;
        s.Sock.reset();
    };
    s.Peer.Close();
    ASSERT_TRUE(RunUntil(loop, [&] { return !s.Sock; }));
    loop.RunFor(50);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(s.Ended);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TcpStream, ::testing::Values(TKind::Connected, TKind::Accepted),
                         [](const ::testing::TestParamInfo<TKind>& I) {
                             return I.param == TKind::Connected ? "ConnectedOut" : "Accepted";
                         });

}  // namespace
}  // namespace kavro::sys
