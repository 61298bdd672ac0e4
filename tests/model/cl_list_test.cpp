// The contact-list store, list side: the binary form both ways, hashes,
// lookups and iteration.
#include <gtest/gtest.h>

#include <functional>

#include "tests/model/cl_fixture.h"
#include "tests/test_util.h"

namespace kavro {
namespace {

using namespace cltest;
using test::Hex;

const TBytes kUuid = Hex("00112233445566778899aabbccddeeff");
const TBytes kMd5 = Hex("0f0e0d0c0b0a09080706050403020100");

// One item of every kind, each property in the order the store writes them.
TBytes FullList() {
    return List({
        Rec(CL_ITEM_GROUP, 10, 0, S(0x0001, "Friends") + S(0x0006)),
        Rec(CL_ITEM_CONTACT, 20, 10,
            S(0x0002, "alice@example.org") + S(0x0003, "Alice") + S(0x0004, "\x03") + S(0x0005) +
                S(0x1001, Hex("00000007")) + S(0x7777, "xyz")),
        Rec(CL_ITEM_TRANSPORT, 30, 0, S(0x1002, kUuid) + S(0x1003, "bob") + S(0x1004, "Bob's gateway")),
        Rec(CL_ITEM_NOTE, 40, 10,
            S(0x2001, "Привет") + S(0x2002, "\x02") + S(0x2003, "text\nline") + S(0x2004, Hex("fffffffffffffffb")) +
                S(0x2005, kMd5)),
    });
}

// Parsing and then writing the list must reproduce the input octet for octet, so every property in
// FullList is placed in the order the store writes them.
TEST(ClParse, ReadsEveryPropertyAndWritesTheSameBytes) {
    TKavroCL cl;
    const TBytes bin = FullList();
    cl.ParseContactList(bin);
    ASSERT_EQ(cl.GetItemsCount(), 4u);

    const TKavroItem* g = cl.GetItem(10);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->ItemType, CL_ITEM_GROUP);
    EXPECT_TRUE(g->ItemData.bTLD_0001_GROUP_NAME);
    EXPECT_EQ(g->ItemData.sTLD_0001_GROUP_NAME, u"Friends");
    EXPECT_TRUE(g->ItemData.bTLD_0006_GEN_FLAG);
    EXPECT_FALSE(g->ItemData.bTLD_0005_AUTH_FLAG);
    // ItemDataLen is the block length as parsed: S(0x0001, "Friends") takes 2 + 2 + 7 = 11 octets,
    // and the empty flag S(0x0006) takes 4, which makes 15.
    EXPECT_EQ(g->ItemDataLen, 15u);

    const TItemData& c = cl.GetItem(20)->ItemData;
    EXPECT_EQ(cl.GetItem(20)->GroupID, 10u);
    EXPECT_EQ(c.sTLD_0002_ACCOUNT_NAME, u"alice@example.org");
    EXPECT_EQ(c.sTLD_0003_CONTACT_NAME, u"Alice");
    EXPECT_TRUE(c.bTLD_0004_PRIVACY_TYPE);
    // The privacy type is read from its single value octet.
    EXPECT_EQ(c.sTLD_0004_PRIVACY_TYPE, 3);
    EXPECT_TRUE(c.bTLD_0005_AUTH_FLAG);
    EXPECT_TRUE(c.bTLD_1001_TP_ITEM_ID);
    EXPECT_EQ(c.sTLD_1001_TP_ITEM_ID, 7u);
    // An unknown property is kept whole, header included, so it can be written back unchanged.
    EXPECT_EQ(c.User_sTLDs, S(0x7777, "xyz"));

    const TItemData& t = cl.GetItem(30)->ItemData;
    EXPECT_EQ(t.sTLD_1002_TP_UUID, kUuid);
    EXPECT_EQ(t.sTLD_1003_TP_ACC_NAME, u"bob");
    EXPECT_EQ(t.sTLD_1004_TP_FRLY_NAME, u"Bob's gateway");

