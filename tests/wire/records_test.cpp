// Value records of the protocol, the contact list, the transport catalogue
// and the engine's events: they start zeroed, compare by value, and keep the
// field order the wire handlers and hosts rely on.
#include <gtest/gtest.h>

#include <type_traits>

#include "core/engine/u_kavro_events.h"
#include "core/model/u_cl_const.h"
#include "core/model/u_kavro_tp_types.h"
#include "core/wire/u_im_types.h"
#include "core/wire/u_kavro_codes.h"
#include "core/wire/u_kavro_const.h"

// The order checks below name only some fields of each record on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kavro {
namespace {

// Designated initializers must follow declaration order, so each of these
// compiles only while the fields stand in the order the records promise.
[[maybe_unused]] constexpr TBexVersion kVersion{.BexType = 3, .BexDev = 1, .VerMajor = 1, .VerMinor = 5};
[[maybe_unused]] const TContactListParams kClParams{.MaxUserSTLDLen = 8, .AutoRemoveAuth = true, .MaxNotesCount = 11};
[[maybe_unused]] const TFileMsg kFileMsg{.Account = u"bob",
                                         .Contact = u"",
                                         .ReqID = 3,
                                         .FtUniqID = -1,
                                         .Code = 2,
                                         .FilesCount = 1,
                                         .FilesSize = 10,
                                         .ProxyHost = u"p",
                                         .ProxytPort = 9};
[[maybe_unused]] const TKavroRegReply kRegReply{
    .ResCode = 4, .RegURL = u"u", .NewAcc = u"a", .DisallLast = u"_", .MinAccNameLen = 3};
[[maybe_unused]] const TKavroItem kItem{.ItemType = CL_ITEM_NOTE, .ItemID = 1, .GroupID = 2, .ItemDataLen = 0};

TEST(Records, StartZeroed) {
    const TKavroMsg msg;
    EXPECT_TRUE(msg.Account.empty());
    EXPECT_EQ(msg.UniqID, 0u);
    EXPECT_FALSE(msg.AckRequired);
    EXPECT_EQ(msg.OfflineDT, 0.0);
    EXPECT_EQ(msg.TranspID, 0u);

    const TKavroInfo info;
    EXPECT_TRUE(info.GenSupBexs.empty());
    EXPECT_EQ(info.GenMaxBexLen, 0u);
    EXPECT_FALSE(info.KavroParams.BEX_CL_PARAMS.AutoRemoveAuth);
    EXPECT_EQ(info.KavroParams.BEX_FT_PARAMS.FTTodayTransf, 0);
    EXPECT_EQ(info.OwnPresInfo, TOwnPresInfo{});

    const TTranspItem tp;
    EXPECT_TRUE(tp.UUID.empty());
    for (uint32_t s : tp.PresStatusesArray) EXPECT_EQ(s, 0u);
    EXPECT_FALSE(tp.AuthReqMsgsSupport);  // the parser sets it, not the record
    EXPECT_FALSE(tp.DetsFields.PositionField);

    const TKavroItem item;
    EXPECT_EQ(item.ItemType, 0);
    EXPECT_FALSE(item.ItemData.bTLD_0005_AUTH_FLAG);
    EXPECT_EQ(item.ItemData.sTLD_1001_TP_ITEM_ID, 0u);
    EXPECT_TRUE(item.ItemData.User_sTLDs.empty());

    EXPECT_EQ(TSavedTransp{}.TranspOpts.OptionsArray.size(), 0u);
}

TEST(Records, CompareByValue) {
    TQorStatusInfo a, b;
    EXPECT_EQ(a, b);
    b.ClientVer = std::string("\x00\x01", 2);  // octets, zero included
    EXPECT_NE(a, b);
    a.ClientVer = std::string("\x00\x01", 2);
    EXPECT_EQ(a, b);

    TKavroInfo x, y;
    y.GenSupBexs.push_back({BEX_IM, 12});  // family IM up to subtype 12
    EXPECT_NE(x, y);
    x.GenSupBexs.push_back(TBexTypeSub{.BexType = BEX_IM, .SubMax = 12});
    EXPECT_EQ(x, y);
    y.KavroParams.BEX_UD_PARAMS.SecEmailPassURL = u"https://example.org/";
    EXPECT_NE(x, y);

    TSavedTransp s1, s2;
    s2.TranspOpts.OptionsArray.push_back({1, 2, 3, u"n", u"v"});
    EXPECT_NE(s1, s2);
    s2 = s1;
    s2.TranspDets.Birthday = 25569.0;
    EXPECT_NE(s1, s2);
}

// The catalogue's fixed-size parts: ten presence statuses, 24 details flags
// and 13 search flags, each flag one octet.
TEST(Records, CatalogueSizes) {
    EXPECT_EQ(TTranspItem{}.PresStatusesArray.size(), 10u);
    static_assert(sizeof(TDetailsFields) == 24);
    static_assert(sizeof(TSearchFields) == 13);
}

// Each property-type constant is spelled like the item fields that hold it;
// both can be named side by side.
TEST(Records, PropertyTypesMatchFieldNames) {
    TItemData d;
    d.bTLD_1002_TP_UUID = true;
    d.sTLD_1002_TP_UUID = std::string(16, '\x01');
    EXPECT_EQ(sTLD_1002_TP_UUID, 0x1002);
    EXPECT_EQ(sTLD_2005_NOTE_MD5, 0x2005);
    EXPECT_EQ(d.sTLD_1002_TP_UUID.size(), 16u);
}

// Event types take records by constant reference: a handler reads the
// record during the call and copies what it keeps.
TEST(Records, EventsTakeRecordsByReference) {
    TKavroMsg kept;
    TOnMsgRcvd on_msg = [&](const TKavroMsg& m) { kept = m; };
    TKavroMsg m;
    m.Account = u"alice";
    m.Data = "hi";
    on_msg(m);
    EXPECT_EQ(kept, m);

    uint32_t tp = 0;
    bool warn = false;
    TOnShowNotif on_notif = [&](uint32_t id, const TShowNotifInfo& n) {
        tp = id;
        warn = n.IsWarning;
    };
    on_notif(7, TShowNotifInfo{.IsWarning = true});
    EXPECT_EQ(tp, 7u);
    EXPECT_TRUE(warn);

    static_assert(std::is_invocable_v<TNotifyEvent, TKavroClient&>);
    static_assert(std::is_invocable_v<TOnErrorCode, uint32_t, std::u16string>);
    static_assert(std::is_invocable_v<TOnItemAction, uint16_t, uint16_t, const TKavroItem*, bool>);
    static_assert(std::is_invocable_v<TOnItemAction, uint16_t, uint16_t, std::nullptr_t, bool>);
}

}  // namespace
}  // namespace kavro
