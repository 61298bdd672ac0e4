// The transport catalogue: the block parsed field by field, short and
// hostile blocks, lookups, iteration and the feature queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/u_kavro_tp.h"
#include "core/wire/u_im_utils.h"
#include "tests/test_util.h"

namespace kavro {
namespace {

using test::Hex;

// Two distinct 16-octet UUIDs; Lookups relies on kUuidA's 15-octet prefix matching neither of
// them.
const TBytes kUuidA = Hex("00112233445566778899aabbccddeeff");
const TBytes kUuidB = Hex("ffeeddccbbaa99887766554433221100");

// One sTLD; a flag or a byte value when Value is one octet.
TBytes S(uint16_t Type, const TBytes& Value = std::string(1, '\x01')) { return MakeSTLD(Type, Value); }

// One entry: UUID, length, properties.
TBytes Entry(const TBytes& Uuid, const TBytes& Props) {
    // The length field is always Props.size(), so a length that disagrees with the octets that
    // follow has to be written by hand, as the "properties cut short" case does.
    return Uuid + PackDWord(static_cast<uint32_t>(Props.size())) + Props;
}

// Count is written apart from the entries, so a test can claim more or fewer entries than actually
// follow.
TBytes Block(uint32_t Count, const TBytes& Entries) { return PackDWord(Count) + Entries; }

// The item the parser is expected to produce for an entry without properties: every field at its
// default except the two auth-message flags, which start true; sTLD 0x000B with a zero octet is
// what clears AuthReqMsgsSupport in ReadsEveryProperty.
TTranspItem Defaults(const TBytes& Uuid = {}) {
    TTranspItem item;
    item.UUID = Uuid;
    item.AuthReqMsgsSupport = true;
    item.AuthRevMsgsSupport = true;
    return item;
}

// EnumTranspItems advances i and sets item on each true return; items are copied out so
// comparisons do not depend on how long the catalogue keeps its pointers.
std::vector<TTranspItem> Entries(const TKavroTP& Tp) {
    std::vector<TTranspItem> out;
    int32_t i = 0;
    TTranspItem* item = nullptr;
    while (Tp.EnumTranspItems(i, item)) out.push_back(*item);
    return out;
}

TEST(TpCatalog, ReadsEveryProperty) {
    // One sTLD per field set in want below, plus type 0x7777, which the parser must skip, and a
    // second 0x0002 whose value must replace the first ("echo" becomes "echo2").
    const TBytes props = S(0x0001, "Echo network") + S(0x0002, "echo") + S(0x0003, "Echo id") + S(0x0004, "echo.test") +
                         S(0x0005, PackDWord(5222)) + S(0x0006, PackDWord(1) + PackDWord(2) + PackDWord(3)) +
                         S(0x0007) + S(0x0008, "\x04") + S(0x0009) + S(0x000A, "\x02") + S(0x000B, "\x00") + S(0x0013) +
                         S(0x001B, "\x00") + S(0x001D) + S(0x0080, PackDWord(9)) + S(0x0081, "http://p/s") +
                         S(0x0082, "http://p/a") + S(0x0083, "http://p/c") + S(0x1001) + S(0x1006) + S(0x1018) +
                         S(0x2001) + S(0x200D) + S(0x7777, "unknown, skipped") +
                         S(0x0002, "echo2");  // a repeated property overwrites
    // A fresh catalogue, so the count of 1 checked below comes from this single block.
    TKavroTP tp;
    tp.ParseTransportItems(Block(1, Entry(kUuidA, props)));

    // Starting from Defaults means that any field no sTLD touches is compared against its default
    // value.
    TTranspItem want = Defaults(kUuidA);
    want.TransportFullName = u"Echo network";
    want.TransportShortName = u"echo2";
    want.AccountIDsName = u"Echo id";
    want.DefServerHostIP = u"echo.test";
    want.DefServerPortNum = 5222;
    want.PresStatusesArray = {1, 2, 3};
    want.AdditStPicsSupport = true;
    want.AdditStPicsCount = 4;
    want.AddAccsSupport = true;
    want.UpdAccsSupport = true;  // any non-zero octet is true
    want.NotifMsgsSupport = true;
    want.AuthReqMsgsSupport = false;
    want.OwnMailUrlSupport = true;
    // The number from 0x0080 and the three URLs from 0x0081 to 0x0083, in that order.
    want.PngRc = {9, u"http://p/s", u"http://p/a", u"http://p/c"};
    want.DetsFields.NickNameField = true;
    want.DetsFields.CityField = true;
    want.DetsFields.PositionField = true;
    want.SrchFields.AccountField = true;
    want.SrchFields.OnlineOnlyField = true;
    // ASSERT stops the test here if the entry was not stored, before GetTransport's result is
    // dereferenced.
    ASSERT_EQ(tp.GetTransportItemsCount(), 1);
    EXPECT_EQ(*tp.GetTransport(kUuidA), want);
}

TEST(TpCatalog, ShortAndHostileBlocks) {
    TTranspItem twoStatuses = Defaults(kUuidA);
    // Per the case name, the remaining eight statuses stay zero.
    twoStatuses.PresStatusesArray = {7, 8};
    TTranspItem elevenStatuses = Defaults(kUuidA);
    // Only ten values, because octets past the tenth status are dropped.
    elevenStatuses.PresStatusesArray = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // A count of 3 followed by just two octets still yields one entry, and its UUID is those two
    // octets.
    TTranspItem cutUuid = Defaults(Hex("0011"));
    TTranspItem cutProps = Defaults(kUuidA);
    cutProps.TransportFullName = u"Ec";  // the value is cut where the block ends
    // Eleven 4-octet values, 44 octets in all, one more than the item can hold.
    std::string eleven;
    for (uint32_t v = 1; v <= 11; ++v) eleven += PackDWord(v);

    struct Case {
        const char* name;
        TBytes block;
        std::vector<TTranspItem> want;
    };
    // Each case gives the raw block and the entries expected in enumeration order; an empty want
    // means the catalogue stays empty.
    const Case cases[] = {
        {"empty block", "", {}},
        {"count 0 ignores what follows", Block(0, Entry(kUuidA, "")), {}},
        {"entry without properties: only the two text flags", Block(1, Entry(kUuidA, "")), {Defaults(kUuidA)}},
        {"two entries in order", Block(2, Entry(kUuidA, "") + Entry(kUuidB, "")), {Defaults(kUuidA), Defaults(kUuidB)}},
        {"statuses of 8 octets: two values, eight zeros",
         Block(1, Entry(kUuidA, S(0x0006, PackDWord(7) + PackDWord(8)))),
         {twoStatuses}},
        {"octets past the tenth status are ignored", Block(1, Entry(kUuidA, S(0x0006, eleven))), {elevenStatuses}},
        // The count is not trusted: the block is exhausted after one entry.
        {"count 2 with one entry gives one entry", Block(2, Entry(kUuidA, "")), {Defaults(kUuidA)}},
        {"count far beyond the block", Block(0xFFFFFFFF, Entry(kUuidA, "")), {Defaults(kUuidA)}},
        {"uuid cut short", Block(3, Hex("0011")), {cutUuid}},
        {"properties cut short", Block(1, kUuidA + PackDWord(100) + S(0x0001, "Echo").substr(0, 6)), {cutProps}},
        {"count cut short", Hex("0000"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh catalogue per case, so no case sees entries left over from an earlier one.
        TKavroTP tp;
        tp.ParseTransportItems(c.block);
        EXPECT_EQ(Entries(tp), c.want);
    }
}

TEST(TpCatalog, ParseReplacesTheCatalogueAndKeepsOldPointersOneParseLonger) {
    TKavroTP tp;
    tp.ParseTransportItems(Block(1, Entry(kUuidA, S(0x0001, "A"))));
    // The pointer kept here is read again after the next parse has replaced the catalogue.
    TTranspItem* held = tp.GetTransport(kUuidA);
    ASSERT_NE(held, nullptr);
    // The new block has only kUuidB, so the lookup of kUuidA must fail afterwards.
    tp.ParseTransportItems(Block(1, Entry(kUuidB, "")));
    EXPECT_EQ(tp.GetTransport(kUuidA), nullptr);
    EXPECT_NE(tp.GetTransport(kUuidB), nullptr);
    // A holder of an entry of the replaced catalogue still reads it (the
    // sanitizer build catches a use after free here).
    EXPECT_EQ(held->TransportFullName, u"A");
    // An empty block leaves zero entries, which clears the catalogue.
    tp.ParseTransportItems("");
    EXPECT_EQ(tp.GetTransportItemsCount(), 0);
}

TEST(TpCatalog, Lookups) {
    TKavroTP tp;
    // Three entries, two of them with kUuidA, so lookups show which duplicate wins.
    tp.ParseTransportItems(Block(3, Entry(kUuidA, S(0x0001, "Echo Network")) + Entry(kUuidB, S(0x0001, "Straße")) +
                                        Entry(kUuidA, S(0x0001, "Second A"))));
    EXPECT_EQ(tp.GetTransport(kUuidA)->TransportFullName, u"Echo Network");  // the first of equal UUIDs
    // A UUID is matched over its whole length; a 15-octet prefix finds nothing.
    EXPECT_EQ(tp.GetTransport(kUuidA.substr(0, 15)), nullptr);
    EXPECT_EQ(tp.GetTransport("Echo Network"), nullptr);  // never by name
    // The full name is matched regardless of letter case.
    EXPECT_EQ(tp.GetTransportUUID(u"echo network"), kUuidA);
    // "STRASSE" finds "Straße", so the comparison folds ß to ss, not just ASCII case.
    EXPECT_EQ(tp.GetTransportUUID(u"STRASSE"), kUuidB);
    // A prefix of a name does not match; the result is an empty UUID.
    EXPECT_EQ(tp.GetTransportUUID(u"Echo"), "");

    // GetTransportsList appends to the vector rather than replacing it, so "kept" stays first.
    std::vector<std::u16string> names{u"kept"};
    tp.GetTransportsList(names);
    // The duplicate-UUID entry's name is listed too, in block order.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"kept", u"Echo Network", u"Straße", u"Second A"}));

    int32_t index = 0;
    TTranspItem* item = nullptr;
    std::vector<std::u16string> seen;
    while (tp.EnumTranspItems(index, item)) seen.push_back(item->TransportFullName);
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"Echo Network", u"Straße", u"Second A"}));
    // When enumeration ends, item is null and index equals the entry count, 3.
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(index, 3);
    // A negative index is rejected outright.
    index = -1;
    EXPECT_FALSE(tp.EnumTranspItems(index, item));
}

TEST(TpCatalog, Supports) {
    // Every flag sTLD from 0x0009 to 0x001D set, with the feature numbers
    // they answer; 0x0007 set with a count of 0.
    TBytes props = S(0x0007) + S(0x0008, std::string(1, '\0'));
    // 21 flag types, 0x0009 through 0x001D.
    for (uint16_t t = 0x0009; t <= 0x001D; ++t) props += S(t);
    TKavroTP tp;
    // Entry B sets only the picture flag with a count of 1, so any other feature it reports comes
    // from the defaults.
    tp.ParseTransportItems(Block(2, Entry(kUuidA, props) + Entry(kUuidB, S(0x0007) + S(0x0008, "\x01"))));
    for (int type = 0; type <= 255; ++type) {
        // Feature numbers 2 to 16 and 18 to 23, 15 + 6 = 21 in all, one for each flag set above;
        // every other value from 0 to 255 must answer false.
        const bool feature = (type >= 2 && type <= 16) || (type >= 18 && type <= 23);
        EXPECT_EQ(tp.Supports(kUuidA, static_cast<uint8_t>(type)), feature) << type;
    }
    // The flag alone is not enough: with a count of 0 the feature is reported as unsupported.
    EXPECT_FALSE(tp.Supports(kUuidA, TP_SUPPORT_ADDIT_ST_PICS));  // count 0
    EXPECT_TRUE(tp.Supports(kUuidB, TP_SUPPORT_ADDIT_ST_PICS));
    EXPECT_TRUE(tp.Supports(kUuidB, TP_SUPPORT_AUTH_REQ_MSGS));  // true without its sTLD
    EXPECT_FALSE(tp.Supports(kUuidB, TP_SUPPORT_ADD_ACCS));
    // An unknown UUID answers false, even for a feature that is true by default.
    EXPECT_FALSE(tp.Supports(Hex("00"), TP_SUPPORT_AUTH_REQ_MSGS));  // unknown kind
}

TEST(TpCatalog, BuiltBlockParsesBackToTheSameEntries) {
    // Non-default values in text, number, array, flag and both field sets, including a cleared
    // AuthRevMsgsSupport, so the round trip checks each kind of property.
    TTranspItem full = Defaults(kUuidA);
    full.TransportFullName = u"Echo network";
    full.DefServerPortNum = 7;
    full.PresStatusesArray = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    full.AdditStPicsCount = 3;
    full.MsgAcksSupport = true;
    full.AuthRevMsgsSupport = false;
    full.PngRc.CustomStPicsURLs = u"x";
    full.DetsFields.FaxNumField = true;
    full.SrchFields.ZodiacCodeField = true;
    const std::vector<TTranspItem> items{full, Defaults(kUuidB)};
    TKavroTP tp;
    // BuildTransportItems and ParseTransportItems must agree on the layout, so the parsed entries
    // equal the input in content and order.
    tp.ParseTransportItems(BuildTransportItems(items));
    EXPECT_EQ(Entries(tp), items);
}

}  // namespace
}  // namespace kavro
