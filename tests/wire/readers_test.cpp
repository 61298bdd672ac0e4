// Readers and element walking: the value comes from the front of the whole
// remaining body, Len only decides how much is removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/wire/u_im_utils.h"
#include "tests/test_util.h"

namespace kavro {
namespace {

using test::Hex;

// Tests the body readers and element walkers, which parse from a std::string_view and remove what
// they consume. ReadByte, ReadBool, ReadWord, ReadDWord and ReadQWord take their value big-endian
// from the front of the remaining body and give 0 when the body is shorter than the value. Len
// only sets how many octets are removed, capped at what is left. NextTLD reads a head of
// four-octet type and length and NextSTLD a head of two-octet ones, after which the caller reads
// or skips Len octets; Walk acts as such a caller. ReaderTest runs the parameterised cases through
// ReadBy.
struct ReadCase {
    const char* name;
    std::string body;   // hex
    uint64_t len;       // Len passed to the reader
    uint64_t expected;  // value read
    size_t remaining;   // octets left after the read
};

// GoogleTest prints a parameter it cannot print by dumping its octets,
// padding included; name the case instead.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReaderTest : public ::testing::TestWithParam<ReadCase> {};

// Picks the reader by name prefix; any name matching none of the four falls through to ReadQWord,
// which is how the qword cases are served.
uint64_t ReadBy(const std::string& name, std::string_view& d, uint64_t len) {
    if (name.rfind("byte", 0) == 0) return ReadByte(d, len);
    if (name.rfind("bool", 0) == 0) return ReadBool(d, len);
    if (name.rfind("word", 0) == 0) return ReadWord(d, len);
    if (name.rfind("dword", 0) == 0) return ReadDWord(d, len);
    return ReadQWord(d, len);
}

TEST_P(ReaderTest, ValueAndRemoval) {
    const ReadCase& c = GetParam();
    const std::string body = Hex(c.body);
    std::string_view d = body;
    EXPECT_EQ(ReadBy(c.name, d, c.len), c.expected);
    EXPECT_EQ(d.size(), c.remaining);
}

// The last argument names each generated test after its case, so a failure reads as
// AllReaders/ReaderTest.ValueAndRemoval/word_len_shorter_than_value, where two octets give 0x1234
// but only one is removed, leaving 3.
INSTANTIATE_TEST_SUITE_P(
    AllReaders, ReaderTest,
    ::testing::Values(ReadCase{"byte", "7F 01", 1, 0x7F, 1}, ReadCase{"byte_empty", "", 1, 0, 0},
                      ReadCase{"byte_len_zero_removes_nothing", "7F 01", 0, 0x7F, 2},
                      ReadCase{"bool_nonzero_is_true", "02", 1, 1, 0}, ReadCase{"bool_zero", "00", 1, 0, 0},
                      ReadCase{"word", "12 34 56", 2, 0x1234, 1},
                      ReadCase{"word_short_gives_zero_removes_rest", "12", 2, 0, 0},
                      ReadCase{"word_len_longer_than_value", "12 34 56 78", 3, 0x1234, 1},
                      ReadCase{"word_len_shorter_than_value", "12 34 56 78", 1, 0x1234, 3},
                      ReadCase{"dword", "DE AD BE EF 00", 4, 0xDEADBEEF, 1},
                      ReadCase{"dword_short", "DE AD BE", 4, 0, 0},
                      ReadCase{"dword_len_beyond_body", "DE AD BE EF", 100, 0xDEADBEEF, 0},
                      ReadCase{"qword_high_half_first", "01 02 03 04 05 06 07 08", 8, 0x0102030405060708ULL, 0},
                      ReadCase{"qword_short", "01 02 03 04 05 06 07", 8, 0, 0},
                      ReadCase{"qword_max", "FF FF FF FF FF FF FF FF", 8, UINT64_MAX, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Readers, RawAndUtf8TakeAtMostWhatRemains) {
    const std::string body = "hello world";
    std::string_view d = body;
    EXPECT_EQ(ReadRaw(d, 5), "hello");
    // Asking for 100 octets takes the six that are left and returns them decoded to UTF-16.
    EXPECT_EQ(ReadUtf8(d, 100), u" world");
    EXPECT_TRUE(d.empty());
    // On an empty body both readers give empty strings.
    EXPECT_EQ(ReadRaw(d, 5), "");
    EXPECT_EQ(ReadUtf8(d, 5), u"");
}

TEST(Readers, RawKeepsZeroOctets) {
    const std::string body = Hex("00 01 00 02");
    std::string_view d = body;
    // Zero octets are kept, so the result is not cut at the first one.
    EXPECT_EQ(ReadRaw(d, 4), body);
}

// One walk of a body the way every family handler does it: known types are
// read with their kind's reader, everything else is skipped.
struct Seen {
    uint32_t type;
    uint64_t value;
};

// Types in wordTypes are read as words; types in flagTypes are recorded as 1 without reading or
// removing anything; any other type is skipped by its declared length and recorded as 0.
std::vector<Seen> Walk(std::string_view body, const std::vector<uint32_t>& wordTypes,
                       const std::vector<uint32_t>& flagTypes) {
    std::vector<Seen> seen;
    uint32_t type, len;
    while (NextTLD(body, type, len)) {
        if (std::find(wordTypes.begin(), wordTypes.end(), type) != wordTypes.end()) {
            // ReadWord reads two octets from the front and then removes len octets, which need not
            // be two.
            seen.push_back({type, ReadWord(body, len)});
        } else if (std::find(flagTypes.begin(), flagTypes.end(), type) != flagTypes.end()) {
            seen.push_back({type, 1});
        } else {
            Skip(body, len);
            seen.push_back({type, 0});
        }
    }
    return seen;
}

TEST(TldWalk, SevenOctetBodyEndsAfterOneElement) {
    // Type from 4 octets, then only 3 octets for the length: it reads 0,
    // removes the 3 octets and the walk ends.
    const std::string bytes = Hex("00000001 000000");
    std::string_view body = bytes;
    uint32_t type = 99, len = 99;
    ASSERT_TRUE(NextTLD(body, type, len));
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(body.empty());
    EXPECT_FALSE(NextTLD(body, type, len));
}

TEST(TldWalk, WordDeclaredWithLengthZeroReadsNextHeadAndRemovesNothing) {
    const std::string body =
        Hex("00000001 00000000"         // type 1 (word), length 0
            "00000002 00000002 ABCD");  // type 2 (word), length 2
    // With length 0, ReadWord reads 00 00 from the next element's type but removes nothing, so
    // that head is still parsed whole.
    const auto seen = Walk(body, {1, 2}, {});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].value, 0x0000u);  // first two octets of the next head
    EXPECT_EQ(seen[1].type, 2u);
    EXPECT_EQ(seen[1].value, 0xABCDu);
}

TEST(TldWalk, FlagFollowedByOtherElementsSeesAll) {
    const std::string body =
        Hex("00000007 00000000"         // flag 7
            "00000001 00000002 0102"    // word 1
            "00000063 00000003 AABBCC"  // unknown 0x63
            "00000002 00000002 0304");  // word 2
    // The flag removes nothing, and the unknown element is skipped by its three declared octets,
    // so word 2 is still read from its own head.
    const auto seen = Walk(body, {1, 2}, {7});
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].type, 7u);
    EXPECT_EQ(seen[1].value, 0x0102u);
    EXPECT_EQ(seen[2].type, 0x63u);
    EXPECT_EQ(seen[3].value, 0x0304u);
}

