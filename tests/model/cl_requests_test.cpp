// The contact-list store, editing side: request bodies and pending records,
// the one-request-at-a-time rule, the server's answers and its own changes,
// authorization flags.
#include <gtest/gtest.h>

#include <functional>

#include "core/wire/u_kavro_codes.h"
#include "tests/model/cl_fixture.h"
#include "tests/test_util.h"

namespace kavro {
namespace {

using namespace cltest;
using test::Hex;

// Fixed 16-octet values. kUuid and kMd5 are stored in the list. kMd5b appears only in requests, so
// a body that carries kMd5b shows that the new picture took the stored one's place.
const TBytes kUuid = Hex("00112233445566778899aabbccddeeff");
const TBytes kMd5 = Hex("0f0e0d0c0b0a09080706050403020100");
const TBytes kMd5b = Hex("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");

// One stored item of every kind, each with the general flag and an unknown
// property, so that the updates show what they carry over.
TBytes StoredList() {
    // Group 10 and transport 30 sit at the root, while contacts 20 and 21 and note 40 sit under
    // group 10. Contact 20's 0x1001 value is the transport ID 30 as four octets, which the
    // update-contact case sends back as PackDWord(30). Carol has only an account name, so her
    // update shows a body without carried-over flags.
    return List({
        Rec(CL_ITEM_GROUP, 10, 0, S(0x0001, "Friends") + S(0x0006) + S(0x7001, "g")),
        Rec(CL_ITEM_CONTACT, 20, 10,
            S(0x0002, "alice") + S(0x0003, "Alice") + S(0x0004, "\x01") + S(0x0005) + S(0x0006) +
                S(0x1001, Hex("0000001e")) + S(0x7002, "c")),
        Rec(CL_ITEM_TRANSPORT, 30, 0,
            S(0x1002, kUuid) + S(0x1003, "bob") + S(0x1004, "Bob") + S(0x0006) + S(0x7003, "t")),
        Rec(CL_ITEM_NOTE, 40, 10,
            S(0x2001, "note") + S(0x2002, "\x01") + S(0x2003, "text") + S(0x2004, Hex("0000000000000064")) +
                S(0x2005, kMd5) + S(0x0006) + S(0x7004, "n")),
        Rec(CL_ITEM_CONTACT, 21, 10, S(0x0002, "carol")),
    });
}

// Each test starts from the five stored items, and rec records what cl sends and raises.
class ClRequests : public ::testing::Test {
protected:
    // The list loads with rec already attached, yet the tests still begin with no sent packets and
    // no item actions recorded, so parsing sends and raises neither.
    ClRequests() { cl.ParseContactList(StoredList()); }

    // Only meaningful between a sent request and its answer; the EXPECT marks the test failed when
    // none or several are pending.
    const TRequestItem& Pending() {
        EXPECT_EQ(cl.Requests().size(), 1u);
        return *cl.Requests().back();
    }

