// The contact-list family of TKavroClient together with its store, against
// the test peer: the list reply, edit requests confirmed, refused and
// answered without a result, the busy mark, changes the server makes on its
// own, inbound authorization messages (live and kept while offline), and
// handlers that end the session or destroy the engine.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "core/wire/utf.h"
#include "tests/engine/engine_fixture.h"

namespace kavro {
namespace {

using enginetest::ExpectRecord;
using enginetest::LocalDate;
using enginetest::RawPacket;
using enginetest::RunUntil;
using enginetest::SameDate;
using enginetest::TEngineFixture;

// One item record of the contact-list binary form.
std::string Item(uint16_t Type, uint32_t ID, uint32_t Group, const std::string& Props) {
    // An item record is its type word, then its ID, its group and the length of its properties,
    // then the properties. The length counts only Props, so an item with no properties ends right
    // after that length.
    return PackWord(Type) + PackDWord(ID) + PackDWord(Group) + PackDWord(static_cast<uint32_t>(Props.size())) + Props;
}

// A list is a count of items followed by the item records back to back. An empty initializer gives
// a list that holds only a count of zero, which is how the second list of twoLists is built.
std::string ListOf(std::initializer_list<std::string> Items) {
    std::string out = PackDWord(static_cast<uint32_t>(Items.size()));
    for (const std::string& i : Items) out += i;
    return out;
}

// Item properties are built with MakeSTLD, while the elements of a packet body are built with
// MakeTLD.
std::string Prop(uint16_t Type, const std::string& Value) { return MakeSTLD(Type, Value); }

// Group 1; contacts bob (10, authorization outstanding) and carol (11) of
// the Kavro network; transport 20 and its contact bob (12).
const std::string kList = ListOf({
    Item(CL_ITEM_GROUP, 1, 0, Prop(sTLD_0001_GROUP_NAME, "Friends")),
    Item(CL_ITEM_CONTACT, 10, 1,
         Prop(sTLD_0002_ACCOUNT_NAME, "bob") + Prop(sTLD_0003_CONTACT_NAME, "Bob") + Prop(sTLD_0005_AUTH_FLAG, "")),
    Item(CL_ITEM_CONTACT, 11, 1, Prop(sTLD_0002_ACCOUNT_NAME, "carol")),
    Item(CL_ITEM_TRANSPORT, 20, 0,
         Prop(sTLD_1002_TP_UUID, std::string(16, '\x11')) + Prop(sTLD_1003_TP_ACC_NAME, "bob@elsewhere")),
    Item(CL_ITEM_CONTACT, 12, 1,
         Prop(sTLD_0002_ACCOUNT_NAME, "bob") + Prop(sTLD_0005_AUTH_FLAG, "") +
             Prop(sTLD_1001_TP_ITEM_ID, PackDWord(20))),
});

// TAction records one OnItemAction call.
struct TAction {
    uint16_t ResCode;
    uint16_t BexCmd;
    std::optional<TKavroItem> Item;  // a copy of what the handler saw
    // Set for changes the server sends on its own (BEX_CL_ITEM_OPER) and clear for replies to the
    // engine's own requests, as the tests below expect.
    bool IsSrvOper;
};

// A logged-in engine holding kList, with the store's events recorded.
struct TStoreFixture : TEngineFixture {
    // The counters count calls to OnContactListRcvd, OnBusy and OnClearItems.
    std::vector<TAction> actions;
    std::vector<TKavroAuthMsg> auths;
    int lists = 0, busy = 0, clears = 0;

    // The handlers are installed before LogIn so that no event of the first list is missed. Start
    // succeeds only if that list was announced once and left all five records of kList in the
    // store.
    bool Start() {
        TKavroCL& cl = engine->KavroCL;
        cl.OnItemAction = [this](uint16_t r, uint16_t c, const TKavroItem* i, bool s) {
            // A refused add reports a null item, which is recorded as nullopt.
            actions.push_back({r, c, i ? std::optional<TKavroItem>(*i) : std::nullopt, s});
        };
        cl.OnAuthMsg = [this](const TKavroAuthMsg& m) { auths.push_back(m); };
        cl.OnBusy = [this](TKavroCL&) { ++busy; };
        cl.OnClearItems = [this](TKavroCL&) { ++clears; };
        engine->OnContactListRcvd = [this](TKavroClient&) { ++lists; };
        if (!LogIn()) return false;
        // Element 1 of the reply body carries the list in binary form.
        Exchange(BEX_CL, BEX_CL_LIST_REPLY, MakeTLD(1, kList));
        return lists == 1 && engine->KavroCL.GetItemsCount() == 5;
    }