TEST(TldWalk, RepeatedTypeLastWinsAndTruncatedTailEndsWalk) {
    const std::string body =
        Hex("00000001 00000002 0001"
            "00000001 00000002 0002"
            "00000005 00000010 AABB");  // declares 16, holds 2
    const auto seen = Walk(body, {1}, {});
    ASSERT_EQ(seen.size(), 3u);
    // The second type-1 element comes after the first, so a handler that assigns in walk order
    // keeps 0x0002.
    EXPECT_EQ(seen[1].value, 2u);
    // Element 5 declares 16 octets but only 2 follow; Skip removes those 2, and the walk ends with
    // no further element.
    EXPECT_EQ(seen[2].type, 5u);
}

TEST(TldWalk, HugeDeclaredLengthNeverOverruns) {
    // With length 0xFFFFFFFF the value still comes from the two octets present, and removal stops
    // at the end of the body.
    const std::string body = Hex("00000001 FFFFFFFF 0102");
    const auto seen = Walk(body, {1}, {});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].value, 0x0102u);
}

TEST(STldWalk, UsesWordHeads) {
    // Heads are a two-octet type and a two-octet length: 0001 0003 then abc, 0002 0000 with an
    // empty value, and 0003 0001 then FF.
    const std::string body = Hex("0001 0003 616263  0002 0000  0003 0001 FF");
    std::string_view d = body;
    uint16_t type, len;
    std::vector<std::pair<uint16_t, std::string>> seen;
    while (NextSTLD(d, type, len)) seen.emplace_back(type, ReadRaw(d, len));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].second, "abc");
    EXPECT_EQ(seen[1].second, "");
    EXPECT_EQ(seen[2].second, "\xFF");
}

TEST(STldWalk, ThreeOctetTailEndsWalk) {
    const std::string body = Hex("0001 00");
    std::string_view d = body;
    uint16_t type, len;
    ASSERT_TRUE(NextSTLD(d, type, len));
    EXPECT_EQ(type, 1);
    // A type followed by a one-octet length gives length 0 and uses up the tail, so the next call
    // finds nothing.
    EXPECT_EQ(len, 0);
    EXPECT_FALSE(NextSTLD(d, type, len));
}

}  // namespace
}  // namespace kavro