    // Declared before rec: members are built in declaration order, so rec{cl} binds to a store
    // that already exists.
    TKavroCL cl;
    TRecorder rec{cl};
};

// Each request's packet: family, subtype, request ID and body.
TEST_F(ClRequests, Bodies) {
    // sub is the expected BEX subtype. body is the expected packet data: T builds the outer TLDs
    // and S builds the item properties.
    struct Case {
        const char* name;
        std::function<void(TKavroCL&)> call;
        uint16_t sub;
        TBytes body;
    };
    // Adds send T1 item type, T2 parent and T3 properties; deletes send only T1 item ID; updates
    // send T1 item ID, T2 new parent and T3 new values followed by the stored flag and unknown
    // properties. A contact gets 0x1001 only with a nonzero transport. An empty note text is left
    // out on add but sent empty on update. A date of -2 goes as eight two's-complement octets.
    const Case cases[] = {
        {"add group", [](TKavroCL& c) { c.Req_AddGroup(5, u"Work"); }, BEX_CL_ADD_ITEM,
         T(1, PackWord(CL_ITEM_GROUP)) + T(2, PackDWord(5)) + T(3, S(0x0001, "Work"))},
        {"add contact of the Kavro network", [](TKavroCL& c) { c.Req_AddContact(5, 0, u"dave", u"Dave", 2); },
         BEX_CL_ADD_ITEM,
         T(1, PackWord(CL_ITEM_CONTACT)) + T(2, PackDWord(5)) +
             T(3, S(0x0002, "dave") + S(0x0003, "Dave") + S(0x0004, "\x02") + S(0x0005))},
        {"add contact of a transport", [](TKavroCL& c) { c.Req_AddContact(5, 30, u"dave", u"Dave", 2); },
         BEX_CL_ADD_ITEM,
         T(1, PackWord(CL_ITEM_CONTACT)) + T(2, PackDWord(5)) +
             T(3, S(0x0002, "dave") + S(0x0003, "Dave") + S(0x0004, "\x02") + S(0x0005) + S(0x1001, PackDWord(30)))},
        {"add transport", [](TKavroCL& c) { c.Req_AddTransport(0, kUuid, u"acc", u"Gate"); }, BEX_CL_ADD_ITEM,
         T(1, PackWord(CL_ITEM_TRANSPORT)) + T(2, PackDWord(0)) +
             T(3, S(0x1002, kUuid) + S(0x1003, "acc") + S(0x1004, "Gate"))},
        {"add note without text and picture", [](TKavroCL& c) { c.Req_AddNote(5, 1, u"n", u"", -2, {}); },
         BEX_CL_ADD_ITEM,
         T(1, PackWord(CL_ITEM_NOTE)) + T(2, PackDWord(5)) +
             T(3, S(0x2001, "n") + S(0x2002, "\x01") + S(0x2004, Hex("fffffffffffffffe")))},
        {"add note with text and picture", [](TKavroCL& c) { c.Req_AddNote(5, 2, u"n", u"ü", 99, kMd5b); },
         BEX_CL_ADD_ITEM,
         T(1, PackWord(CL_ITEM_NOTE)) + T(2, PackDWord(5)) +
             T(3, S(0x2001, "n") + S(0x2002, "\x02") + S(0x2003, "ü") + S(0x2004, PackQWord(99)) + S(0x2005, kMd5b))},
        {"delete, even an unknown item", [](TKavroCL& c) { c.Req_DelItem(999); }, BEX_CL_DEL_ITEM,
         T(1, PackDWord(999))},
        {"update group keeps its flag and unknown properties", [](TKavroCL& c) { c.Req_UpdGroup(10, 6, u"New"); },
         BEX_CL_UPD_ITEM,
         T(1, PackDWord(10)) + T(2, PackDWord(6)) + T(3, S(0x0001, "New") + S(0x0006) + S(0x7001, "g"))},
        {"update contact", [](TKavroCL& c) { c.Req_UpdContact(20, 6, u"alice2", u"A2", 3); }, BEX_CL_UPD_ITEM,
         T(1, PackDWord(20)) + T(2, PackDWord(6)) +
             T(3, S(0x0002, "alice2") + S(0x0003, "A2") + S(0x0004, "\x03") + S(0x0005) + S(0x0006) +
                      S(0x1001, PackDWord(30)) + S(0x7002, "c"))},
        {"update contact without flags", [](TKavroCL& c) { c.Req_UpdContact(21, 10, u"carol", u"C", 0); },
         BEX_CL_UPD_ITEM,
         T(1, PackDWord(21)) + T(2, PackDWord(10)) + T(3, S(0x0002, "carol") + S(0x0003, "C") + S(0x0004, Hex("00")))},
        {"update transport: stored UUID and account, no general flag",
         [](TKavroCL& c) { c.Req_UpdTransport(30, 6, u"F2"); }, BEX_CL_UPD_ITEM,
         T(1, PackDWord(30)) + T(2, PackDWord(6)) +
             T(3, S(0x1002, kUuid) + S(0x1003, "bob") + S(0x1004, "F2") + S(0x7003, "t"))},
        {"update note with empty text and no picture", [](TKavroCL& c) { c.Req_UpdNote(40, 6, 3, u"n2", u"", -1, {}); },
         BEX_CL_UPD_ITEM,
         T(1, PackDWord(40)) + T(2, PackDWord(6)) +
             T(3, S(0x2001, "n2") + S(0x2002, "\x03") + S(0x2003) + S(0x2004, Hex("ffffffffffffffff")) + S(0x0006) +
                      S(0x7004, "n"))},
        {"update note with a picture", [](TKavroCL& c) { c.Req_UpdNote(40, 6, 3, u"n2", u"t", 1, kMd5b); },
         BEX_CL_UPD_ITEM,
         T(1, PackDWord(40)) + T(2, PackDWord(6)) +
             T(3, S(0x2001, "n2") + S(0x2002, "\x03") + S(0x2003, "t") + S(0x2004, PackQWord(1)) + S(0x0006) +
                      S(0x2005, kMd5b) + S(0x7004, "n"))},
    };
    // Each case gets its own store, so every request is ReqID 1 and none is refused as busy
    // because of an earlier case's pending request.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TKavroCL store;
        store.ParseContactList(StoredList());
        TRecorder r(store);
        c.call(store);
        ASSERT_EQ(r.Sent.size(), 1u);
        EXPECT_EQ(r.Sent[0].BexType, BEX_CL);
        EXPECT_EQ(r.Sent[0].BexSub, c.sub);
        EXPECT_EQ(r.Sent[0].ReqID, 1u);
        // Compared as hex so a mismatch prints readable octets.
        EXPECT_EQ(test::ToHex(r.Sent[0].Data), test::ToHex(c.body));
        // Sending marks the store busy and keeps one record with the same ID and subtype.
        EXPECT_TRUE(store.BusyOper());
        ASSERT_EQ(store.Requests().size(), 1u);
        EXPECT_EQ(store.Requests()[0]->RequestID, 1u);
        EXPECT_EQ(store.Requests()[0]->BexCmd, c.sub);
        // A freshly parsed copy is the reference: the list changes only when the server answers.
        EXPECT_EQ(Items(store), [] {
            TKavroCL fresh;
            fresh.ParseContactList(StoredList());
            return Items(fresh);
        }()) << "a request changes nothing in the list";
    }
}

// A value too long for a property (65535 octets) refuses the request: a
// property sent empty in its place would leave the server's list different
// from the store's. 65535 octets still go.
TEST_F(ClRequests, OverlongValuesRefuseTheRequest) {
    // All characters are ASCII, so fits is exactly 65535 octets in UTF-8 and over is one octet too
    // many.
    const std::u16string fits(65535, u'n');
    const std::u16string over(65536, u'n');
    const std::string overBytes(65536, 'x');
    struct TCase {
        const char* name;
        std::function<TCLRequestResult()> call;
    };
    // The last case uses 21846 euro signs, three UTF-8 octets each, giving 65538 octets: the limit
    // counts encoded octets, not UTF-16 units. The UUID and picture cases pass raw octets.
    const TCase cases[] = {
        {"group name", [&] { return cl.Req_AddGroup(0, over); }},
        {"contact name", [&] { return cl.Req_AddContact(0, 0, u"bob", over, 0); }},
        {"transport UUID", [&] { return cl.Req_AddTransport(0, overBytes, u"a", u"b"); }},
        {"note text", [&] { return cl.Req_AddNote(0, 1, u"n", over, 0, ""); }},
        {"note picture", [&] { return cl.Req_AddNote(0, 1, u"n", u"t", 0, overBytes); }},
        {"account (multi-octet UTF-8)",
         [&] { return cl.Req_AddContact(0, 0, std::u16string(21846, u'\u20AC'), u"", 0); }},
    };
    // A refusal sends nothing, sets no busy mark and keeps no record, so rec.Sent stays empty
    // across all cases.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), CL_REQ_TOO_LONG);
        EXPECT_TRUE(rec.Sent.empty());
        EXPECT_FALSE(cl.BusyOper());
        EXPECT_TRUE(cl.Requests().empty());
    }
    // The first request actually sent, right at the limit.
    EXPECT_EQ(cl.Req_AddGroup(0, fits), CL_REQ_SENT);
    ASSERT_EQ(rec.Sent.size(), 1u);
    // Item type and parent TLDs, the block's TLD header, the property's header.
    EXPECT_EQ(rec.Sent[0].Data.size(), 10u + 12u + 8u + 4u + 65535u);
}