    TKavroItem* At(uint32_t ID) const { return engine->KavroCL.GetItem(ID); }
};

// The store is filled only from element 1 of a list reply, and each such element replaces the
// whole store.
TEST(EngineCLStore, ListReplyLoadsEveryListElement) {
    TStoreFixture f;
    ASSERT_TRUE(f.Start());
    EXPECT_EQ(f.At(10)->ItemData.sTLD_0003_CONTACT_NAME, u"Bob");
    // The flag is set because contact 12 carries the transport-item property.
    EXPECT_TRUE(f.At(12)->ItemData.bTLD_1001_TP_ITEM_ID);

    // Two lists in one reply: both are loaded in turn, each announced.
    const std::string second = ListOf({Item(CL_ITEM_GROUP, 2, 0, Prop(sTLD_0001_GROUP_NAME, "Work"))});
    std::vector<uint32_t> counts;
    // This records the store's size at each announcement, which shows what each list left behind.
    f.engine->OnContactListRcvd = [&](TKavroClient& e) { counts.push_back(e.KavroCL.GetItemsCount()); };
    // The counts 1 and then 5 show that kList replaced the one-group list rather than being added
    // to it, and that element 7 was passed over. The clears counted across Start and this reply
    // come to two, one for each load here; the load in Start went into an empty store.
    f.Exchange(BEX_CL, BEX_CL_LIST_REPLY, MakeTLD(1, second) + MakeTLD(7, "skip") + MakeTLD(1, kList));
    EXPECT_EQ(counts, (std::vector<uint32_t>{1, 5}));
    EXPECT_EQ(f.clears, 2);

    // A reply without a list changes nothing and announces nothing.
    f.Exchange(BEX_CL, BEX_CL_LIST_REPLY, MakeTLD(2, second));
    // Element 2 is not a list, so the store keeps kList.
    EXPECT_EQ(counts.size(), 2u);
    EXPECT_EQ(f.engine->KavroCL.GetItemsCount(), 5u);
    // An empty list element empties the store.
    f.Exchange(BEX_CL, BEX_CL_LIST_REPLY, MakeTLD(1, ""));
    EXPECT_EQ(f.engine->KavroCL.GetItemsCount(), 0u);
}

TEST(EngineCLStore, AddConfirmedRefusedBusyAndUnanswered) {
    TStoreFixture f;
    ASSERT_TRUE(f.Start());
    TKavroCL& cl = f.engine->KavroCL;
    TKavroHeader req;

    // Group "Work" under parent 0.
    cl.Req_AddGroup(0, u"Work");
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_CL, BEX_CL_ADD_ITEM, &req));
    // Replies are matched by ReqID, so each request needs one that is not zero.
    EXPECT_NE(req.ReqID, 0u);
    // Busy: a second request is refused and sends nothing.
    cl.Req_AddGroup(0, u"Play");
    EXPECT_EQ(f.busy, 1);
    EXPECT_TRUE(f.Quiet());
    // A reply without a result code, and one for another request, answer
    // nothing: the store stays busy.
    f.Exchange(BEX_CL, BEX_CL_ADD_ITEM_REPLY, MakeTLD(2, PackDWord(5)), req.ReqID);
    // The result code is right here, but the ReqID matches no request in flight.
    f.Exchange(BEX_CL, BEX_CL_ADD_ITEM_REPLY, MakeTLD(1, PackWord(0)), req.ReqID + 100);
    EXPECT_TRUE(f.actions.empty());
    EXPECT_TRUE(cl.BusyOper());
    // Confirmed with the new ItemID.
    f.Exchange(BEX_CL, BEX_CL_ADD_ITEM_REPLY, MakeTLD(1, PackWord(0)) + MakeTLD(2, PackDWord(5)), req.ReqID);
    ASSERT_EQ(f.actions.size(), 1u);
    EXPECT_EQ(f.actions[0].ResCode, 0);
    EXPECT_EQ(f.actions[0].BexCmd, BEX_CL_ADD_ITEM);
    ASSERT_TRUE(f.actions[0].Item);
    EXPECT_EQ(f.actions[0].Item->ItemID, 5u);
    EXPECT_FALSE(f.actions[0].IsSrvOper);
    ASSERT_NE(f.At(5), nullptr);
    EXPECT_EQ(f.At(5)->ItemData.sTLD_0001_GROUP_NAME, u"Work");
    EXPECT_FALSE(cl.BusyOper());

