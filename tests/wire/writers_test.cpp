// Writers and element builders.
#include <gtest/gtest.h>

#include "core/wire/u_im_utils.h"
#include "tests/test_util.h"

namespace kavro {
namespace {

using test::Hex;

// Every writer puts the most significant octet first. -2 is written as its 64-bit two's
// complement, FF..FE.
TEST(Writers, BigEndianLayouts) {
    EXPECT_EQ(PackByte(0xAB), Hex("AB"));
    EXPECT_EQ(PackWord(0x1234), Hex("12 34"));
    EXPECT_EQ(PackDWord(0xDEADBEEF), Hex("DE AD BE EF"));
    EXPECT_EQ(PackQWord(0x0102030405060708ULL), Hex("01 02 03 04 05 06 07 08"));
    EXPECT_EQ(PackQWord(static_cast<uint64_t>(int64_t{-2})), Hex("FF FF FF FF FF FF FF FE"));
    EXPECT_EQ(PackBytes({0, 1, 0xFF}), Hex("00 01 FF"));
}

// Each read takes its width off the front of the view, so the view is empty after 2 + 4 + 8
// octets. Each value is cut to the width of its field before it is compared.
TEST(Writers, EveryReaderReadsWhatItsWriterWrote) {
    for (uint64_t v : {uint64_t{0}, uint64_t{1}, uint64_t{0x7F}, uint64_t{0x80}, uint64_t{0xFFFF}, uint64_t{0x12345678},
                       uint64_t{0xFFFFFFFF}, UINT64_MAX}) {
        std::string b = PackWord(static_cast<uint16_t>(v)) + PackDWord(static_cast<uint32_t>(v)) + PackQWord(v);
        std::string_view d = b;
        EXPECT_EQ(ReadWord(d, 2), static_cast<uint16_t>(v));
        EXPECT_EQ(ReadDWord(d, 4), static_cast<uint32_t>(v));
        EXPECT_EQ(ReadQWord(d, 8), v);
        EXPECT_TRUE(d.empty());
    }
}

// A TLD is a 4-octet type, a 4-octet length and the value. AppendTLD adds to the end of what the
// string already holds and keeps a NUL value octet.
TEST(Builders, MakeTLD) {
    EXPECT_EQ(MakeTLD(3, ""), Hex("00 00 00 03 00 00 00 00"));
    EXPECT_EQ(MakeTLD(0x1001, "ab"), Hex("00 00 10 01 00 00 00 02 61 62"));
    std::string out = "x";
    AppendTLD(out, 1, std::string(1, '\0'));
    EXPECT_EQ(out, "x" + Hex("00000001 00000001 00"));
}

// An STLD has a 2-octet type and a 2-octet length, so 65535 octets is the largest value. A
// 65536-octet value is written as length 0 with no value.
TEST(Builders, MakeSTLDDropsValuesThatDoNotFit) {
    EXPECT_EQ(MakeSTLD(2, "abc"), Hex("00 02 00 03 61 62 63"));
    const std::string max(65535, 'x');
    EXPECT_EQ(MakeSTLD(2, max), Hex("00 02 FF FF") + max);
    EXPECT_EQ(MakeSTLD(2, std::string(65536, 'x')), Hex("00 02 00 00"));
}

}  // namespace
}  // namespace kavro