// Every refusal says why, and only a sent request leaves a pending record.
TEST_F(ClRequests, RefusalsSayWhy) {
    // With sending off, both adds and deletes are refused as offline.
    cl.SetSendAllowed(false);
    EXPECT_EQ(cl.Req_AddGroup(0, u"g"), CL_REQ_OFFLINE);
    EXPECT_EQ(cl.Req_DelItem(1), CL_REQ_OFFLINE);
    EXPECT_TRUE(rec.Sent.empty());
    cl.SetSendAllowed(true);
    // 0xDEAD is not in the list, so an update has nothing to start from.
    EXPECT_EQ(cl.Req_UpdGroup(0xDEAD, 0, u"g"), CL_REQ_NO_ITEM);
    // No item has ID 1, yet a delete is still sent; the next request then finds the store busy.
    EXPECT_EQ(cl.Req_DelItem(1), CL_REQ_SENT);
    EXPECT_EQ(cl.Req_AddGroup(0, u"g"), CL_REQ_BUSY);
    EXPECT_EQ(rec.Sent.size(), 1u);
    EXPECT_EQ(cl.Requests().size(), 1u);
}

TEST_F(ClRequests, PendingRecordsHoldTheItemAsItWillBe) {
    // Transport 0 means a contact of the Kavro network, so the record has no 0x1001 flag.
    cl.Req_AddContact(5, 0, u"dave", u"Dave", 2);
    {
        const TKavroItem& p = Pending().KavroItem;
        EXPECT_EQ(p.ItemType, CL_ITEM_CONTACT);
        // Zero because the server assigns the ID only in its answer.
        EXPECT_EQ(p.ItemID, 0u);
        EXPECT_EQ(p.GroupID, 5u);
        TItemData want;
        want.bTLD_0002_ACCOUNT_NAME = true;
        want.sTLD_0002_ACCOUNT_NAME = u"dave";
        want.bTLD_0003_CONTACT_NAME = true;
        want.sTLD_0003_CONTACT_NAME = u"Dave";
        want.bTLD_0004_PRIVACY_TYPE = true;
        want.sTLD_0004_PRIVACY_TYPE = 2;
        want.bTLD_0005_AUTH_FLAG = true;
        EXPECT_EQ(p.ItemData, want);
    }
    // A nonzero result code ends the request without changing the list, which frees the store for
    // the next request.
    cl.SrvReply(1, 1, 0);

    // An update without a picture: the text flag is set even for an empty
    // text; the picture's flag stays as stored while its value is replaced.
    cl.Req_UpdNote(40, 6, 3, u"n2", u"", -1, {});
    {
        const TKavroItem& p = Pending().KavroItem;
        // Starts from the stored note, so its general flag and unknown properties are expected to
        // carry over, with ItemDataLen zero in the record.
        TKavroItem want = *cl.GetItem(40);
        want.GroupID = 6;
        want.ItemDataLen = 0;
        want.ItemData.sTLD_2001_NOTE_NAME = u"n2";
        want.ItemData.sTLD_2002_NOTE_TYPE = 3;
        want.ItemData.sTLD_2003_NOTE_TEXT.clear();
        want.ItemData.sTLD_2004_NOTE_DATE = -1;
        want.ItemData.sTLD_2005_NOTE_MD5.clear();
        EXPECT_EQ(p, want);
    }
    cl.SrvReply(2, 1, 0);

    // A delete's record holds only the ItemID; every other field keeps its default.
    cl.Req_DelItem(20);
    TKavroItem del;
    del.ItemID = 20;
    EXPECT_EQ(Pending().KavroItem, del);
    EXPECT_EQ(Pending().BexCmd, BEX_CL_DEL_ITEM);
}