    // Confirmed without an ItemID: the item gets 0.
    cl.Req_AddContact(5, 0, u"dave", u"Dave", 0);
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_CL, BEX_CL_ADD_ITEM, &req));
    f.Exchange(BEX_CL, BEX_CL_ADD_ITEM_REPLY, MakeTLD(1, PackWord(0)), req.ReqID);
    ASSERT_EQ(f.actions.size(), 2u);
    ASSERT_TRUE(f.actions[1].Item);
    EXPECT_EQ(f.actions[1].Item->ItemID, 0u);
    // There are 7 items: the five of kList, group 5 and dave, stored under ID 0.
    EXPECT_EQ(cl.GetItemsCount(), 7u);

    // Refused: reported with its code and no item; the list is unchanged.
    cl.Req_AddGroup(0, u"Play");
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_CL, BEX_CL_ADD_ITEM, &req));
    // Code 3 refuses the add. The ItemID that comes along with it is not stored, and no item is
    // reported.
    f.Exchange(BEX_CL, BEX_CL_ADD_ITEM_REPLY, MakeTLD(1, PackWord(3)) + MakeTLD(2, PackDWord(6)), req.ReqID);
    ASSERT_EQ(f.actions.size(), 3u);
    EXPECT_EQ(f.actions[2].ResCode, 3);
    EXPECT_FALSE(f.actions[2].Item);
    EXPECT_EQ(cl.GetItemsCount(), 7u);
    EXPECT_FALSE(cl.BusyOper());
}

TEST(EngineCLStore, DeleteAndUpdateConfirmedAndRefused) {
    TStoreFixture f;
    ASSERT_TRUE(f.Start());
    TKavroCL& cl = f.engine->KavroCL;
    // Each case names the request, the subtypes it expects to be sent and to be answered with, the
    // result code to answer with, the ItemID the event must carry, and a check of the store
    // afterwards. Lambdas without captures convert to these function pointers.
    struct Case {
        const char* name;
        void (*request)(TKavroCL&);
        uint16_t sub, replySub, resCode;
        uint32_t itemID;
        bool (*after)(const TKavroCL&);
    };
    const Case cases[] = {
        {"delete refused", [](TKavroCL& c) { c.Req_DelItem(11); }, BEX_CL_DEL_ITEM, BEX_CL_DEL_ITEM_REPLY, 4, 11,
         [](const TKavroCL& c) { return c.GetItem(11) != nullptr; }},
        {"delete confirmed", [](TKavroCL& c) { c.Req_DelItem(11); }, BEX_CL_DEL_ITEM, BEX_CL_DEL_ITEM_REPLY, 0, 11,
         [](const TKavroCL& c) { return c.GetItem(11) == nullptr; }},
        {"update refused", [](TKavroCL& c) { c.Req_UpdGroup(1, 0, u"Buddies"); }, BEX_CL_UPD_ITEM,
         BEX_CL_UPD_ITEM_REPLY, 2, 1,
         [](const TKavroCL& c) { return c.GetItem(1)->ItemData.sTLD_0001_GROUP_NAME == u"Friends"; }},
        {"update confirmed", [](TKavroCL& c) { c.Req_UpdGroup(1, 0, u"Buddies"); }, BEX_CL_UPD_ITEM,
         BEX_CL_UPD_ITEM_REPLY, 0, 1,
         [](const TKavroCL& c) { return c.GetItem(1)->ItemData.sTLD_0001_GROUP_NAME == u"Buddies"; }},
    };
    // All cases share one store, so their order matters. Each refused case comes first and must
    // leave item 11 or the name "Friends" in place for the confirmed case that follows it.
    for (const Case& c : cases) {
        f.actions.clear();
        c.request(cl);
        TKavroHeader req;
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_CL, c.sub, &req)) << c.name;
        // A result code in a longer body, after an unknown element.
        f.Exchange(BEX_CL, c.replySub, MakeTLD(9, "x") + MakeTLD(1, PackWord(c.resCode)), req.ReqID);
        ASSERT_EQ(f.actions.size(), 1u) << c.name;
        EXPECT_EQ(f.actions[0].ResCode, c.resCode) << c.name;
        EXPECT_EQ(f.actions[0].BexCmd, c.sub) << c.name;
        // Unlike a refused add, a refused delete or update still reports the item, since that item
        // exists in the store.
        ASSERT_TRUE(f.actions[0].Item) << c.name;
        EXPECT_EQ(f.actions[0].Item->ItemID, c.itemID) << c.name;
        EXPECT_TRUE(c.after(cl)) << c.name;
        EXPECT_FALSE(cl.BusyOper()) << c.name;
    }
}

