// TKavroPeer driven by the library's own TTcpSocket on the test's loop, the
// way the engine will drive it: packets cut from one chunk and from single
// octets, what the peer sends arriving as written, close and reset seen by
// the client, reconnects, and the waiting calls' answers and failures.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/sys/event_loop.h"
#include "core/sys/net_error.h"
#include "core/sys/tcp_socket.h"
#include "core/wire/u_im_utils.h"
#include "tests/support/kavro_peer.h"
#include "tests/support/packets.h"

namespace kavro::test {
namespace {

using sys::TEventLoop;
using sys::TTcpSocket;

// Runs the test's loop until Done() holds; the limit is a safety net only.
template <class F>
bool RunUntil(F&& Done, int LimitMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
    while (!Done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        TEventLoop::Current().RunOnce(10);
    }
    return true;
}

TKavroHeader Packet(uint32_t Seq, uint16_t BexType, uint16_t BexSub, uint32_t ReqID, const std::string& Body) {
    return test::Packet(BexType, BexSub, ReqID, Body, Seq);
}

// Octets that do not repeat with a short period, so that a lost or
// misplaced piece shows.
std::string Pattern(size_t Size) {
    std::string out(Size, '\0');
    uint32_t x = 2463534242u;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

// A client on the test's loop that records what it reads, read by read.
struct TClient {
    TClient() : Sock(std::make_unique<TTcpSocket>(TEventLoop::Current())) {
        Sock->OnConnected = [this](int e) { Connected = e; };
        Sock->OnReadable = [this] {
            char buf[65536];
            ptrdiff_t n;
            while ((n = Sock->Read(buf, sizeof buf)) > 0) {
                Data.append(buf, static_cast<size_t>(n));
                Reads.push_back(static_cast<size_t>(n));
            }
        };
        Sock->OnClosed = [this](int e) { Closed = e; };
    }

    ::testing::AssertionResult ConnectTo(const TKavroPeer& Peer) {
        if (const int e = Sock->Connect(Peer.Addr()))
            return ::testing::AssertionFailure() << "Connect: " << sys::NetErrorText(e);
        if (!RunUntil([&] { return Connected != -1; })) return ::testing::AssertionFailure() << "no OnConnected";
        if (Connected != 0) return ::testing::AssertionFailure() << "OnConnected: " << sys::NetErrorText(Connected);
        return ::testing::AssertionSuccess();
    }

    // Writes everything, running the loop while the socket is full.
    ::testing::AssertionResult Write(const std::string& Bytes) {
        size_t off = 0;
        const bool done = RunUntil([&] {
            int err = 0;
            const ptrdiff_t n = Sock->Write(Bytes.data() + off, Bytes.size() - off, err);
            if (n < 0) return true;
            off += static_cast<size_t>(n);
            return off == Bytes.size();
        });
        if (!done || off != Bytes.size())
            return ::testing::AssertionFailure() << "wrote " << off << " of " << Bytes.size() << " octets";
        return ::testing::AssertionSuccess();
    }

    // The packets in what was read so far (whole ones only).
    std::vector<TKavroHeader> Packets() const {
        std::vector<TKavroHeader> out;
        std::string_view rest = Data;
        TKavroHeader h;
        while (ParseHeader(rest, h)) {
            rest.remove_prefix(KAVRO_HEADER_LEN + h.DataLen);
            out.push_back(std::move(h));
            h = TKavroHeader();
        }
        return out;
    }

    std::unique_ptr<TTcpSocket> Sock;
    int Connected = -1;  // OnConnected's error; -1 before it came
    int Closed = -1;     // OnClosed's error; -1 before it came
    std::string Data;
    std::vector<size_t> Reads;  // size of every successful Read
};

TEST(KavroPeer, CutsPacketsTheClientWritesInOneChunk) {
    TKavroPeer peer;
    ASSERT_TRUE(peer.Valid());
    TClient c;
    ASSERT_TRUE(c.ConnectTo(peer));
    ASSERT_TRUE(peer.WaitConnected());
    EXPECT_EQ(peer.Connections(), 1);

    // An empty body, a body that holds header-like octets, and one larger
    // than any single read of the peer.
    const std::vector<TKavroHeader> sent = {
        Packet(0, 1, 0x0002, 0, ""),
        Packet(1, 3, 0x0011, 0x01020304, PackPacket(Packet(7, 8, 9, 10, "inner"))),
        Packet(2, 0xFFFF, 0xFFFF, 0xFFFFFFFF, Pattern(200000)),
    };
    std::string stream;
    for (const TKavroHeader& h : sent) stream += PackPacket(h);
    ASSERT_TRUE(c.Write(stream));

    for (const TKavroHeader& want : sent) {
        TKavroHeader got;
        ASSERT_TRUE(peer.Expect(got));
        EXPECT_EQ(got, want) << "packet with Seq " << want.Seq;
    }
    EXPECT_TRUE(peer.ExpectNothing(50));
    EXPECT_EQ(peer.Received(), sent);
}

TEST(KavroPeer, KeepsPartialPacketsUntilTheirLastOctet) {
    TKavroPeer peer;
    ASSERT_TRUE(peer.Valid());
    TClient c;
    ASSERT_TRUE(c.ConnectTo(peer));
    ASSERT_TRUE(peer.WaitConnected());

    const TKavroHeader first = Packet(0, 2, 0x0005, 77, "body of the first");
    const TKavroHeader second = Packet(1, 4, 0x0006, 78, "");
    const std::string stream = PackPacket(first) + PackPacket(second);
    // One octet per write, each given time to travel on its own, so the
    // peer's reads end inside the header and inside the body.
    for (size_t i = 0; i + 1 < stream.size(); ++i) {
        ASSERT_TRUE(c.Write(stream.substr(i, 1)));
        if (i + 1 == KAVRO_HEADER_LEN + first.DataLen) {
            TKavroHeader got;
            ASSERT_TRUE(peer.Expect(got));
            EXPECT_EQ(got, first);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The second packet lacks its last header octet: nothing yet.
    EXPECT_TRUE(peer.ExpectNothing(100));
    ASSERT_TRUE(c.Write(stream.substr(stream.size() - 1)));
    TKavroHeader got;
    ASSERT_TRUE(peer.ExpectPacket(4, 0x0006, &got));
    EXPECT_EQ(got, second);
    EXPECT_EQ(peer.Received(), (std::vector<TKavroHeader>{first, second}));
}

TEST(KavroPeer, ExpectPacketAndExpectNothingNameWhatCame) {
    TKavroPeer peer;
    ASSERT_TRUE(peer.Valid());
    EXPECT_NONFATAL_FAILURE(peer.ExpectPacket(1, 1, nullptr, 50), "no connection came within 50 ms");

    TClient c;
    ASSERT_TRUE(c.ConnectTo(peer));
    ASSERT_TRUE(c.Write(PackPacket(Packet(5, 3, 0x000A, 42, "xyz"))));
    EXPECT_NONFATAL_FAILURE(peer.ExpectNothing(200), "got the packet (BexType 0x0003, BexSub 0x000A, ReqID 42");
    // ExpectNothing leaves the packet for the next Expect.
    TKavroHeader got;
    EXPECT_NONFATAL_FAILURE(peer.ExpectPacket(3, 0x000B, &got),
                            "expected the packet (BexType 0x0003, BexSub 0x000B), got the packet (BexType "
                            "0x0003, BexSub 0x000A, ReqID 42, Seq 5, DataLen 3)");
    EXPECT_EQ(got, Packet(5, 3, 0x000A, 42, "xyz"));
    EXPECT_NONFATAL_FAILURE(peer.ExpectPacket(3, 0x000B, nullptr, 50), "nothing came within 50 ms");

    c.Sock->Close();
    EXPECT_NONFATAL_FAILURE(peer.ExpectPacket(3, 0x000B), "the connection ended");
}

TEST(KavroPeer, SendNumbersPacketsFromZeroAndSetsTheirLength) {
    TKavroPeer peer;
    ASSERT_TRUE(peer.Valid());
    TClient c;
    ASSERT_TRUE(c.ConnectTo(peer));
    ASSERT_TRUE(peer.WaitConnected());

    const std::string big = Pattern(300000);  // more than the socket buffers hold
    EXPECT_TRUE(peer.Send(1, 0x0003, 9, "hello"));
    EXPECT_TRUE(peer.Send(2, 0x0002, 0, ""));
    EXPECT_TRUE(peer.Send(7, 0x0101, 0xDEADBEEF, big));
    const size_t total = 3 * KAVRO_HEADER_LEN + 5 + big.size();
    ASSERT_TRUE(RunUntil([&] { return c.Data.size() >= total; }));
    EXPECT_EQ(c.Data.size(), total);
    EXPECT_EQ(c.Packets(), (std::vector<TKavroHeader>{
                               Packet(0, 1, 0x0003, 9, "hello"),
                               Packet(1, 2, 0x0002, 0, ""),
                               Packet(2, 7, 0x0101, 0xDEADBEEF, big),
                           }));
}

TEST(KavroPeer, SendRawArrivesUnchanged) {
    TKavroPeer peer;
    ASSERT_TRUE(peer.Valid());
    TClient c;
    ASSERT_TRUE(c.ConnectTo(peer));
    ASSERT_TRUE(peer.WaitConnected());

    // A header with a wrong marker and a huge DataLen, then garbage.
    TKavroHeader wrong = Packet(3, 1, 2, 3, "");
    wrong.KavroID = 0x00;
    wrong.DataLen = 0xFFFFFFF0;
    const std::string bytes = PackPacket(wrong) + std::string("\0\xFF\x23garbage", 10);
    EXPECT_TRUE(peer.SendRaw(bytes));
    // Only the start of a header.
    EXPECT_TRUE(peer.SendRaw(bytes.substr(0, 5)));
    ASSERT_TRUE(RunUntil([&] { return c.Data.size() >= bytes.size() + 5; }));
    EXPECT_EQ(c.Data, bytes + bytes.substr(0, 5));
}

TEST(KavroPeer, SendInPiecesArrivesPieceByPiece) {
    TKavroPeer peer;
    ASSERT_TRUE(peer.Valid());
    TClient c;
    ASSERT_TRUE(c.ConnectTo(peer));
    ASSERT_TRUE(peer.WaitConnected());

    const std::string bytes = PackPacket(Packet(0, 3, 4, 5, "split across reads"));
    constexpr size_t kPiece = 5;
    EXPECT_TRUE(peer.SendInPieces(bytes, kPiece));
    ASSERT_TRUE(RunUntil([&] { return c.Data.size() >= bytes.size(); }));
    EXPECT_EQ(c.Data, bytes);
    // Every read ends where a piece ends, and the pieces did not all come
    // in one read.
    EXPECT_GT(c.Reads.size(), 1u);
    size_t end = 0;
    for (const size_t n : c.Reads) {
        end += n;
        EXPECT_TRUE(end % kPiece == 0 || end == bytes.size()) << "a read ended at octet " << end;
    }
}

TEST(KavroPeer, CloseEndsTheStreamAfterWhatWasSent) {
    TKavroPeer peer;
    ASSERT_TRUE(peer.Valid());
    TClient c;
    ASSERT_TRUE(c.ConnectTo(peer));
    ASSERT_TRUE(peer.WaitConnected());

    EXPECT_TRUE(peer.Send(1, 2, 3, "last words"));
    peer.Close();
    ASSERT_TRUE(RunUntil([&] { return c.Closed != -1; }));
    EXPECT_EQ(c.Closed, 0) << sys::NetErrorText(c.Closed);
    EXPECT_EQ(c.Packets(), (std::vector<TKavroHeader>{Packet(0, 1, 2, 3, "last words")}));

    // Sending after Close is a mistake of the test.
    EXPECT_NONFATAL_FAILURE(peer.Send(1, 2, 3, ""), "the peer already closed the current connection");
}

TEST(KavroPeer, RecordsWhatTheClientSendsAfterClose) {
    TKavroPeer peer;
    ASSERT_TRUE(peer.Valid());
    TClient c;
    ASSERT_TRUE(c.ConnectTo(peer));
    ASSERT_TRUE(peer.WaitConnected());
    peer.Close();
    // The client writes before its loop has seen the end of the stream.
    ASSERT_TRUE(c.Write(PackPacket(Packet(0, 1, 0x0004, 0, "bye"))));
    EXPECT_TRUE(peer.ExpectPacket(1, 0x0004));
}

TEST(KavroPeer, ResetIsSeenAsConnectionReset) {
    TKavroPeer peer;
    ASSERT_TRUE(peer.Valid());
    TClient c;
    ASSERT_TRUE(c.ConnectTo(peer));
    ASSERT_TRUE(peer.WaitConnected());
    ASSERT_TRUE(c.Write(PackPacket(Packet(0, 1, 1, 0, ""))));
    ASSERT_TRUE(peer.ExpectPacket(1, 1));

    peer.Reset();
    ASSERT_TRUE(RunUntil([&] { return c.Closed != -1; }));
    EXPECT_EQ(c.Closed, sys::NET_ECONNRESET) << sys::NetErrorText(c.Closed);
    // The connection is over on the peer's side as well.
    EXPECT_NONFATAL_FAILURE(peer.ExpectPacket(1, 1), "the connection ended");
    EXPECT_EQ(peer.Received().size(), 1u);
}

TEST(KavroPeer, ClientCloseEndsTheConnectionAfterItsLastPacket) {
    TKavroPeer peer;
    ASSERT_TRUE(peer.Valid());
    TClient c;
    ASSERT_TRUE(c.ConnectTo(peer));
    ASSERT_TRUE(peer.WaitConnected());

    ASSERT_TRUE(c.Write(PackPacket(Packet(0, 2, 2, 0, "final"))));
    c.Sock->ShutdownSend();
    ASSERT_TRUE(peer.WaitClientClosed());
    TKavroHeader h;
    ASSERT_TRUE(peer.Expect(h));
    EXPECT_EQ(h, Packet(0, 2, 2, 0, "final"));
    EXPECT_NONFATAL_FAILURE(peer.ExpectPacket(2, 2), "the connection ended");
}

TEST(KavroPeer, ReconnectMakesANewCurrentConnection) {
    TKavroPeer peer;
    ASSERT_TRUE(peer.Valid());
    TClient first;
    ASSERT_TRUE(first.ConnectTo(peer));
    ASSERT_TRUE(peer.WaitConnected());
    EXPECT_TRUE(peer.Send(1, 1, 0, "one"));
    ASSERT_TRUE(first.Write(PackPacket(Packet(0, 1, 0x0010, 0, "on the first"))));
    ASSERT_TRUE(RunUntil([&] { return peer.Received().size() == 1; }));

    TClient second;
    ASSERT_TRUE(second.ConnectTo(peer));
    ASSERT_TRUE(peer.WaitConnected());
    EXPECT_EQ(peer.Connections(), 2);
    // The peer ends the earlier connection.
    ASSERT_TRUE(RunUntil([&] { return first.Closed != -1; }));
    EXPECT_EQ(first.Closed, 0) << sys::NetErrorText(first.Closed);

    // Expect and Received follow the new connection; the packet left on
    // the first one is not offered.
    ASSERT_TRUE(second.Write(PackPacket(Packet(0, 1, 0x0020, 0, "on the second"))));
    EXPECT_TRUE(peer.ExpectPacket(1, 0x0020));
    EXPECT_EQ(peer.Received(), (std::vector<TKavroHeader>{Packet(0, 1, 0x0020, 0, "on the second")}));
    EXPECT_EQ(peer.Received(0), (std::vector<TKavroHeader>{Packet(0, 1, 0x0010, 0, "on the first")}));
    EXPECT_TRUE(peer.Received(2).empty());

    // Sequence numbers start again on the new connection.
    EXPECT_TRUE(peer.Send(1, 2, 0, "two"));
    ASSERT_TRUE(RunUntil([&] { return second.Packets().size() == 1; }));
    EXPECT_EQ(second.Packets()[0], Packet(0, 1, 2, 0, "two"));
}

TEST(KavroPeer, WaitsGiveUpAtTheirLimit) {
    TKavroPeer peer;
    ASSERT_TRUE(peer.Valid());
    TKavroHeader h;
    EXPECT_FALSE(peer.WaitConnected(100));
    EXPECT_FALSE(peer.Expect(h, 100));
    EXPECT_TRUE(peer.ExpectNothing(50));
    EXPECT_FALSE(peer.WaitClientClosed(100));
    EXPECT_EQ(peer.Connections(), 0);
    EXPECT_TRUE(peer.Received().empty());

    TClient c;
    ASSERT_TRUE(c.ConnectTo(peer));
    EXPECT_TRUE(peer.WaitConnected());
    // That connection was reported; no new one came since.
    EXPECT_FALSE(peer.WaitConnected(100));
    EXPECT_FALSE(peer.Expect(h, 100));
    EXPECT_FALSE(peer.WaitClientClosed(100));
}

TEST(KavroPeer, DestructionClosesAConnectedClient) {
    auto peer = std::make_unique<TKavroPeer>();
    ASSERT_TRUE(peer->Valid());
    TClient c;
    ASSERT_TRUE(c.ConnectTo(*peer));
    ASSERT_TRUE(peer->WaitConnected());
    ASSERT_TRUE(c.Write(PackPacket(Packet(0, 1, 1, 0, "unread"))));
    peer.reset();
    ASSERT_TRUE(RunUntil([&] { return c.Closed != -1; }));
}

}  // namespace
}  // namespace kavro::test
