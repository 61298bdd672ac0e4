// TUdpSocket on loopback: datagrams to the test's echo server and back
// with their boundaries kept, a refused port, and a socket destroyed from
// its own callback.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/sys/event_loop.h"
#include "core/sys/net_error.h"
#include "core/sys/udp_socket.h"
#include "tests/sys/loopback_peer.h"

namespace kavro::sys {
namespace {

using test::RunUntil;

// Receives until the socket reports nothing more, keeping datagrams and
// errors apart.
void ReceiveAll(TUdpSocket& Sock, std::vector<std::string>& Datagrams, std::vector<int>& Errors) {
    std::string d;
    int err = 0;
    while (true) {
        const int r = Sock.Receive(d, err);
        if (r == 0) return;
        if (r > 0) {
            Datagrams.push_back(d);
        } else {
            Errors.push_back(err);
            return;
        }
    }
}

TEST(UdpSocket, DatagramsComeBackWhole) {
    TEventLoop& loop = TEventLoop::Current();
    test::TUdpEcho echo;
    ASSERT_TRUE(echo.Valid());
    TUdpSocket sock(loop);
    std::vector<std::string> got;
    std::vector<int> errors;
    sock.OnReadable = [&] { ReceiveAll(sock, got, errors); };
    ASSERT_EQ(sock.Open(echo.Addr()), 0);
    EXPECT_TRUE(sock.IsOpen());

    // Empty, small, and the largest IPv4 payload, sent back to back.
    const std::vector<std::string> sent = {"", "ping", test::Pattern(512), test::Pattern(65507)};
    for (const std::string& d : sent) ASSERT_EQ(sock.Send(d), 0);
    ASSERT_TRUE(RunUntil(loop, [&] { return got.size() >= sent.size() || !errors.empty(); }));
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(got[i] == sent[i]) << "datagram " << i;

    sock.Close();
    EXPECT_FALSE(sock.IsOpen());
    std::string d;
    int err = 0;
    EXPECT_EQ(sock.Receive(d, err), -1);
    EXPECT_EQ(err, NET_ENOTCONN);
    EXPECT_EQ(sock.Send("x"), NET_ENOTCONN);
}

TEST(UdpSocket, RefusedPortIsReportedByReceive) {
    TEventLoop& loop = TEventLoop::Current();
    const uint16_t port = test::UnusedUdpPort();
    ASSERT_NE(port, 0);
    TUdpSocket sock(loop);
    std::vector<std::string> got;
    std::vector<int> errors;
    sock.OnReadable = [&] { ReceiveAll(sock, got, errors); };
    ASSERT_EQ(sock.Open(test::Loopback(port)), 0);
    ASSERT_EQ(sock.Send("anyone?"), 0);
    ASSERT_TRUE(RunUntil(loop, [&] { return !errors.empty(); }));
    EXPECT_EQ(errors[0], NET_ECONNREFUSED) << NetErrorText(errors[0]);
    EXPECT_TRUE(got.empty());
}

TEST(UdpSocket, DestroyedFromOnReadable) {
    TEventLoop& loop = TEventLoop::Current();
    test::TUdpEcho echo;
    auto sock = std::make_unique<TUdpSocket>(loop);
    int readable = 0;
    sock->OnReadable = [&] {
        ++readable;
        sock.reset();
    };
    ASSERT_EQ(sock->Open(echo.Addr()), 0);
    // Several answers wait; the socket is gone after the first call.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(sock->Send("x"), 0);
    ASSERT_TRUE(RunUntil(loop, [&] { return !sock; }));
    loop.RunFor(50);
    EXPECT_EQ(readable, 1);
}

}  // namespace
}  // namespace kavro::sys