// The server's own changes arrive between a begin mark and an end mark, and each one is reported
// as an item action with IsSrvOper set.
TEST(EngineCLStore, ChangesMadeByTheServer) {
    TStoreFixture f;
    ASSERT_TRUE(f.Start());
    std::vector<std::string> order;
    f.engine->OnBeginUpdateCL = [&](TKavroClient&) { order.push_back("begin"); };
    f.engine->OnEndUpdateCL = [&](TKavroClient&) { order.push_back("end"); };
    // This replaces Start's handler so that item events can be put in order with the begin and end
    // marks.
    f.engine->KavroCL.OnItemAction = [&](uint16_t r, uint16_t c, const TKavroItem* i, bool s) {
        f.actions.push_back({r, c, i ? std::optional<TKavroItem>(*i) : std::nullopt, s});
        order.push_back("item");
    };
    // Property 0x7777 is not known to the store, so it must end up in User_sTLDs, while
    // ItemDataLen keeps the size of all the properties.
    const std::string props = Prop(sTLD_0002_ACCOUNT_NAME, "dave") + Prop(0x7777, "kept");
    // The operation body holds element 1 for the operation code, 2 for the item type, 3 for the
    // ID, 4 for group 1 and 5 for the properties.
    const auto oper = [](uint16_t Code, uint32_t ID, const std::string& Props) {
        return MakeTLD(1, PackWord(Code)) + MakeTLD(2, PackWord(CL_ITEM_CONTACT)) + MakeTLD(3, PackDWord(ID)) +
               MakeTLD(4, PackDWord(1)) + MakeTLD(5, Props);
    };
    f.Exchange(BEX_CL, BEX_CL_BEGIN_UPDATE, "");
    f.Exchange(BEX_CL, BEX_CL_ITEM_OPER, oper(CL_OPER_ADD, 30, props));
    ASSERT_NE(f.At(30), nullptr);
    EXPECT_EQ(f.At(30)->GroupID, 1u);
    EXPECT_EQ(f.At(30)->ItemData.sTLD_0002_ACCOUNT_NAME, u"dave");
    EXPECT_EQ(f.At(30)->ItemData.User_sTLDs, Prop(0x7777, "kept"));
    EXPECT_EQ(f.At(30)->ItemDataLen, props.size());
    f.Exchange(BEX_CL, BEX_CL_ITEM_OPER, oper(CL_OPER_UPD, 30, Prop(sTLD_0002_ACCOUNT_NAME, "dave2")));
    EXPECT_EQ(f.At(30)->ItemData.sTLD_0002_ACCOUNT_NAME, u"dave2");
    f.Exchange(BEX_CL, BEX_CL_ITEM_OPER, oper(CL_OPER_DEL, 30, ""));
    EXPECT_EQ(f.At(30), nullptr);
    // No operation code, code 0, an unknown code or an unknown item: nothing.
    f.Exchange(BEX_CL, BEX_CL_ITEM_OPER, oper(CL_OPER_ADD, 31, props).substr(10));
    f.Exchange(BEX_CL, BEX_CL_ITEM_OPER, oper(0, 32, props));
    f.Exchange(BEX_CL, BEX_CL_ITEM_OPER, oper(9, 33, props));
    // Items 34 and 35 were never added, so this update and the delete below it find nothing to
    // change.
    f.Exchange(BEX_CL, BEX_CL_ITEM_OPER, oper(CL_OPER_UPD, 34, props));
    f.Exchange(BEX_CL, BEX_CL_ITEM_OPER, oper(CL_OPER_DEL, 35, props));
    f.Exchange(BEX_CL, BEX_CL_END_UPDATE, "");

    // Begin and end each arrive once, with exactly one item event for each of the three valid
    // operations and none for the five that were ignored.
    EXPECT_EQ(order, (std::vector<std::string>{"begin", "item", "item", "item", "end"}));
    ASSERT_EQ(f.actions.size(), 3u);
    const uint16_t cmds[] = {BEX_CL_ADD_ITEM, BEX_CL_UPD_ITEM, BEX_CL_DEL_ITEM};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(f.actions[i].ResCode, 0);
        EXPECT_EQ(f.actions[i].BexCmd, cmds[i]);
        EXPECT_TRUE(f.actions[i].IsSrvOper);
        ASSERT_TRUE(f.actions[i].Item);
        EXPECT_EQ(f.actions[i].Item->ItemID, 30u);
    }
    // After the add and the delete of item 30, the store holds the five items of kList again.
    EXPECT_EQ(f.engine->KavroCL.GetItemsCount(), 5u);
}

