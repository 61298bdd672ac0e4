// Transport options blocks.
#include <gtest/gtest.h>

#include "core/wire/u_im_utils.h"
#include "tests/test_util.h"

namespace kavro {
namespace {

using test::Hex;

// SettingsFlags 0x0102, two entries.
const std::string kBlock =
    Hex("0102 0002"
        "0010"                                      // EntryLen 16
        "  0005 01 0000000A 0003 6E6D65 0002 6869"  // id 5, type 1, flags 10, name "nme", value "hi"
        "000F"                                      // EntryLen 15
        "  0006 02 FFFFFFFF 0000 0004 C3A4C3B6");   // id 6, type 2, no name, value "äö"

// kBlock holds the settings flags, a count of 2, then entries each led by their own length. The
// second entry has name length 0, which gives an empty name, and its value octets C3A4 C3B6 are
// read as UTF-8 into u"äö".
TEST(ParseTranspOptions, ReadsEntries) {
    TTranspOptions o;
    ParseTranspOptions(kBlock, o);
    EXPECT_EQ(o.SettingsFlags, 0x0102);
    ASSERT_EQ(o.OptionsArray.size(), 2u);
    EXPECT_EQ(o.OptionsArray[0], (TTranspOption{5, 1, 10, u"nme", u"hi"}));
    EXPECT_EQ(o.OptionsArray[1], (TTranspOption{6, 2, 0xFFFFFFFF, u"", u"äö"}));
}

TEST(ParseTranspOptions, ShortBlocksAndEmptyEntries) {
    TTranspOptions o;
    o.SettingsFlags = 9;
    // A block shorter than its 4-octet header of flags and count leaves the record as it was, so
    // SettingsFlags keeps 9.
    ParseTranspOptions(Hex("0102 00"), o);  // 3 octets: unchanged
    EXPECT_EQ(o.SettingsFlags, 9);
    EXPECT_TRUE(o.OptionsArray.empty());

    TTranspOptions e;
    // The entry of length 0 adds no option. The cut entry of length 3 keeps its id and type, and
    // the flags it lacks stay 0.
    ParseTranspOptions(Hex("0000 0002 0000 0003 0007 01"), e);  // EntryLen 0, then a cut entry
    ASSERT_EQ(e.OptionsArray.size(), 1u);
    EXPECT_EQ(e.OptionsArray[0].OptID, 7);
    EXPECT_EQ(e.OptionsArray[0].OptType, 1);
    EXPECT_EQ(e.OptionsArray[0].OptFlags, 0u);

    TTranspOptions many;  // the count announces more entries than the data holds
    // The parser stops at the end of the data, so a count of 65535 with no entries behind it gives
    // an empty list.
    ParseTranspOptions(Hex("0000 FFFF"), many);
    EXPECT_TRUE(many.OptionsArray.empty());
}

TEST(BuildTranspOptions, WritesNoNamesAndRoundTrips) {
    TTranspOptions o;
    o.SettingsFlags = 0x8001;
    o.OptionsArray = {{5, 1, 10, u"name is never sent", u"hi"}, {6, 2, 0xFFFFFFFF, u"", u""}};
    const TBytes block = BuildTranspOptions(o);
    // EntryLen 000D = 13 = id 2 + type 1 + flags 4 + name length 2 + value length 2 + "hi" 2.
    // Names are always written with length 0, so the round trip matches only after the name is
    // cleared.
    EXPECT_EQ(block, Hex("8001 0002"
                         "000D 0005 01 0000000A 0000 0002 6869"
                         "000B 0006 02 FFFFFFFF 0000 0000"));
    TTranspOptions back;
    ParseTranspOptions(block, back);
    o.OptionsArray[0].OptName.clear();
    EXPECT_EQ(back, o);
}

// Entry 2 is skipped because 65536 units overflow the 2-octet value length. Entry 3 is skipped
// because 11 + 65530 octets overflow the entry length. The count word says 2, and only entries 1
// and 4 come back.
TEST(BuildTranspOptions, CountCoversOnlyWrittenEntries) {
    TTranspOptions o;
    o.OptionsArray = {{1, 0, 0, u"", u"a"},
                      {2, 0, 0, u"", std::u16string(65536, u'x')},  // value too long
                      {3, 0, 0, u"", std::u16string(65530, u'y')},  // entry too long
                      {4, 0, 0, u"", u"d"}};
    const TBytes block = BuildTranspOptions(o);
    std::string_view d = block;
    // Skips the settings flags word, so the next word read is the count.
    ReadWord(d, 2);
    EXPECT_EQ(ReadWord(d, 2), 2);
    TTranspOptions back;
    ParseTranspOptions(block, back);
    ASSERT_EQ(back.OptionsArray.size(), 2u);
    EXPECT_EQ(back.OptionsArray[0].OptID, 1);
    EXPECT_EQ(back.OptionsArray[1].OptID, 4);
}

}  // namespace
}  // namespace kavro
