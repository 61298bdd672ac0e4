// The 17-octet packet header: building and cutting packets.
#include <gtest/gtest.h>

#include "core/wire/u_im_utils.h"
#include "tests/test_util.h"

namespace kavro {
namespace {

using test::Hex;

// Tests PackPacket and ParseHeader, which write and read the 17-octet header: a one-octet marker,
// then sequence, family, subtype, request id and data length, all big-endian, followed by the
// body. ParseHeader fills either a TKavroHeader holding its own body or a TKavroPacketView whose
// Data points into the input. It returns false until both the header and the whole declared body
// are present.
TEST(PackPacket, HeaderFieldsInWireOrder) {
    TKavroHeader h;
    h.KavroID = KAVRO_ID;
    h.Seq = 5;
    h.BexType = 1;
    h.BexSub = 6;
    // Fields left unset come out as zero, so ReqID and DataLen are written as zero.
    EXPECT_EQ(PackPacket(h), Hex("23 00000005 0001 0006 00000000 00000000"));

    h.Seq = 0x01020304;
    h.BexType = 4;
    h.BexSub = 7;
    h.ReqID = 0xA0B0C0D0;
    h.Data = Hex("00000001 00000002 6869");
    // DataLen is set by hand and packed as 0000000A for the ten body octets.
    h.DataLen = static_cast<uint32_t>(h.Data.size());
    EXPECT_EQ(PackPacket(h), Hex("23 01020304 0004 0007 A0B0C0D0 0000000A") + h.Data);
}

TEST(ParseHeader, NeedsWholeHeaderAndBody) {
    const std::string seventeen = Hex("23 00000005 0001 0006 00000000 00000000");
    TKavroHeader h;
    EXPECT_FALSE(ParseHeader(std::string_view(seventeen).substr(0, 16), h));
    ASSERT_TRUE(ParseHeader(seventeen, h));
    EXPECT_EQ(h.Seq, 5u);
    EXPECT_EQ(h.BexType, 1);
    EXPECT_EQ(h.BexSub, 6);
    EXPECT_TRUE(h.Data.empty());

    const std::string nineOfTen = Hex("23 00000001 0004 0007 00000000 0000000A") + std::string(9, 'x');
    // DataLen 10 with nine body octets is incomplete; one more octet completes the packet.
    EXPECT_FALSE(ParseHeader(nineOfTen, h));
    EXPECT_TRUE(ParseHeader(nineOfTen + "y", h));
    EXPECT_EQ(h.Data, std::string(9, 'x') + "y");
}

TEST(ParseHeader, MarkerIsNotCheckedAndTrailingOctetsStayOut) {
    TKavroHeader sent;
    sent.KavroID = 0x42;
    sent.Seq = 0xFFFFFFFF;
    sent.BexType = 0xFFFF;
    sent.BexSub = 0x8001;
    sent.ReqID = 77;
    sent.Data = "payload";
    sent.DataLen = 7;
    // Extreme field values and a non-standard marker must round-trip, and the text after the body
    // must stay out of Data.
    const std::string stream = PackPacket(sent) + "next packet";
    TKavroHeader got;
    ASSERT_TRUE(ParseHeader(stream, got));
    EXPECT_EQ(got, sent);

    TKavroPacketView view;
    ASSERT_TRUE(ParseHeader(stream, view));
    EXPECT_EQ(view.Data, "payload");
    EXPECT_EQ(view.Data.data(), stream.data() + KAVRO_HEADER_LEN);  // no copy
}

TEST(ParseHeader, HugeDataLenWaitsForMore) {
    const std::string s = Hex("23 00000001 0001 0002 00000000 FFFFFFFF") + "abc";
    TKavroPacketView v;
    // A DataLen of 0xFFFFFFFF cannot be met by three octets, so parsing reports the packet as
    // incomplete instead of reading past the input.
    EXPECT_FALSE(ParseHeader(s, v));
}

}  // namespace
}  // namespace kavro