// In the bodies, element 1 is the account name, element 2 is the text (or the code word of a
// reply), 3 is the offline flag, 4 is the date and 0x1001 is the transport item. Only a contact of
// the named account on the named network has its flag changed.
TEST(EngineCLStore, InboundAuthorizationMessages) {
    const std::string bobContact = MakeTLD(1, "bob");
    const std::string twoOctetFlag = MakeTLD(3, "\x01\x02");  // a flag sent with a value
    struct Case {
        const char* name;
        uint16_t sub;
        std::string body;
        std::optional<TKavroAuthMsg> want;  // none: dropped without an event
        bool bobFlag, carolFlag;            // authorization flags afterwards
    };
    const Case cases[] = {
        {"request from a stranger", BEX_CL_AUTH_REQ, MakeTLD(1, "zed") + MakeTLD(2, "let me in"),
         TKavroAuthMsg{AUTH_TYPE_REQUEST, u"zed", u"let me in", 0, false, 0, 0}, true, false},
        {"request kept offline (winter)", BEX_CL_AUTH_REQ,
         MakeTLD(1, "zed") + MakeTLD(3, "") + MakeTLD(4, PackQWord(1700000000)),
         TKavroAuthMsg{AUTH_TYPE_REQUEST, u"zed", u"", 0, true, LocalDate(1700000000, 1), 0}, true, false},
        {"request kept offline (summer), via a transport", BEX_CL_AUTH_REQ,
         MakeTLD(4, PackQWord(1690000000)) + MakeTLD(3, "") + MakeTLD(1, "zed") + MakeTLD(0x1001, PackDWord(20)),
         TKavroAuthMsg{AUTH_TYPE_REQUEST, u"zed", u"", 0, true, LocalDate(1690000000, 2), 20}, true, false},
        {"offline without a date", BEX_CL_AUTH_REQ, MakeTLD(1, "zed") + MakeTLD(3, "") + MakeTLD(4, PackQWord(0)),
         TKavroAuthMsg{AUTH_TYPE_REQUEST, u"zed", u"", 0, true, 0, 0}, true, false},
        {"date out of range", BEX_CL_AUTH_REQ, MakeTLD(1, "zed") + MakeTLD(4, PackQWord(0x100000000ull)),
         TKavroAuthMsg{AUTH_TYPE_REQUEST, u"zed", u"", 0, false, 0, 0}, true, false},
        {"flag with a value, then a date", BEX_CL_AUTH_REQ,
         MakeTLD(1, "zed") + twoOctetFlag + MakeTLD(4, PackQWord(1700000000)),
         TKavroAuthMsg{AUTH_TYPE_REQUEST, u"zed", u"", 0, true, LocalDate(1700000000, 1), 0}, true, false},
        {"granted", BEX_CL_AUTH_REPLY, bobContact + MakeTLD(2, PackWord(AUTH_CODE_GRANTED)),
         TKavroAuthMsg{AUTH_TYPE_REPLY, u"bob", u"", AUTH_CODE_GRANTED, false, 0, 0}, false, false},
        {"denied", BEX_CL_AUTH_REPLY, bobContact + MakeTLD(2, PackWord(AUTH_CODE_DENIED)),
         TKavroAuthMsg{AUTH_TYPE_REPLY, u"bob", u"", AUTH_CODE_DENIED, false, 0, 0}, true, false},
        {"granted by a stranger", BEX_CL_AUTH_REPLY, MakeTLD(1, "zed") + MakeTLD(2, PackWord(1)), std::nullopt, true,
         false},
        {"granted on another network", BEX_CL_AUTH_REPLY,
         MakeTLD(1, "carol") + MakeTLD(2, PackWord(1)) + MakeTLD(0x1001, PackDWord(20)), std::nullopt, true, false},
        {"revoked", BEX_CL_AUTH_REVOKE, MakeTLD(1, "carol") + MakeTLD(2, "sorry"),
         TKavroAuthMsg{AUTH_TYPE_REVOKE, u"carol", u"sorry", 0, false, 0, 0}, true, true},
        {"revoked by a stranger", BEX_CL_AUTH_REVOKE, MakeTLD(1, "zed"), std::nullopt, true, false},
    };
    // A single logged-in fixture serves every case.
    TStoreFixture f;
    ASSERT_TRUE(f.Start());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case may clear bob's flag or set carol's, so kList is loaded again before each case.
        f.Exchange(BEX_CL, BEX_CL_LIST_REPLY, MakeTLD(1, kList));  // fresh flags
        f.auths.clear();
        EXPECT_TRUE(f.Exchange(BEX_CL, c.sub, c.body).empty()) << c.name;
        if (c.want) {
            ASSERT_EQ(f.auths.size(), 1u) << c.name;
            ExpectRecord(f.auths[0], *c.want, &TKavroAuthMsg::OfflineDT);
        } else {
            EXPECT_TRUE(f.auths.empty()) << c.name;
        }
        EXPECT_EQ(f.At(10)->ItemData.bTLD_0005_AUTH_FLAG, c.bobFlag) << c.name;
        EXPECT_EQ(f.At(11)->ItemData.bTLD_0005_AUTH_FLAG, c.carolFlag) << c.name;
        // None of these bodies names transport 20 with bob, so bob's contact on the transport
        // always keeps its flag. A grant from bob clears the flag only on contact 10.
        EXPECT_TRUE(f.At(12)->ItemData.bTLD_0005_AUTH_FLAG) << c.name;  // bob of the transport
    }
}

