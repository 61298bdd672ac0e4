// The contact-list store under handlers that call back into it or throw:
// the list, its index and the pending requests stay consistent and no item
// is used after it was freed (the ASan build checks the latter).
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "core/wire/u_kavro_codes.h"
#include "tests/model/cl_fixture.h"

namespace kavro {
namespace {

using namespace cltest;

TBytes ThreeItems() {
    return List({Rec(CL_ITEM_GROUP, 1, 0, S(0x0001, "g")), Rec(CL_ITEM_CONTACT, 2, 1, S(0x0002, "a")),
                 Rec(CL_ITEM_NOTE, 3, 1, S(0x2001, "n"))});
}

TKavroItem Item(uint16_t Type, uint32_t ID) {
    TKavroItem item;
    item.ItemType = Type;
    item.ItemID = ID;
    return item;
}

// GetItem agrees with a scan from the front for every ItemID in use.
void ExpectIndexAgrees(const TKavroCL& Cl, uint32_t MaxID) {
    for (uint32_t id = 0; id <= MaxID; ++id) {
        const TKavroItem* first = nullptr;
        uint32_t i = 0;
        TKavroItem* item = nullptr;
        while (!first && Cl.EnumItems(i, 0, item))
            if (item->ItemID == id) first = item;
        ASSERT_EQ(Cl.GetItem(id), first) << "ItemID " << id;
    }
}

// The handler of a confirmed delete removes the item itself, or empties
// the whole list: the store's own removal afterwards finds nothing to do.
TEST(ClReentry, DeleteHandlerRemovesTheItemFirst) {
    const std::function<void(TKavroCL&)> handlers[] = {
        [](TKavroCL& cl) { cl.SrvOper(CL_OPER_DEL, Item(0, 2)); },
        [](TKavroCL& cl) { cl.ParseContactList(List({Rec(CL_ITEM_NOTE, 9, 0, {})})); },
        [](TKavroCL& cl) { cl.ParseContactList({}); },
    };
    for (size_t h = 0; h < std::size(handlers); ++h) {
        SCOPED_TRACE(h);
        TKavroCL cl;
        cl.ParseContactList(ThreeItems());
        std::string seenName;
        cl.OnItemAction = [&](uint16_t, uint16_t Cmd, const TKavroItem* item, bool srv) {
            if (Cmd != BEX_CL_DEL_ITEM || srv) return;
            handlers[h](cl);
            // The pointer stays readable until the store's call returns.
            seenName =
                std::string(item->ItemData.sTLD_0002_ACCOUNT_NAME.begin(), item->ItemData.sTLD_0002_ACCOUNT_NAME.end());
        };
        cl.Req_DelItem(2);
        cl.SrvReply(1, 0, 0);
        EXPECT_EQ(seenName, "a");
        EXPECT_EQ(cl.GetItem(2), nullptr);
        EXPECT_FALSE(cl.BusyOper());
        EXPECT_TRUE(cl.Requests().empty());
        ExpectIndexAgrees(cl, 10);
    }
}

// The handler removes the item and the server adds one with the same
// ItemID: only the item that was reported goes.
TEST(ClReentry, DeleteHandlerReaddsTheSameItemID) {
    TKavroCL cl;
    cl.ParseContactList(ThreeItems());
    const TKavroItem* reported = nullptr;
    cl.OnItemAction = [&](uint16_t, uint16_t Cmd, const TKavroItem* item, bool srv) {
        if (Cmd != BEX_CL_DEL_ITEM || srv) return;
        reported = item;
        cl.SrvOper(CL_OPER_DEL, Item(0, 2));
        cl.SrvOper(CL_OPER_ADD, Item(CL_ITEM_GROUP, 2));
    };
    cl.Req_DelItem(2);
    cl.SrvReply(1, 0, 0);
    ASSERT_NE(cl.GetItem(2), nullptr);
    EXPECT_NE(cl.GetItem(2), reported);
    EXPECT_EQ(cl.GetItem(2)->ItemType, CL_ITEM_GROUP);
    EXPECT_EQ(cl.GetItemsCount(), 3u);
}

// With a repeated ItemID, a delete reports the first item and removes that
// one, not another of the same ItemID.
TEST(ClReentry, DeleteRemovesTheReportedOneOfRepeatedIDs) {
    TKavroCL cl;
    cl.ParseContactList(List({Rec(CL_ITEM_GROUP, 5, 0, {}), Rec(CL_ITEM_NOTE, 6, 0, {})}));
    cl.SrvOper(CL_OPER_ADD, Item(CL_ITEM_CONTACT, 5));
    const TKavroItem* first = cl.GetItem(5);
    const TKavroItem* reported = nullptr;
    cl.OnItemAction = [&](uint16_t, uint16_t, const TKavroItem* item, bool) { reported = item; };

    cl.SrvOper(CL_OPER_DEL, Item(0, 5));
    EXPECT_EQ(reported, first);
    ASSERT_NE(cl.GetItem(5), nullptr);
    EXPECT_EQ(cl.GetItem(5)->ItemType, CL_ITEM_CONTACT);

    cl.Req_DelItem(5);
    cl.SrvReply(1, 0, 0);
    EXPECT_EQ(cl.GetItem(5), nullptr);
    EXPECT_EQ(cl.GetItemsCount(), 1u);
}

// A throwing handler: the exception reaches the caller, the request is
// over, and what the server has done is done.
TEST(ClReentry, ThrowingHandlers) {
    struct Case {
        const char* name;
        std::function<void(TKavroCL&)> request;  // then answered with ReqID 1
        uint32_t itemsAfter;
    };
    const Case cases[] = {
        {"add", [](TKavroCL& cl) { cl.Req_AddGroup(0, u"x"); }, 4},
        {"delete", [](TKavroCL& cl) { cl.Req_DelItem(2); }, 2},
        {"update", [](TKavroCL& cl) { cl.Req_UpdGroup(1, 0, u"y"); }, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TKavroCL cl;
        cl.ParseContactList(ThreeItems());
        cl.OnItemAction = [](uint16_t, uint16_t, const TKavroItem*, bool) { throw std::runtime_error("handler"); };
        c.request(cl);
        EXPECT_THROW(cl.SrvReply(1, 0, 7), std::runtime_error);
        EXPECT_FALSE(cl.BusyOper());
        EXPECT_TRUE(cl.Requests().empty());
        EXPECT_EQ(cl.GetItemsCount(), c.itemsAfter);
        ExpectIndexAgrees(cl, 10);

        int sent = 0;
        cl.OnSendBex = [&](uint16_t, uint16_t, const TBytes&, uint32_t) { ++sent; };
        cl.Req_AddGroup(0, u"next");
        EXPECT_EQ(sent, 1);
    }

    TKavroCL cl;
    cl.ParseContactList(ThreeItems());
    cl.OnItemAction = [](uint16_t, uint16_t, const TKavroItem*, bool) { throw std::runtime_error("handler"); };
    EXPECT_THROW(cl.SrvOper(CL_OPER_DEL, Item(0, 3)), std::runtime_error);
    EXPECT_EQ(cl.GetItem(3), nullptr);
    EXPECT_EQ(cl.GetItemsCount(), 2u);
}

// During OnItemAction the store is still busy with the answered request;
// a request sent from the handler anyway stays outstanding afterwards.
TEST(ClReentry, RequestsFromTheAnswerHandler) {
    TKavroCL cl;
    cl.ParseContactList(ThreeItems());
    TRecorder rec(cl);
    bool clearFirst = false;
    cl.OnItemAction = [&](uint16_t, uint16_t, const TKavroItem*, bool) {
        if (clearFirst) cl.SetBusyOper(false);
        cl.Req_AddGroup(0, u"chained");
    };
    cl.Req_AddGroup(0, u"first");
    cl.SrvReply(1, 0, 10);
    EXPECT_EQ(rec.Busy, 1);
    EXPECT_EQ(rec.Sent.size(), 1u);
    EXPECT_FALSE(cl.BusyOper());

    clearFirst = true;
    cl.Req_AddGroup(0, u"second");
    cl.SrvReply(2, 0, 11);
    ASSERT_EQ(rec.Sent.size(), 3u);
    EXPECT_EQ(rec.Sent[2].ReqID, 3u);
    EXPECT_TRUE(cl.BusyOper());
    ASSERT_EQ(cl.Requests().size(), 1u);
    EXPECT_EQ(cl.Requests()[0]->RequestID, 3u);
}

// Answering the same request again from inside its own answer applies it
// once.
TEST(ClReentry, AnswerRepeatedFromItsHandler) {
    TKavroCL cl;
    int raised = 0;
    cl.OnItemAction = [&](uint16_t, uint16_t, const TKavroItem*, bool) {
        ++raised;
        cl.SrvReply(1, 0, 5);
    };
    cl.Req_AddGroup(0, u"once");
    cl.SrvReply(1, 0, 5);
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(cl.GetItemsCount(), 1u);
    EXPECT_FALSE(cl.BusyOper());
}

// OnClearItems handlers that edit the list, reload it, or free the octets
// being parsed.
TEST(ClReentry, ClearItemsHandlers) {
    {
        TKavroCL cl;
        cl.ParseContactList(ThreeItems());
        cl.OnClearItems = [&](TKavroCL&) {
            cl.SrvOper(CL_OPER_ADD, Item(CL_ITEM_NOTE, 40));
            cl.SrvOper(CL_OPER_DEL, Item(0, 1));
        };
        cl.ParseContactList(List({Rec(CL_ITEM_GROUP, 7, 0, {})}));
        EXPECT_EQ(cl.GetItemsCount(), 1u);
        ExpectIndexAgrees(cl, 50);
    }
    {
        TKavroCL cl;
        cl.ParseContactList(ThreeItems());
        int depth = 0;
        cl.OnClearItems = [&](TKavroCL&) {
            if (depth++ == 0) cl.ParseContactList(List({Rec(CL_ITEM_GROUP, 8, 0, {})}));
        };
        cl.ParseContactList(List({Rec(CL_ITEM_GROUP, 7, 0, {})}));
        ASSERT_EQ(cl.GetItemsCount(), 1u);
        EXPECT_NE(cl.GetItem(7), nullptr);
        ExpectIndexAgrees(cl, 10);
    }
    {
        TKavroCL cl;
        cl.ParseContactList(ThreeItems());
        auto data = std::make_unique<TBytes>(List({Rec(CL_ITEM_GROUP, 7, 0, S(0x0001, "kept"))}));
        cl.OnClearItems = [&](TKavroCL&) { data.reset(); };
        cl.ParseContactList(*data);
        ASSERT_NE(cl.GetItem(7), nullptr);
        EXPECT_EQ(cl.GetItem(7)->ItemData.sTLD_0001_GROUP_NAME, u"kept");
    }
    {
        // A throwing handler leaves the old list; the destructor swallows it.
        TKavroCL cl;
        cl.ParseContactList(ThreeItems());
        cl.OnClearItems = [](TKavroCL&) { throw std::runtime_error("handler"); };
        EXPECT_THROW(cl.ParseContactList(List({})), std::runtime_error);
        EXPECT_EQ(cl.GetItemsCount(), 3u);
        ExpectIndexAgrees(cl, 10);
    }
}

// The update handler deletes the updated item; the authorization handler
// reloads the list.
TEST(ClReentry, OtherHandlersThatEditTheList) {
    TKavroCL cl;
    cl.ParseContactList(ThreeItems());
    cl.OnItemAction = [&](uint16_t, uint16_t Cmd, const TKavroItem* item, bool) {
        if (Cmd == BEX_CL_UPD_ITEM) cl.SrvOper(CL_OPER_DEL, *item);  // KavroItem points into the store
    };
    TKavroItem upd = *cl.GetItem(1);
    upd.ItemData.sTLD_0001_GROUP_NAME = u"new";
    cl.SrvOper(CL_OPER_UPD, upd);
    EXPECT_EQ(cl.GetItem(1), nullptr);

    cl.OnAuthMsg = [&](const TKavroAuthMsg&) { cl.ParseContactList({}); };
    TKavroAuthMsg msg;
    msg.AuthType = AUTH_TYPE_REVOKE;
    msg.Account = u"A";
    cl.AuthMsg(msg);
    EXPECT_EQ(cl.GetItemsCount(), 0u);
}

// The engine that owns the store may be destroyed from any of the store's
// handlers: the store's operation must stop without touching itself.
TEST(ClReentry, HandlersMayDestroyTheStore) {
    enum TWhere { kItemAction, kClearItems, kAuthMsg, kBusy, kSendBex };
    struct Case {
        const char* name;
        TWhere where;
        std::function<void(TKavroCL&)> call;
    };
    const Case cases[] = {
        {"add answered", kItemAction, [](TKavroCL& cl) { cl.SrvReply(1, 0, 9); }},
        {"delete answered", kItemAction,
         [](TKavroCL& cl) {
             cl.SetBusyOper(false);
             cl.Req_DelItem(2);
             cl.SrvReply(2, 0, 0);
         }},
        {"update answered", kItemAction,
         [](TKavroCL& cl) {
             cl.SetBusyOper(false);
             cl.Req_UpdGroup(1, 0, u"x");
             cl.SrvReply(2, 0, 0);
         }},
        {"failed add answered", kItemAction, [](TKavroCL& cl) { cl.SrvReply(1, 5, 0); }},
        {"server add", kItemAction, [](TKavroCL& cl) { cl.SrvOper(CL_OPER_ADD, Item(CL_ITEM_NOTE, 8)); }},
        {"server delete", kItemAction, [](TKavroCL& cl) { cl.SrvOper(CL_OPER_DEL, Item(0, 3)); }},
        {"server update", kItemAction, [](TKavroCL& cl) { cl.SrvOper(CL_OPER_UPD, Item(CL_ITEM_NOTE, 3)); }},
        {"list replaced", kClearItems, [](TKavroCL& cl) { cl.ParseContactList(List({})); }},
        {"authorization", kAuthMsg,
         [](TKavroCL& cl) {
             TKavroAuthMsg msg;
             msg.AuthType = AUTH_TYPE_REVOKE;
             msg.Account = u"a";
             cl.AuthMsg(msg);
         }},
        {"refused request", kBusy, [](TKavroCL& cl) { cl.Req_AddGroup(0, u"busy"); }},
        {"request sent", kSendBex,
         [](TKavroCL& cl) {
             cl.SetBusyOper(false);
             cl.Req_AddNote(0, 1, u"n", u"t", 0, {});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cl = std::make_unique<TKavroCL>();
        cl->ParseContactList(ThreeItems());
        cl->Req_AddGroup(0, u"pending");  // ReqID 1, the store is busy
        int raised = 0;
        // Captures enough to live outside the small-object buffer: the
        // handler's own state dies with the store.
        const std::string big(100, 'x');
        auto destroy = [&cl, &raised, big] {
            ++raised;
            cl.reset();
        };
        switch (c.where) {
            case kItemAction:
                cl->OnItemAction = [destroy](uint16_t, uint16_t, const TKavroItem*, bool) { destroy(); };
                break;
            case kClearItems: cl->OnClearItems = [destroy](TKavroCL&) { destroy(); }; break;
            case kAuthMsg: cl->OnAuthMsg = [destroy](const TKavroAuthMsg&) { destroy(); }; break;
            case kBusy: cl->OnBusy = [destroy](TKavroCL&) { destroy(); }; break;
            case kSendBex: cl->OnSendBex = [destroy](uint16_t, uint16_t, const TBytes&, uint32_t) { destroy(); }; break;
        }
        c.call(*cl);
        // The dying store still empties itself, with one more OnClearItems.
        EXPECT_EQ(raised, c.where == kClearItems ? 2 : 1);
        EXPECT_EQ(cl, nullptr);
    }
}

// A handler that replaces or clears itself while it runs keeps running on
// its own state.
TEST(ClReentry, HandlerReplacesItself) {
    TKavroCL cl;
    cl.ParseContactList(ThreeItems());
    std::string seen;
    const std::string big(100, 'y');
    cl.OnItemAction = [&cl, &seen, big](uint16_t, uint16_t, const TKavroItem*, bool) {
        cl.OnItemAction = nullptr;
        seen = big;  // the running handler's capture is still there
    };
    cl.SrvOper(CL_OPER_DEL, Item(0, 1));
    EXPECT_EQ(seen, std::string(100, 'y'));
    EXPECT_FALSE(cl.OnItemAction);
    EXPECT_EQ(cl.GetItem(1), nullptr);
}

// Random edits with many repeated ItemIDs, from plain calls and from inside
// handlers: the index always gives the first match of a scan.
TEST(ClReentry, IndexFollowsRandomEdits) {
    std::mt19937 rng(12345);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    TKavroCL cl;
    cl.OnItemAction = [&](uint16_t, uint16_t, const TKavroItem*, bool) {
        if (pick(4) == 0) cl.SrvOper(CL_OPER_DEL, Item(0, pick(8)));
        if (pick(6) == 0) cl.SrvOper(CL_OPER_ADD, Item(CL_ITEM_NOTE, pick(8)));
    };
    for (int step = 0; step < 3000; ++step) {
        switch (pick(7)) {
            case 0:
            case 1: cl.SrvOper(CL_OPER_ADD, Item(CL_ITEM_GROUP, pick(8))); break;
            case 2: cl.SrvOper(CL_OPER_DEL, Item(0, pick(8))); break;
            case 3: cl.SrvOper(CL_OPER_UPD, Item(CL_ITEM_CONTACT, pick(8))); break;
            case 4:
                cl.Req_DelItem(pick(8));
                cl.SrvReply(cl.Requests().empty() ? 0 : cl.Requests().back()->RequestID, static_cast<uint16_t>(pick(2)),
                            0);
                break;
            case 5:
                cl.SetBusyOper(false);
                cl.Req_AddNote(0, 1, u"n", u"", 0, {});
                cl.SrvReply(cl.Requests().back()->RequestID, 0, pick(8));
                break;
            default:
                if (pick(20) == 0) cl.ParseContactList(cl.GetContactListBin());
                break;
        }
        ExpectIndexAgrees(cl, 8);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace kavro
