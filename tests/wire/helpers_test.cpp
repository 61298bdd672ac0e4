// Hex conversion, MD5, word lists and additional-status picture identifiers.
#include <gtest/gtest.h>

#include <vector>

#include "core/wire/u_im_utils.h"
#include "tests/test_util.h"

namespace kavro {
namespace {

using test::Hex;
using test::ToHex;

// Tests small wire helpers. HexToBytes is checked on UTF-16 and narrow input, MD5Raw against known
// digests, and WordInList for membership. AdditStPicOf and AdditStPicNumOf build and recognise a
// fixed-prefix additional-status picture value for numbers 1 to 55.
TEST(HexToBytes, Cases) {
    // An odd digit count gives an empty result rather than a partial one.
    EXPECT_EQ(HexToBytes(u"abc"), "");
    EXPECT_EQ(HexToBytes(u"0aFF"), Hex("0A FF"));
    EXPECT_EQ(HexToBytes(u""), "");
    // Conversion stops at the first pair that is not hexadecimal; the
    // remaining octets are zero.
    EXPECT_EQ(HexToBytes(u"01zz0203"), Hex("01 00 00 00"));
    EXPECT_EQ(HexToBytes(u"1g22"), Hex("00 00"));
    // Two UTF-16 units give one octet, left zero because neither unit is an ASCII hex digit.
    EXPECT_EQ(HexToBytes(std::u16string(u"\uFF10\uFF11")), Hex("00"));  // full-width digits are not hex
    EXPECT_EQ(HexToBytes(std::string_view("DEADbeef")), Hex("DE AD BE EF"));
}

TEST(MD5Raw, Rfc1321Vectors) {
    EXPECT_EQ(ToHex(MD5Raw("")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(ToHex(MD5Raw("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(ToHex(MD5Raw("12345678901234567890123456789012345678901234567890123456789012345678901234567890")),
              "57edf4a22be3c955ac49da2e2107b67a");
    // Zero octets are hashed rather than ending the input, and the digest comes back as 16 raw
    // octets, not hex text.
    EXPECT_EQ(MD5Raw(std::string(3, '\0')).size(), 16u);
}

TEST(WordInList, Membership) {
    const std::vector<uint16_t> list = {1, 0xFFFF, 7};
    EXPECT_TRUE(WordInList(7, list));
    EXPECT_TRUE(WordInList(0xFFFF, list));
    EXPECT_FALSE(WordInList(2, list));
    EXPECT_FALSE(WordInList(0, {}));
}

TEST(AdditStPic, IdentifiersOneToFiftyFive) {
    const std::string prefix = Hex("10 79 00 01 3A E3 47 79 00 34 34 00 00 00 00");
    EXPECT_EQ(AdditStPicNumOf(prefix + Hex("37")), 55);
    EXPECT_EQ(AdditStPicNumOf(prefix + Hex("01")), 1);
    // 0x37 is 55, the top of the range; 0 and 0x38 (56) lie outside it and give 0.
    EXPECT_EQ(AdditStPicNumOf(prefix + Hex("00")), 0);
    EXPECT_EQ(AdditStPicNumOf(prefix + Hex("38")), 0);
    EXPECT_EQ(AdditStPicNumOf(prefix), 0);  // any 15-octet value
    // A 17-octet value is rejected like the 15-octet one, so only exactly 16 octets are accepted.
    EXPECT_EQ(AdditStPicNumOf(prefix + Hex("01 01")), 0);
    std::string wrong = prefix + Hex("05");
    // Changing one prefix octet makes the value unrecognised, so the prefix is compared as a
    // whole.
    wrong[3] = 0;
    EXPECT_EQ(AdditStPicNumOf(wrong), 0);
    // Every valid number survives building and then recognising.
    for (int n = 1; n <= 55; ++n) EXPECT_EQ(AdditStPicNumOf(AdditStPicOf(n)), n);
    EXPECT_EQ(AdditStPicOf(0), "");
    EXPECT_EQ(AdditStPicOf(56), "");
}

}  // namespace
}  // namespace kavro