// Messages kept while offline are asked for after presence is activated, arrive like live ones,
// and are deleted once the server marks the end.
TEST(EngineCLStore, OfflineAuthorizationMessagesEndToEnd) {
    TStoreFixture f;
    ASSERT_TRUE(f.Start());
    f.Exchange(BEX_CL, BEX_CL_PARAMS_REPLY, MakeTLD(9, PackDWord(2)));
    f.engine->ActivatePresence();
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_PRES, BEX_PRES_ACTIVATE));
    // The request for stored messages follows the presence activation.
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_CL, BEX_CL_OFFAUTH_REQ));
    // The stored messages and the end mark in one write.
    const std::string stored = MakeTLD(3, "") + MakeTLD(4, PackQWord(1690000000));
    // All three packets arrive in one write, so the engine reads them together.
    f.peer.SendRaw(RawPacket(BEX_CL, BEX_CL_AUTH_REQ, 0, MakeTLD(1, "zed") + MakeTLD(2, "hi") + stored) +
                   RawPacket(BEX_CL, BEX_CL_AUTH_REPLY, 0, MakeTLD(1, "bob") + MakeTLD(2, PackWord(1)) + stored) +
                   RawPacket(BEX_CL, BEX_CL_OFFAUTH_DONE, 0, ""));
    TKavroHeader del;
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_CL, BEX_CL_OFFAUTH_DEL, &del));
    // The delete request is sent with an empty body once BEX_CL_OFFAUTH_DONE arrives.
    EXPECT_TRUE(del.Data.empty());
    ASSERT_EQ(f.auths.size(), 2u);
    for (const TKavroAuthMsg& m : f.auths) {
        EXPECT_TRUE(m.OfflineAuth);
        EXPECT_TRUE(SameDate(m.OfflineDT, LocalDate(1690000000, 2)));
    }
    EXPECT_EQ(f.auths[0].Text, u"hi");
    EXPECT_EQ(f.auths[1].Code, AUTH_CODE_GRANTED);
    // The stored grant from bob clears his flag just as a live one does.
    EXPECT_FALSE(f.At(10)->ItemData.bTLD_0005_AUTH_FLAG);
}