TEST_F(ClRequests, OneRequestAtATime) {
    cl.Req_AddGroup(0, u"A");
    // Both refused while ReqID 1 is pending; each refusal raises OnBusy once, so rec.Busy reaches
    // 2.
    cl.Req_AddGroup(0, u"B");
    cl.Req_DelItem(10);
    EXPECT_EQ(rec.Sent.size(), 1u);
    EXPECT_EQ(rec.Busy, 2);
    EXPECT_EQ(cl.Requests().size(), 1u);
    // CheckBusy answers true and also raises OnBusy, so rec.Busy becomes 3.
    EXPECT_TRUE(cl.CheckBusy());
    EXPECT_EQ(rec.Busy, 3);

    cl.SrvReply(1, 0, 50);
    EXPECT_FALSE(cl.BusyOper());
    // Once nothing is pending it answers false and raises nothing.
    EXPECT_FALSE(cl.CheckBusy());
    EXPECT_EQ(rec.Busy, 3);

    cl.Req_AddGroup(0, u"B");
    ASSERT_EQ(rec.Sent.size(), 2u);
    EXPECT_EQ(rec.Sent[1].ReqID, 2u);  // the refused ones used no number
}

TEST_F(ClRequests, UpdatesOfMissingOrOtherItemsDoNothing) {
    // Each call names an item of another kind or a missing ID. These refusals come before any busy
    // check: rec.Busy stays 0 and no request number is used, so the next delete gets ReqID 1.
    cl.Req_UpdGroup(20, 0, u"x");            // a contact
    cl.Req_UpdContact(10, 0, u"x", u"", 0);  // a group
    cl.Req_UpdTransport(40, 0, u"x");        // a note
    cl.Req_UpdNote(30, 0, 0, u"x", u"", 0, {});
    cl.Req_UpdContact(999, 0, u"x", u"", 0);
    EXPECT_TRUE(rec.Sent.empty());
    EXPECT_TRUE(cl.Requests().empty());
    EXPECT_FALSE(cl.BusyOper());
    EXPECT_EQ(rec.Busy, 0);
    cl.Req_DelItem(1);
    ASSERT_EQ(rec.Sent.size(), 1u);
    EXPECT_EQ(rec.Sent[0].ReqID, 1u);
}