    const TItemData& n = cl.GetItem(40)->ItemData;
    EXPECT_EQ(n.sTLD_2001_NOTE_NAME, u"Привет");
    EXPECT_EQ(n.sTLD_2002_NOTE_TYPE, 2);
    EXPECT_EQ(n.sTLD_2003_NOTE_TEXT, u"text\nline");
    // The eight octets are read as a signed big-endian number, and fffffffffffffffb is -5 in two's
    // complement.
    EXPECT_EQ(n.sTLD_2004_NOTE_DATE, -5);
    EXPECT_EQ(n.sTLD_2005_NOTE_MD5, kMd5);
    EXPECT_TRUE(n.User_sTLDs.empty());

    // Comparing hex strings makes a failure print readable octets.
    EXPECT_EQ(test::ToHex(cl.GetContactListBin()), test::ToHex(bin));
}

TEST(ClParse, WritesKnownPropertiesInFixedOrderThenUnknownOnesAndUpdatesLengths) {
    TKavroCL cl;
    cl.ParseContactList(List({Rec(
        CL_ITEM_CONTACT, 1, 0,
        S(0x9000, "u1") + S(0x1001, Hex("00000002")) + S(0x0005) + S(0x0002, "a") + S(0x8000) + S(0x0006, "zz"))}));
    // As parsed: 6 ("u1") + 8 (four-octet value) + 4 + 5 ("a") + 4 + 6 ("zz") = 33.
    EXPECT_EQ(cl.GetItem(1)->ItemDataLen, 6u + 8 + 4 + 5 + 4 + 6);
    // Known properties come out in a fixed order (0002, 0005, 0006, 1001), then the unknown ones
    // in the order they arrived; the flag 0x0006 loses its "zz" value.
    const TBytes want =
        List({Rec(CL_ITEM_CONTACT, 1, 0,
                  S(0x0002, "a") + S(0x0005) + S(0x0006) + S(0x1001, Hex("00000002")) + S(0x9000, "u1") + S(0x8000))});
    EXPECT_EQ(test::ToHex(cl.GetContactListBin()), test::ToHex(want));
    // Writing updates ItemDataLen to the rewritten block: 5 + 4 + 4 + 8 + 6 + 4 = 31, two fewer
    // than parsed because the flag's value is dropped.
    EXPECT_EQ(cl.GetItem(1)->ItemDataLen, 5u + 4 + 4 + 8 + 6 + 4);
}

// GetItemTLDs on a prepared item: what each kind of block leaves.
TEST(ClParse, PropertyBlocks) {
    struct Case {
        const char* name;
        TBytes block;
        std::function<void(const TItemData&)> check;
    };
    const Case cases[] = {
        {"a later property of the same type wins", S(0x0001, "first") + S(0x0001, "second"),
         [](const TItemData& d) { EXPECT_EQ(d.sTLD_0001_GROUP_NAME, u"second"); }},
        {"an empty flag in the middle", S(0x0002, "x") + S(0x0005) + S(0x0003, "y"),
         [](const TItemData& d) {
             EXPECT_EQ(d.sTLD_0002_ACCOUNT_NAME, u"x");
             EXPECT_TRUE(d.bTLD_0005_AUTH_FLAG);
             EXPECT_EQ(d.sTLD_0003_CONTACT_NAME, u"y");
             EXPECT_TRUE(d.User_sTLDs.empty());
         }},
        {"a flag sent with a value skips the value", SRaw(0x0006, 3, Hex("000100")) + S(0x0003, "y"),
         [](const TItemData& d) {
             // The length said 3, so the three value octets are skipped and parsing resumes in
             // step at the 0x0003 property.
             EXPECT_TRUE(d.bTLD_0006_GEN_FLAG);
             EXPECT_EQ(d.sTLD_0003_CONTACT_NAME, u"y");
             EXPECT_TRUE(d.User_sTLDs.empty());
         }},
        {"unknown properties kept whole, in order, with empty ones",
         S(0x9999, "ab") + S(0x0001, "g") + S(0x8888) + S(0x0000, "z"),
         [](const TItemData& d) {
             EXPECT_EQ(d.sTLD_0001_GROUP_NAME, u"g");
             // A type-0 property is not a known one, so it lands among the unknowns with the
             // others.
             EXPECT_EQ(test::ToHex(d.User_sTLDs), test::ToHex(S(0x9999, "ab") + S(0x8888) + S(0x0000, "z")));
         }},
        {"an unknown property cut short keeps its real length", SRaw(0x9999, 5, "ab"),
         [](const TItemData& d) { EXPECT_EQ(test::ToHex(d.User_sTLDs), test::ToHex(S(0x9999, "ab"))); }},
        {"a known text cut short keeps what there is", SRaw(0x0001, 9, "abc"),
         [](const TItemData& d) { EXPECT_EQ(d.sTLD_0001_GROUP_NAME, u"abc"); }},
        {"ill-formed UTF-8 becomes U+FFFD",
         S(0x2003,
           "a\xff"
           "b"),
         [](const TItemData& d) { EXPECT_EQ(d.sTLD_2003_NOTE_TEXT, u"a\uFFFDb"); }},
        {"an empty block replaces the unknown properties only",
         {},
         [](const TItemData& d) {
             // Known fields absent from the block keep their earlier values, while the old unknown
             // property 0x7000 is gone.
             EXPECT_EQ(d.sTLD_0001_GROUP_NAME, u"kept");
             EXPECT_TRUE(d.bTLD_0006_GEN_FLAG);
             EXPECT_TRUE(d.User_sTLDs.empty());
         }},
        {"a dangling octet reads as an empty property of type 0", "\x20",
         [](const TItemData& d) { EXPECT_EQ(test::ToHex(d.User_sTLDs), "00000000"); }},
    };
    TKavroCL cl;
    // Each case starts from a fresh item that has a known text, a flag and an unknown property, so
    // the check shows what the block overwrote and what it left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TKavroItem item;
        item.ItemData.bTLD_0001_GROUP_NAME = true;
        item.ItemData.sTLD_0001_GROUP_NAME = u"kept";
        item.ItemData.bTLD_0006_GEN_FLAG = true;
        item.ItemData.User_sTLDs = S(0x7000, "old");
        // In the last case the single octet 0x20 cannot hold a header, yet it still yields one
        // property of type 0 and length 0.
        cl.GetItemTLDs(item, c.block);
        c.check(item.ItemData);
    }
}