// Handlers that log off, log in again or destroy the engine, with more
// packets behind the one being handled in the same read.
enum TAct { Destroy, Logoff, Relogin };
// TWhere names the handler that ends the session. ItemActionReply and ItemActionOper are the two
// sources of OnItemAction: the reply to the engine's own delete, and the server's own delete.
enum TWhere { ListRcvd, AuthMsg, ItemActionReply, ItemActionOper, ClearItems };
struct TReentry {
    const char* name;
    TWhere where;
    TAct act;
};

// Each case sends a packet whose handler ends the session, with a BEGIN_UPDATE packet behind it in
// the same write. Nothing of the old session may be handled afterwards.
void RunReentry(const TReentry& c) {
    // The second, empty list must never be loaded once the handler for the first has ended the
    // session.
    const std::string twoLists = MakeTLD(1, kList) + MakeTLD(1, ListOf({}));
    // This trailer reaches the engine in the same read. The begins counter stays 0 only if the
    // trailer is dropped.
    const std::string trailer = RawPacket(BEX_CL, BEX_CL_BEGIN_UPDATE, 0, "");
    SCOPED_TRACE(c.name);
    TStoreFixture f;
    ASSERT_TRUE(f.Start());
    int calls = 0, begins = 0;
    f.engine->OnBeginUpdateCL = [&](TKavroClient&) { ++begins; };
    // Only the first call acts. Later calls only raise the count, which must stay at 1.
    const auto once = [&f, &c, &calls] {
        if (++calls > 1) return;
        if (c.act == Destroy)
            f.engine.reset();
        else if (c.act == Logoff)
            f.engine->Logoff();
        else
            f.engine->Login();
    };
    std::string packet;
    switch (c.where) {
        case ListRcvd:
            f.engine->OnContactListRcvd = [&](TKavroClient&) { once(); };
            packet = RawPacket(BEX_CL, BEX_CL_LIST_REPLY, 0, twoLists);
            break;
        case AuthMsg:
            f.engine->KavroCL.OnAuthMsg = [&](const TKavroAuthMsg&) { once(); };
            packet = RawPacket(BEX_CL, BEX_CL_AUTH_REVOKE, 0, MakeTLD(1, "carol"));
            break;
        case ItemActionReply: {
            f.engine->KavroCL.OnItemAction = [&](uint16_t, uint16_t, const TKavroItem*, bool) { once(); };
            // A delete left outstanding gives the reply something to match, and leaves a busy
            // store that the end of the session must clear.
            f.engine->KavroCL.Req_DelItem(10);
            TKavroHeader req;
            ASSERT_TRUE(f.peer.ExpectPacket(BEX_CL, BEX_CL_DEL_ITEM, &req));
            packet = RawPacket(BEX_CL, BEX_CL_DEL_ITEM_REPLY, req.ReqID, MakeTLD(1, PackWord(0)));
            break;
        }
        case ItemActionOper:
            f.engine->KavroCL.OnItemAction = [&](uint16_t, uint16_t, const TKavroItem*, bool) { once(); };
            packet =
                RawPacket(BEX_CL, BEX_CL_ITEM_OPER, 0, MakeTLD(1, PackWord(CL_OPER_DEL)) + MakeTLD(3, PackDWord(10)));
            break;
        case ClearItems:
            f.engine->KavroCL.OnClearItems = [&](TKavroCL&) { once(); };
            packet = RawPacket(BEX_CL, BEX_CL_LIST_REPLY, 0, twoLists);
            break;
    }
    // The connection count is taken now, so a login from the handler can be seen as a new
    // connection.
    const int connections = f.peer.Connections();
    f.peer.SendRaw(packet + trailer);
    // The loop runs until the handler has fired.
    RunUntil([&] { return calls > 0; });
    // Destroying the engine raises nothing more, not even the store's
    // OnClearItems.
    ASSERT_EQ(calls, 1);
    if (c.act == Destroy) {
        EXPECT_TRUE(f.peer.WaitClientClosed());
        EXPECT_EQ(begins, 0);
        return;
    }
    if (c.act == Logoff) {
        EXPECT_TRUE(f.peer.WaitClientClosed());
        EXPECT_EQ(f.engine->ConnectState(), CONNECT_STATE_OFFLINE);
    } else {
        // Logging in again makes a new connection, and its hello starts again at sequence 0.
        RunUntil([&] { return f.peer.Connections() > connections; });
        ASSERT_GT(f.peer.Connections(), connections);
        TKavroHeader hello;
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_HELLO, &hello));
        EXPECT_EQ(hello.Seq, 0u);
        EXPECT_EQ(f.engine->ConnectState(), CONNECT_STATE_CONNECTING);
    }
    // Nothing of the old session follows: not the second list, not the
    // packet behind, and the store is not left busy.
    RunUntil([] { return false; }, 100);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(begins, 0);
    EXPECT_FALSE(f.engine->KavroCL.BusyOper());
    // The list handler fired after kList was loaded, and the empty list behind it was dropped, so
    // the store still holds five items.
    if (c.where == ListRcvd) {
        EXPECT_EQ(f.engine->KavroCL.GetItemsCount(), 5u);
    }
    // Logging in over the live connection reports the end of the old one.
    EXPECT_EQ(f.failures.size(), c.act == Relogin ? 1u : 0u);
    // The store still works.
    f.engine->KavroCL.GetContactListMD5();
}