TEST_F(ClRequests, AddAnswered) {
    cl.Req_AddGroup(10, u"Work");
    // The third argument is the ItemID the server assigned.
    cl.SrvReply(1, 0, 5);
    ASSERT_EQ(cl.GetItemsCount(), 6u);
    // EnumItems advances i, so starting at 5 yields the sixth and last item: the new one is
    // appended.
    uint32_t i = 5;
    TKavroItem* last = nullptr;
    ASSERT_TRUE(cl.EnumItems(i, 0, last));
    EXPECT_EQ(last->ItemID, 5u);
    EXPECT_EQ(last->GroupID, 10u);
    EXPECT_EQ(last->ItemData.sTLD_0001_GROUP_NAME, u"Work");
    EXPECT_EQ(cl.GetItem(5), last);
    ASSERT_EQ(rec.Actions.size(), 1u);
    EXPECT_EQ(rec.Actions[0].ResCode, 0);
    EXPECT_EQ(rec.Actions[0].BexCmd, BEX_CL_ADD_ITEM);
    EXPECT_EQ(rec.Actions[0].Item, last);
    EXPECT_FALSE(rec.Actions[0].IsSrvOper);
    EXPECT_TRUE(cl.Requests().empty());
    EXPECT_FALSE(cl.BusyOper());

    cl.Req_AddGroup(10, u"Refused");
    // A refused add ignores the offered ID 77, adds nothing and reports a null item.
    cl.SrvReply(2, 3, 77);
    EXPECT_EQ(cl.GetItemsCount(), 6u);
    EXPECT_EQ(cl.GetItem(77), nullptr);
    ASSERT_EQ(rec.Actions.size(), 2u);
    EXPECT_EQ(rec.Actions[1].ResCode, 3);
    EXPECT_EQ(rec.Actions[1].Item, nullptr);
    EXPECT_FALSE(cl.BusyOper());
}

TEST_F(ClRequests, DeleteAnswered) {
    const TKavroItem* alice = cl.GetItem(20);
    cl.Req_DelItem(20);
    cl.SrvReply(1, 4, 0);  // refused: the item stays
    ASSERT_EQ(rec.Actions.size(), 1u);
    EXPECT_EQ(rec.Actions[0].ResCode, 4);
    // Even a refused delete reports the item it was about.
    EXPECT_EQ(rec.Actions[0].Item, alice);
    EXPECT_EQ(cl.GetItem(20), alice);

    cl.Req_DelItem(20);
    cl.SrvReply(2, 0, 0);
    ASSERT_EQ(rec.Actions.size(), 2u);
    EXPECT_EQ(rec.Actions[1].BexCmd, BEX_CL_DEL_ITEM);
    EXPECT_TRUE(rec.Actions[1].ItemListed);  // raised while the item still existed
    EXPECT_EQ(cl.GetItem(20), nullptr);
    // Five items less alice leaves four.
    EXPECT_EQ(cl.GetItemsCount(), 4u);

    // An item the list does not hold: no event, but the answer still ends
    // the request.
    cl.Req_DelItem(20);
    cl.SrvReply(3, 0, 0);
    EXPECT_EQ(rec.Actions.size(), 2u);
    EXPECT_TRUE(cl.Requests().empty());
    EXPECT_FALSE(cl.BusyOper());
}

