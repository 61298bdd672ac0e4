// UTF-8 <-> UTF-16 conversion with repair of malformed input.
#include <gtest/gtest.h>

#include "core/wire/utf.h"
#include "tests/test_util.h"

namespace kavro {
namespace {

using test::Hex;

struct DecodeCase {
    const char* name;
    std::string utf8;  // hex
    std::u16string utf16;
};

// Named, not dumped octet by octet (the strings' spare room is uninitialised).
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Utf8Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decode, Decodes) {
    const std::string utf8 = Hex(GetParam().utf8);
    EXPECT_EQ(Utf8ToUtf16(utf8), GetParam().utf16);
    // Into a reused string, whatever it held before.
    for (std::u16string reused : {std::u16string(), std::u16string(40, u'x')}) {
        AssignUtf8(reused, utf8);
        EXPECT_EQ(reused, GetParam().utf16);
    }
    // The one-pass check agrees with the round trip: well-formed input is
    // exactly what comes back unchanged.
    const bool wellFormed = Utf16ToUtf8(GetParam().utf16) == utf8;
    EXPECT_EQ(Utf16LengthOfValidUtf8(utf8), wellFormed ? GetParam().utf16.size() : kIllFormedUtf8);
    std::u16string out(utf8.size(), u'\0');
    const size_t units = DecodeValidUtf8(utf8, out.data());
    EXPECT_EQ(units, wellFormed ? GetParam().utf16.size() : kIllFormedUtf8);
    if (wellFormed) {
        EXPECT_EQ(out.substr(0, units), GetParam().utf16);
    }
}

// Ill-formed cases follow the Unicode standard's "maximal subpart" practice
// (one U+FFFD per maximal ill-formed subsequence).
INSTANTIATE_TEST_SUITE_P(Cases, Utf8Decode,
                         ::testing::Values(DecodeCase{"empty", "", u""},
                                           DecodeCase{"ascii_with_nul", "61 00 62", std::u16string(u"a\0b", 3)},
                                           DecodeCase{"two_octets", "C3 A4", u"\u00E4"},
                                           DecodeCase{"three_octets", "E2 82 AC", u"\u20AC"},
                                           DecodeCase{"four_octets_to_surrogate_pair", "F0 9F 98 80", u"\U0001F600"},
                                           DecodeCase{"highest_code_point", "F4 8F BF BF", u"\U0010FFFF"},
                                           DecodeCase{"stray_continuation", "61 80 62", u"a\uFFFDb"},
                                           DecodeCase{"two_stray_continuations", "80 BF", u"\uFFFD\uFFFD"},
                                           DecodeCase{"overlong_two_octets", "C0 AF", u"\uFFFD\uFFFD"},
                                           DecodeCase{"overlong_three_octets", "E0 80 AF", u"\uFFFD\uFFFD\uFFFD"},
                                           DecodeCase{"encoded_surrogate", "ED A0 80", u"\uFFFD\uFFFD\uFFFD"},
                                           DecodeCase{"above_10FFFF", "F4 90 80 80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                                           DecodeCase{"invalid_lead_F5", "F5 80", u"\uFFFD\uFFFD"},
                                           DecodeCase{"truncated_three_octet_then_ascii", "E2 82 41",
                                                      u"\uFFFD"
                                                      u"A"},
                                           DecodeCase{"truncated_four_octet_at_end", "F0 9F 98", u"\uFFFD"},
                                           DecodeCase{"lead_followed_by_lead", "C3 C3 A4", u"\uFFFD\u00E4"},
                                           DecodeCase{"FF_octet", "FF", u"\uFFFD"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Utf16Encode, WellFormedAndUnpairedSurrogates) {
    EXPECT_EQ(Utf16ToUtf8(u"a\u00E4\u20AC\U0001F600"), Hex("61 C3A4 E282AC F09F9880"));
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), Hex("EF BF BD"));
    EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t(0xDC00), u'x'}), Hex("EF BF BD 78"));
    EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}),
              Hex("EF BF BD F0 9F 98 80"));
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\0')), std::string(1, '\0'));
}

// UTF-8 of well-formed UTF-16, one code point at a time: the reference the
// block-wise encoder must match.
std::string ReferenceUtf8(std::u16string_view S) {
    std::string out;
    for (size_t i = 0; i < S.size(); ++i) {
        uint32_t c = S[i];
        if (c >= 0xD800 && c <= 0xDBFF) c = 0x10000 + ((c - 0xD800) << 10) + (S[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The encoder takes ASCII in blocks of 16 and 8 units and may take a short
// tail as the last 8 units once more: every length around those edges, all
// ASCII and with one wider code point at every position.
TEST(Utf16Encode, BlocksAndTailsAtEveryLengthAndPosition) {
    const std::u16string wide[] = {u"\u00E9", u"\u20AC", u"\U0001F600", u"\u007F"};
    for (size_t len = 0; len <= 40; ++len) {
        std::u16string ascii(len, u'a');
        for (size_t i = 0; i < len; ++i) ascii[i] = static_cast<char16_t>(u'!' + (i * 7) % 90);
        ASSERT_EQ(Utf16ToUtf8(ascii), ReferenceUtf8(ascii)) << len;
        for (const std::u16string& w : wide)
            for (size_t at = 0; at <= len; ++at) {
                const std::u16string s = ascii.substr(0, at) + w + ascii.substr(at);
                ASSERT_EQ(Utf16ToUtf8(s), ReferenceUtf8(s)) << len << " " << at;
            }
    }
}

TEST(Utf, RoundTripAndLength) {
    const std::u16string samples[] = {u"", u"plain", u"Grüße, мир, 世界", u"\U0001F600\U0010FFFF", u"\uFFFF\uE000",
                                      // ASCII runs taken in blocks, ending at and around a block's edge
                                      u"sixteen octets!!", u"fifteen octets!\u00E4 then thirty-two more octets of text",
                                      u"sixteen octets!!\u20AC",
                                      u"seventeen octets!\U0001F600 and then some more plain text"};
    for (const auto& s : samples) {
        const std::string u8 = Utf16ToUtf8(s);
        EXPECT_EQ(Utf8Length(s), u8.size());
        EXPECT_EQ(Utf8ToUtf16(u8), s);
    }
    EXPECT_EQ(Utf8Length(std::u16string(1, char16_t(0xD800))), 3u);
}

TEST(Utf, EveryBmpCodePointRoundTrips) {
    for (uint32_t c = 0; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::u16string s(1, static_cast<char16_t>(c));
        ASSERT_EQ(Utf8ToUtf16(Utf16ToUtf8(s)), s) << c;
    }
}

}  // namespace
}  // namespace kavro