// These cases end the session from handlers on the engine and on its store. The cases that destroy
// the engine from a store handler follow in the next test.
TEST(EngineCLStore, HandlersMayEndTheSession) {
    const TReentry cases[] = {
        {"destroy in OnContactListRcvd", ListRcvd, Destroy},
        {"log off in OnContactListRcvd", ListRcvd, Logoff},
        {"log in in OnContactListRcvd", ListRcvd, Relogin},
        {"log off in OnAuthMsg", AuthMsg, Logoff},
        {"log in in OnAuthMsg", AuthMsg, Relogin},
        {"log off in OnItemAction (reply)", ItemActionReply, Logoff},
        {"log in in OnItemAction (reply)", ItemActionReply, Relogin},
        {"log off in OnItemAction (server)", ItemActionOper, Logoff},
    };
    // Each case runs on a fixture of its own.
    for (const TReentry& c : cases) RunReentry(c);
}

// The store's handlers run inside the store, which the engine owns: the
// store must not touch itself after a handler destroyed the engine.
TEST(EngineCLStore, StoreHandlersMayDestroyTheEngine) {
    const TReentry cases[] = {
        {"destroy in OnAuthMsg", AuthMsg, Destroy},
        {"destroy in OnItemAction (reply)", ItemActionReply, Destroy},
        {"destroy in OnItemAction (server)", ItemActionOper, Destroy},
        {"destroy in OnClearItems", ClearItems, Destroy},
    };
    // The same run, with the engine destroyed from handlers that the store raises.
    for (const TReentry& c : cases) RunReentry(c);
}

}  // namespace
}  // namespace kavro