TEST_F(ClRequests, UpdateAnsweredReplacesInPlace) {
    TKavroItem* group = cl.GetItem(10);
    cl.Req_UpdGroup(10, 6, u"Renamed");
    // A refused update changes nothing but still reports the stored group.
    cl.SrvReply(1, 9, 0);  // refused
    EXPECT_EQ(group->ItemData.sTLD_0001_GROUP_NAME, u"Friends");
    ASSERT_EQ(rec.Actions.size(), 1u);
    EXPECT_EQ(rec.Actions[0].ResCode, 9);
    EXPECT_EQ(rec.Actions[0].Item, group);

    std::u16string seen;
    cl.OnItemAction = [&](uint16_t, uint16_t, const TKavroItem* item, bool) {
        seen = item->ItemData.sTLD_0001_GROUP_NAME;
    };
    cl.Req_UpdGroup(10, 6, u"Renamed");
    cl.SrvReply(2, 0, 0);
    EXPECT_EQ(seen, u"Renamed");  // the event comes after the change
    // Same pointer: the stored item is overwritten in place, not replaced by a new one.
    EXPECT_EQ(cl.GetItem(10), group);
    EXPECT_EQ(group->GroupID, 6u);
    EXPECT_EQ(group->ItemData.sTLD_0001_GROUP_NAME, u"Renamed");
    // The general flag and the unknown property come from the stored item, as in the request body.
    EXPECT_TRUE(group->ItemData.bTLD_0006_GEN_FLAG);
    EXPECT_EQ(group->ItemData.User_sTLDs, S(0x7001, "g"));
    EXPECT_FALSE(cl.BusyOper());
}

TEST_F(ClRequests, AnswerToNoPendingRequestIsIgnored) {
    cl.Req_AddGroup(0, u"A");
    // ReqID 7 is not pending: no event fires, and the store stays busy with request 1.
    cl.SrvReply(7, 0, 5);
    EXPECT_TRUE(rec.Actions.empty());
    EXPECT_TRUE(cl.BusyOper());
    EXPECT_EQ(cl.Requests().size(), 1u);
    EXPECT_EQ(cl.GetItemsCount(), 5u);
}

