// The receive buffer: packets cut in order whatever the split, oversized
// headers refused, memory given back when idle.
#include <gtest/gtest.h>

#include <vector>

#include "core/engine/packet_buffer.h"
#include "core/wire/u_im_utils.h"
#include "tests/test_util.h"
#include "tests/support/packets.h"

namespace kavro {
namespace {

std::string Packet(uint32_t seq, uint16_t type, uint16_t sub, const std::string& body) {
    return test::RawPacket(type, sub, 0, body, seq);
}

// Feeds Stream in pieces of Piece octets and collects what comes out.
std::vector<TKavroHeader> Cut(const std::string& stream, size_t piece) {
    TPacketBuffer b;
    std::vector<TKavroHeader> out;
    for (size_t at = 0; at < stream.size(); at += piece) {
        b.Append(std::string_view(stream).substr(at, piece));
        TKavroPacketView v;
        while (b.Next(v)) {
            out.push_back({v.KavroID, v.Seq, v.BexType, v.BexSub, v.ReqID, v.DataLen, std::string(v.Data)});
        }
        b.Trim();
    }
    return out;
}

TEST(PacketBuffer, SameDispatchesWhateverTheSplit) {
    std::string stream;
    for (uint32_t i = 0; i < 50; ++i)
        stream += Packet(i, 4, 7, std::string(i * 7 % 300, static_cast<char>('a' + i % 26)));
    stream += Packet(99, 1, 6, "");  // an empty body
    const auto whole = Cut(stream, stream.size());
    ASSERT_EQ(whole.size(), 51u);
    EXPECT_EQ(whole[50].Seq, 99u);
    EXPECT_TRUE(whole[50].Data.empty());
    for (size_t piece : {size_t{1}, size_t{2}, size_t{16}, size_t{17}, size_t{18}, size_t{1000}}) {
        EXPECT_EQ(Cut(stream, piece), whole) << piece;
    }
}

TEST(PacketBuffer, IncompleteTailWaits) {
    const std::string a = Packet(1, 1, 2, "abc"), b = Packet(2, 1, 2, "defg"), c = Packet(3, 1, 2, "hijkl");
    TPacketBuffer buf;
    buf.Append(a + b + c.substr(0, 10));
    TKavroPacketView v;
    ASSERT_TRUE(buf.Next(v));
    ASSERT_TRUE(buf.Next(v));
    EXPECT_EQ(v.Data, "defg");
    EXPECT_FALSE(buf.Next(v));
    EXPECT_EQ(buf.Pending(), 10u);
    buf.Append(c.substr(10));
    ASSERT_TRUE(buf.Next(v));
    EXPECT_EQ(v.Data, "hijkl");
    EXPECT_EQ(buf.Pending(), 0u);
}

TEST(PacketBuffer, OversizedHeaderIsRefused) {
    TPacketBuffer buf;
    buf.SetMaxBody(1000);
    buf.Append(Packet(1, 1, 2, std::string(1000, 'x')));  // at the limit: fine
    TKavroPacketView v;
    EXPECT_TRUE(buf.Next(v));
    buf.Append(test::Hex("23 00000002 0004 0007 00000000 000003E9"));  // 1001 announced
    EXPECT_FALSE(buf.Next(v));
    EXPECT_TRUE(buf.Oversized());
    EXPECT_EQ(buf.AnnouncedBody(), 1001u);
    // The default limit is 16 MiB.
    TPacketBuffer def;
    def.Append(test::Hex("23 00000002 0004 0007 00000000 01000001"));
    EXPECT_TRUE(def.Oversized());
}

TEST(PacketBuffer, ClearKeepsTakenViewsAndTrimGivesMemoryBack) {
    TPacketBuffer buf;
    const std::string big = Packet(1, 4, 7, std::string(200000, 'm'));
    buf.Append(big + Packet(2, 4, 7, "next"));
    TKavroPacketView v;
    ASSERT_TRUE(buf.Next(v));
    buf.Clear();  // a handler starting a new login while this packet is dispatched
    EXPECT_EQ(v.Data.size(), 200000u);
    EXPECT_EQ(v.Data[199999], 'm');
    EXPECT_FALSE(buf.Next(v));
    buf.Trim();
    EXPECT_LE(buf.Capacity(), 4096u);
}

// A pass hands out views while pinned: octets arriving meanwhile (nested,
// as when a host pumps messages inside an event), however large, leave the
// views taken before them intact and are cut after them in order.
TEST(PacketBuffer, PinnedViewsSurviveAppend) {
    TPacketBuffer buf;
    const std::string third = Packet(3, 4, 7, "third");
    buf.Append(Packet(1, 4, 7, "first") + Packet(2, 4, 7, "second") + third.substr(0, 20));
    buf.Pin();
    TKavroPacketView a, b, c;
    ASSERT_TRUE(buf.Next(a));
    buf.Pin();  // a nested pass
    buf.Append(third.substr(20) + Packet(4, 4, 7, std::string(100000, 'z')));
    ASSERT_TRUE(buf.Next(b));
    buf.Append(Packet(5, 4, 7, "fifth"));
    buf.Trim();  // does nothing while pinned
    buf.Unpin();
    EXPECT_EQ(a.Data, "first");
    EXPECT_EQ(b.Data, "second");
    ASSERT_TRUE(buf.Next(c));
    EXPECT_EQ(c.Data, "third");
    for (uint32_t seq : {4u, 5u}) {
        ASSERT_TRUE(buf.Next(c));
        EXPECT_EQ(c.Seq, seq);
    }
    EXPECT_EQ(a.Data, "first");
    buf.Unpin();
    EXPECT_FALSE(buf.Next(c));
    buf.Trim();
    EXPECT_LE(buf.Capacity(), 4096u);
}

}  // namespace
}  // namespace kavro