// The item count against the data: the data decides where the list ends.
TEST(ClParse, CountAndData) {
    // rec is 14 octets of record header plus a 5-octet block (19 in all); rec2 is a note with an
    // empty block (14 octets).
    const TBytes rec = Rec(CL_ITEM_GROUP, 1, 0, S(0x0001, "g"));
    const TBytes rec2 = Rec(CL_ITEM_NOTE, 2, 0, {});
    struct Case {
        const char* name;
        TBytes data;
        uint32_t items;
    };
    // The list ends at whichever comes first: the stated count or the end of the data.
    const Case cases[] = {
        {"empty data", {}, 0},
        {"fewer than four octets", Hex("0001"), 0},
        {"count 0 ignores the records", PackDWord(0) + rec, 0},
        {"count 1 of two records", PackDWord(1) + rec + rec2, 1},
        {"the largest count stops at the end of the data", PackDWord(0xFFFFFFFF) + rec + rec2, 2},
        {"a truncated last record becomes a zero-filled item", PackDWord(3) + rec + Hex("0002000000"), 2},
        {"a count with no records", PackDWord(0xFFFFFFFF), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TKavroCL cl;
        cl.ParseContactList(c.data);
        EXPECT_EQ(cl.GetItemsCount(), c.items);
    }

    TKavroCL cl;
    // The count is 9, but only one full record and five more octets follow: the type word 0x0002
    // and three octets of ItemID.
    cl.ParseContactList(PackDWord(9) + rec + Hex("0002000000"));
    const TKavroItem* last = nullptr;
    uint32_t i = 1;
    TKavroItem* item = nullptr;
    // Starting the index at 1 picks the item built from the truncated record.
    ASSERT_TRUE(cl.EnumItems(i, 0, item));
    last = item;
    EXPECT_EQ(last->ItemType, CL_ITEM_CONTACT);
    EXPECT_EQ(last->ItemID, 0u);  // three octets are no ItemID

    // A block length beyond the data takes what is left.
    cl.ParseContactList(PackDWord(1) + PackWord(CL_ITEM_GROUP) + PackDWord(5) + PackDWord(0) + PackDWord(1000) +
                        S(0x0001, "short"));
    ASSERT_EQ(cl.GetItemsCount(), 1u);
    // The stored length keeps the claimed 1000, while the properties come from the octets actually
    // present.
    EXPECT_EQ(cl.GetItem(5)->ItemDataLen, 1000u);
    EXPECT_EQ(cl.GetItem(5)->ItemData.sTLD_0001_GROUP_NAME, u"short");
}

TEST(ClParse, ItemWithEmptyBlockHasNothingSet) {
    TKavroCL cl;
    cl.ParseContactList(List({Rec(CL_ITEM_CONTACT, 3, 1, {})}));
    ASSERT_EQ(cl.GetItemsCount(), 1u);
    // An empty block leaves a default TItemData, with no flag set and no text.
    EXPECT_EQ(cl.GetItem(3)->ItemData, TItemData{});
    EXPECT_EQ(cl.GetItem(3)->ItemDataLen, 0u);
}

TEST(ClParse, ReplacingTheListRaisesOnClearItemsOnlyWhenItHeldItems) {
    TKavroCL cl;
    uint32_t seen = 0;
    int cleared = 0;
    // The handler runs before the old items are removed, so the count it sees is the old one.
    cl.OnClearItems = [&](TKavroCL& sender) {
        EXPECT_EQ(&sender, &cl);
        seen = sender.GetItemsCount();  // the old items are still there
        ++cleared;
    };
    // Empty data and a zero count on an empty store clear nothing, so no event is raised.
    cl.ParseContactList({});
    cl.ParseContactList(List({}));
    EXPECT_EQ(cleared, 0);
    cl.ParseContactList(FullList());
    EXPECT_EQ(cleared, 0);
    cl.ParseContactList(List({Rec(CL_ITEM_GROUP, 99, 0, {})}));
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(seen, 4u);
    EXPECT_EQ(cl.GetItemsCount(), 1u);
    EXPECT_EQ(cl.GetItem(10), nullptr);
    // Empty data still clears a store that holds items.
    cl.ParseContactList({});
    EXPECT_EQ(cleared, 2);
    EXPECT_EQ(cl.GetItemsCount(), 0u);
}

// parse(bin(parse(x))) == parse(x), and the second form equals the first.
TEST(ClParse, RoundTrip) {
    // Inputs with edge cases: a zero-length privacy value, a two-octet transport ID, a flag
    // carrying a value, ill-formed UTF-8, a cut-short unknown, repeated IDs followed by trailing
    // octets, and a count above the records present.
    const TBytes inputs[] = {
        FullList(),
        List({}),
        List({Rec(CL_ITEM_CONTACT, 1, 0, S(0x0004) + S(0x0001, "g"))}),  // a one-octet value of length 0
        List({Rec(CL_ITEM_CONTACT, 1, 0, SRaw(0x1001, 2, Hex("0007")) + S(0x0003, "n"))}),
        List({Rec(CL_ITEM_NOTE, 1, 0, SRaw(0x0005, 2, "xx") + S(0x2003, "\xc3\x28\xe2\x82") + SRaw(0x7000, 40, "z"))}),
        List({Rec(7, 1, 1, S(0x0001, "dup")), Rec(7, 1, 2, S(0x0001, "dup"))}) + Hex("00ff00"),
        PackDWord(2) + Rec(CL_ITEM_GROUP, 4, 0, Hex("000100")),
    };
    for (const auto& in : inputs) {
        SCOPED_TRACE(test::ToHex(in));
        TKavroCL first;
        first.ParseContactList(in);
        const TBytes bin = first.GetContactListBin();
        TKavroCL second;
        second.ParseContactList(bin);
        EXPECT_EQ(Items(second), Items(first));
        EXPECT_EQ(test::ToHex(second.GetContactListBin()), test::ToHex(bin));
    }
}

TEST(ClHash, EmptyListIsFourZeroOctets) {
    TKavroCL cl;
    EXPECT_EQ(test::ToHex(cl.GetContactListBin()), "00000000");
    // A store that never parsed anything writes only a zero count, and its MD5 text is the fixed
    // upper-case digest of that form.
    EXPECT_EQ(cl.GetContactListMD5(), "F1D3FF8443297732862DF21DC4E57262");
}

TEST(ClHash, MD5IsUpperCaseHexOfTheBinaryForm) {
    TKavroCL cl;
    cl.ParseContactList(FullList());
    const std::string md5 = cl.GetContactListMD5();
    // Hashing FullList directly is valid because the store writes FullList back unchanged, as
    // ReadsEveryPropertyAndWritesTheSameBytes checks.
    std::string want = test::ToHex(MD5Raw(FullList()));
    for (char& ch : want) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(md5, want);
}

// Only notes whose note type is 2 take part; each one replaces the hash h with MD5(h + its 0x2005
// value), starting from an empty h.
TEST(ClHash, NotesLinksHashChainsTheLinkNotes) {
    const TBytes m1 = Hex("11111111111111111111111111111111");
    const TBytes m2 = Hex("22222222222222222222222222222222");
    auto note = [](uint32_t id, uint8_t type, const TBytes& md5) {
        TBytes block = S(0x2001, "n") + S(0x2002, std::string(1, static_cast<char>(type)));
        if (!md5.empty()) block += S(0x2005, md5);
        return Rec(CL_ITEM_NOTE, id, 0, block);
    };
    TKavroCL cl;
    // A type-1 note and a contact carrying note properties are no link notes, so the result stays
    // empty.
    cl.ParseContactList(List({note(1, 1, m1), Rec(CL_ITEM_CONTACT, 2, 0, S(0x2002, "\x02") + S(0x2005, m2))}));
    EXPECT_TRUE(cl.GetNotesLinksHash().empty());

    cl.ParseContactList(List({note(1, 1, m2), note(2, 2, m1)}));
    EXPECT_EQ(cl.GetNotesLinksHash(), MD5Raw(m1));

    // A link note without an MD5 still advances the chain.
    cl.ParseContactList(List({note(1, 2, m1), note(2, 3, m2), note(3, 2, m2), note(4, 2, {})}));
    // Worked through: m1 gives MD5(m1); the type-3 note is skipped; m2 gives MD5(MD5(m1) + m2);
    // the note without an MD5 hashes the previous hash alone.
    EXPECT_EQ(cl.GetNotesLinksHash(), MD5Raw(MD5Raw(MD5Raw(m1) + m2)));
}

// A list with look-alike names for the lookups.
TBytes LookupList() {
    const TBytes uuid2 = Hex("ffeeddccbbaa99887766554433221100");
    // Names that differ only in case, and two transports with the same name, show that the lookups
    // ignore case and return the first match in list order.
    return List({
        Rec(CL_ITEM_GROUP, 10, 0, S(0x0001, "Friends")),
        Rec(CL_ITEM_GROUP, 11, 0, S(0x0001, "FRIENDS")),
        Rec(CL_ITEM_CONTACT, 19, 10, S(0x0002, "alice") + S(0x1001, Hex("00000007"))),
        Rec(CL_ITEM_CONTACT, 20, 10, S(0x0002, "Alice")),
        Rec(CL_ITEM_CONTACT, 22, 10, S(0x0002, "Ärger")),
        Rec(CL_ITEM_CONTACT, 23, 10, S(0x0002, "Вася")),
        Rec(CL_ITEM_TRANSPORT, 30, 0, S(0x1002, kUuid) + S(0x1003, "bob")),
        Rec(CL_ITEM_TRANSPORT, 31, 0, S(0x1002, uuid2) + S(0x1003, "Bob")),
        Rec(CL_ITEM_NOTE, 40, 0, S(0x2001, "Shopping")),
        Rec(CL_ITEM_NOTE, 41, 0, {}),
    });
}

TEST(ClLookup, ByNameTypeAndExclusion) {
    TKavroCL cl;
    cl.ParseContactList(LookupList());
    const TBytes uuid2 = Hex("ffeeddccbbaa99887766554433221100");
    // Mapping null to 0 works because no item here has ItemID 0.
    auto id = [](const TKavroItem* item) { return item ? item->ItemID : 0u; };
    struct Case {
        const char* name;
        std::function<const TKavroItem*()> find;
        uint32_t want;
    };
    // For groups, transports and notes the last argument is an ItemID to skip; for contacts it is
    // matched against the contact's 0x1001 transport ID, and 0 matches a contact that has none.
    const Case cases[] = {
        {"group, first of two", [&] { return cl.GetGroupItem(u"friends", 0); }, 10},
        {"group, the other one", [&] { return cl.GetGroupItem(u"friends", 10); }, 11},
        {"group, none", [&] { return cl.GetGroupItem(u"friend", 0); }, 0},
        {"contact without transport", [&] { return cl.GetContactItem(u"ALICE", 0); }, 20},
        {"contact of transport 7", [&] { return cl.GetContactItem(u"ALICE", 7); }, 19},
        {"contact of another transport", [&] { return cl.GetContactItem(u"alice", 8); }, 0},
        {"contact, Latin-1 letters", [&] { return cl.GetContactItem(u"äRGER", 0); }, 22},
        {"contact, Cyrillic", [&] { return cl.GetContactItem(u"вАСЯ", 0); }, 23},
        {"contact, a group name is no account", [&] { return cl.GetContactItem(u"Friends", 0); }, 0},
        {"transport, any UUID", [&] { return cl.GetTransportItem({}, u"BOB", 0); }, 30},
        {"transport, any UUID, excluded", [&] { return cl.GetTransportItem({}, u"BOB", 30); }, 31},
        {"transport, by UUID", [&] { return cl.GetTransportItem(uuid2, u"bob", 0); }, 31},
        {"transport, UUID of the excluded one", [&] { return cl.GetTransportItem(kUuid, u"bob", 30); }, 0},
        {"note", [&] { return cl.GetNoteItem(u"SHOPPING", 0); }, 40},
        {"note, excluded", [&] { return cl.GetNoteItem(u"shopping", 40); }, 0},
        {"note, empty name finds the nameless note", [&] { return cl.GetNoteItem(u"", 0); }, 41},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(id(c.find()), c.want);
    }
}

TEST(ClLookup, GetItemFindsTheFirstOfRepeatedIDs) {
    TKavroCL cl;
    // Two items share ItemID 5; the index keeps the one listed first.
    cl.ParseContactList(List({Rec(CL_ITEM_GROUP, 5, 0, {}), Rec(CL_ITEM_NOTE, 5, 0, {}), Rec(CL_ITEM_NOTE, 6, 0, {})}));
    ASSERT_NE(cl.GetItem(5), nullptr);
    EXPECT_EQ(cl.GetItem(5)->ItemType, CL_ITEM_GROUP);
    EXPECT_EQ(cl.GetItem(6)->ItemType, CL_ITEM_NOTE);
    EXPECT_EQ(cl.GetItem(7), nullptr);
    EXPECT_EQ(cl.GetItem(0), nullptr);
}

TEST(ClLookup, EnumItemsAndTypeCounts) {
    TKavroCL cl;
    TKavroItem* item = nullptr;
    uint32_t i = 0;
    EXPECT_FALSE(cl.EnumItems(i, 0, item));

    cl.ParseContactList(LookupList());
    std::vector<uint32_t> seen;
    // EnumItems returns the next item at or after index i whose type matches (0 matches any) and
    // moves i past it.
    for (i = 0; cl.EnumItems(i, CL_ITEM_TRANSPORT, item);) seen.push_back(item->ItemID);
    EXPECT_EQ(seen, (std::vector<uint32_t>{30, 31}));
    // The transports sit at indexes 6 and 7, so i is 8 after the second one, and the final failing
    // call leaves it there.
    EXPECT_EQ(i, 8u);  // past the last transport, untouched by the failing call

    seen.clear();
    for (i = 0; cl.EnumItems(i, 0, item);) seen.push_back(item->ItemID);
    EXPECT_EQ(seen.size(), 10u);

    // At or past the end: false, and both arguments stay.
    TKavroItem* const before = item;
    i = cl.GetItemsCount();
    EXPECT_FALSE(cl.EnumItems(i, 0, item));
    EXPECT_EQ(i, 10u);
    EXPECT_EQ(item, before);
    i = 3;
    // No item has type 9, so the search fails and i keeps its value of 3.
    EXPECT_FALSE(cl.EnumItems(i, 9, item));
    EXPECT_EQ(i, 3u);

    // Type 0 counts every item.
    EXPECT_EQ(cl.GetItemTypeCount(0), 10u);
    EXPECT_EQ(cl.GetItemTypeCount(CL_ITEM_GROUP), 2u);
    EXPECT_EQ(cl.GetItemTypeCount(CL_ITEM_CONTACT), 4u);
    EXPECT_EQ(cl.GetItemTypeCount(5), 0u);
}

}  // namespace
}  // namespace kavro