TEST_F(ClRequests, ServerOperations) {
    cl.Req_AddGroup(0, u"pending");
    TKavroItem item;
    item.ItemType = CL_ITEM_NOTE;
    item.ItemID = 10;  // taken by the group: added all the same
    item.ItemData.bTLD_2001_NOTE_NAME = true;
    item.ItemData.sTLD_2001_NOTE_NAME = u"dup";
    cl.SrvOper(CL_OPER_ADD, item);
    EXPECT_EQ(cl.GetItemsCount(), 6u);
    // GetItem gives the first item with an ID, which is still the group.
    EXPECT_EQ(cl.GetItem(10)->ItemType, CL_ITEM_GROUP);
    ASSERT_EQ(rec.Actions.size(), 1u);
    EXPECT_EQ(rec.Actions[0].BexCmd, BEX_CL_ADD_ITEM);
    EXPECT_TRUE(rec.Actions[0].IsSrvOper);
    EXPECT_EQ(rec.Actions[0].Item->ItemData.sTLD_2001_NOTE_NAME, u"dup");

    TKavroItem* transport = cl.GetItem(30);
    // A server update copies the whole item, GroupID and ItemDataLen included, over the stored one
    // without moving it.
    item = *transport;
    item.GroupID = 10;
    item.ItemDataLen = 3;
    item.ItemData.sTLD_1004_TP_FRLY_NAME = u"changed";
    cl.SrvOper(CL_OPER_UPD, item);
    EXPECT_EQ(cl.GetItem(30), transport);
    EXPECT_EQ(*transport, item);
    ASSERT_EQ(rec.Actions.size(), 2u);
    EXPECT_EQ(rec.Actions[1].BexCmd, BEX_CL_UPD_ITEM);
    EXPECT_EQ(rec.Actions[1].Item, transport);

    item.ItemID = 31;  // not in the list
    cl.SrvOper(CL_OPER_UPD, item);
    cl.SrvOper(CL_OPER_DEL, item);
    // Operation codes 0 and 4 are ignored here, as are an update and a delete of a missing ID.
    cl.SrvOper(0, item);
    cl.SrvOper(4, item);
    EXPECT_EQ(rec.Actions.size(), 2u);
    EXPECT_EQ(cl.GetItemsCount(), 6u);

    item.ItemID = 30;
    cl.SrvOper(CL_OPER_DEL, item);
    ASSERT_EQ(rec.Actions.size(), 3u);
    EXPECT_EQ(rec.Actions[2].BexCmd, BEX_CL_DEL_ITEM);
    EXPECT_TRUE(rec.Actions[2].IsSrvOper);
    EXPECT_TRUE(rec.Actions[2].ItemListed);
    EXPECT_EQ(cl.GetItem(30), nullptr);

    // The pending request and the busy mark are the editing side's alone.
    EXPECT_TRUE(cl.BusyOper());
    EXPECT_EQ(cl.Requests().size(), 1u);
}

TEST_F(ClRequests, AuthorizationMessages) {
    // flagBefore is set on alice before each message, flagAfter is her flag afterwards, and raised
    // says whether OnAuthMsg fired.
    struct Case {
        const char* name;
        uint8_t type;
        uint16_t code;
        std::u16string account;
        uint32_t transp;
        bool flagBefore;
        bool flagAfter;
        bool raised;
    };
    // Contact 20 is "alice" of transport 30.
    const Case cases[] = {
        {"granted clears the flag", AUTH_TYPE_REPLY, AUTH_CODE_GRANTED, u"ALICE", 30, true, false, true},
        {"denied leaves it", AUTH_TYPE_REPLY, AUTH_CODE_DENIED, u"alice", 30, true, true, true},
        {"revocation sets it", AUTH_TYPE_REVOKE, 0, u"alice", 30, false, true, true},
        {"reply for another network is dropped", AUTH_TYPE_REPLY, AUTH_CODE_GRANTED, u"alice", 0, true, true, false},
        {"revocation for a stranger is dropped", AUTH_TYPE_REVOKE, 0, u"mallory", 30, false, false, false},
        {"request from a stranger is raised", AUTH_TYPE_REQUEST, 0, u"mallory", 0, true, true, true},
        {"request from a contact changes nothing", AUTH_TYPE_REQUEST, AUTH_CODE_GRANTED, u"alice", 30, true, true,
         true},
        {"unknown kind is raised", 9, AUTH_CODE_GRANTED, u"alice", 30, true, true, true},
    };
    // All cases share the fixture's store, so alice's flag and the recorded messages are reset
    // each time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TKavroItem* alice = cl.GetItem(20);
        alice->ItemData.bTLD_0005_AUTH_FLAG = c.flagBefore;
        rec.Auth.clear();
        TKavroAuthMsg msg;
        msg.AuthType = c.type;
        msg.Code = c.code;
        // "ALICE" still matches alice: account names compare without regard to case, but the
        // transport ID must match too.
        msg.Account = c.account;
        msg.TranspID = c.transp;
        msg.Text = u"why";
        cl.AuthMsg(msg);
        EXPECT_EQ(alice->ItemData.bTLD_0005_AUTH_FLAG, c.flagAfter);
        ASSERT_EQ(rec.Auth.size(), c.raised ? 1u : 0u);
        if (c.raised) {
            // The raised message is the one passed in, text included.
            EXPECT_EQ(rec.Auth[0], msg);
        }
    }
    // Authorization messages never send a packet or raise an item action.
    EXPECT_TRUE(rec.Sent.empty());
    EXPECT_TRUE(rec.Actions.empty());
}

}  // namespace
}  // namespace kavro
