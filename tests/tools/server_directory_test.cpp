// The reference server's UD and TP families through the library over
// loopback: details kept with the account and shown to others, the own
// update, the search criteria, the secure update with its password check,
// and the echo network's transport accounts end to end.
#include <tuple>

#include "core/model/u_kavro_tp.h"
#include "tests/tools/server_fixture.h"

// Search criteria are written with designated initializers naming only the
// fields that are set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kavro::servertest {
namespace {

// Directory and transport events of one client.
struct TDirectory {
    std::vector<std::pair<uint16_t, TKavroUser>> details;
    std::vector<uint16_t> updates, secure;
    std::vector<std::tuple<uint16_t, TSearchReply, uint32_t>> found;
    int udParams = 0, tpParams = 0;
    std::vector<std::pair<uint16_t, uint32_t>> tpReplies, tpStates;
    std::vector<uint32_t> tpReady;

    explicit TDirectory(TKavroClient& E) {
        E.OnUDParams = [this](TKavroClient&) { ++udParams; };
        E.OnTpParams = [this](TKavroClient&) { ++tpParams; };
        E.OnDetailsRcvd = [this](uint32_t, uint16_t C, const TKavroUser& U) { details.emplace_back(C, U); };
        E.OnDetailsUpd = [this](uint16_t C, uint32_t, uint32_t) { updates.push_back(C); };
        E.OnSecureUpd = [this](uint16_t C) { secure.push_back(C); };
        E.OnSearchReply = [this](uint16_t C, const TSearchReply& R, uint32_t N, uint32_t) {
            found.emplace_back(C, R, N);
        };
        E.OnTpUpdReply = [this](uint16_t C, uint32_t T) { tpReplies.emplace_back(C, T); };
        E.OnTpStateChanged = [this](uint16_t C, uint32_t T) { tpStates.emplace_back(C, T); };
        E.OnTpItemReady = [this](uint32_t T, const TTranspOptions&) { tpReady.push_back(T); };
    }
};

// Asks for Account's details and returns the reply.
std::pair<uint16_t, TKavroUser> Details(TClient& C, TDirectory& D, std::u16string_view Account) {
    const size_t before = D.details.size();
    C.e->RequestDetails(Account, 0, 0);
    if (!RunUntil([&] { return D.details.size() > before; })) return {0xFFFF, {}};
    return D.details.back();
}

// Runs a search and returns every reply up to the last one.
std::vector<std::tuple<uint16_t, TSearchReply, uint32_t>> Search(TClient& C, TDirectory& D, const TSearchRequest& R) {
    D.found.clear();
    C.e->SearchRequest(R, 0);
    RunUntil([&] { return !D.found.empty() && std::get<1>(D.found.back()).LastReply; });
    return D.found;
}

TEST(ServerDirectory, DetailsUpdateAndSearch) {
    TServerFixture f;
    auto alice = f.Client("alice");
    auto bob = f.Client("bob");
    TDirectory da(*alice->e), db(*bob->e);
    ASSERT_TRUE(alice->LogIn());
    ASSERT_TRUE(bob->LogIn());
    ASSERT_TRUE(RunUntil([&] { return da.udParams == 1 && da.tpParams == 1; }));
    EXPECT_EQ(alice->e->KavroInfo.KavroParams.BEX_UD_PARAMS.MaxDetailsFieldLen, server::kMaxDetailsFieldLen);

    // The own details fill the cache; an update sends what changed.
    ASSERT_EQ(Details(*alice, da, u"alice").first, server::kUdOk);
    TKavroUser mine = alice->e->KavroUser();
    EXPECT_EQ(mine.Account, u"alice");
    mine.NickName = u"Ali";
    mine.City = u"Berlin";
    mine.Gender = 2;
    mine.Birthday = 25569.0 + 365 * 30;  // thirty-odd years old
    alice->e->UpdateDetails(mine, 1, 0);
    ASSERT_TRUE(RunUntil([&] { return da.updates.size() == 1; }));
    EXPECT_EQ(da.updates[0], server::kUdOk);
    EXPECT_EQ(alice->e->KavroUser(), mine);

    // Anyone sees them.
    const auto [code, seen] = Details(*bob, db, u"ALICE");
    EXPECT_EQ(code, server::kUdOk);
    EXPECT_EQ(seen.NickName, u"Ali");
    EXPECT_EQ(seen.City, u"Berlin");
    EXPECT_EQ(seen.Birthday, mine.Birthday);
    EXPECT_EQ(Details(*bob, db, u"nobody").first, server::kUdNotFound);

    // Only the own details can be changed.
    TKavroUser forged = mine;
    forged.Account = u"bob";
    forged.City = u"Rome";
    alice->e->UpdateDetails(forged, 2, 0);
    ASSERT_TRUE(RunUntil([&] { return da.updates.size() == 2; }));
    EXPECT_EQ(da.updates[1], server::kUdNotAllowed);
    EXPECT_EQ(Details(*bob, db, u"bob").second.City, u"");

    struct Case {
        const char* name;
        TSearchRequest request;
        std::u16string want;  // empty: nobody
    };
    const Case cases[] = {
        {"by account", {.AccountName = u"Alice"}, u"alice"},
        {"by account, nick ignored", {.AccountName = u"alice", .NickName = u"zzz"}, u"alice"},
        {"by part of the city, any case", {.City = u"ERL"}, u"alice"},
        {"city and gender", {.City = u"berlin", .Gender = 2}, u"alice"},
        {"wrong gender", {.City = u"berlin", .Gender = 1}, u""},
        {"age range", {.NickName = u"ali", .AgeMin = 18, .AgeMax = 99}, u"alice"},
        {"too young", {.NickName = u"ali", .AgeMax = 10}, u""},
        {"online only", {.City = u"Berlin", .OnlineOnly = true}, u"alice"},
        {"unknown e-mail", {.Email = u"x@y"}, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto replies = Search(*bob, db, c.request);
        ASSERT_EQ(replies.size(), 1u);
        const auto& [rc, reply, total] = replies[0];
        EXPECT_TRUE(reply.LastReply);
        if (c.want.empty()) {
            EXPECT_EQ(rc, server::kUdNotFound);
            EXPECT_EQ(total, 0u);
        } else {
            EXPECT_EQ(rc, server::kUdOk);
            EXPECT_EQ(reply.AccountName, c.want);
            EXPECT_EQ(total, 1u);
            EXPECT_TRUE(reply.Online);
        }
    }
    // A broad search reports every match, the last one flagged.
    TSearchRequest broad;
    broad.OnlineOnly = true;
    const auto all = Search(*bob, db, broad);
    ASSERT_EQ(all.size(), 2u);  // alice and bob are online
    EXPECT_FALSE(std::get<1>(all[0]).LastReply);
    EXPECT_EQ(std::get<2>(all[1]), 2u);
}

TEST(ServerDirectory, SecureUpdateChecksTheCurrentPassword) {
    TServerFixture f;
    auto alice = f.Client("alice");
    TDirectory d(*alice->e);
    ASSERT_TRUE(alice->LogIn());
    alice->e->UpdateSecure(u"wrong", u"", u"fresh-pw");
    ASSERT_TRUE(RunUntil([&] { return d.secure.size() == 1; }));
    EXPECT_EQ(d.secure[0], server::kUdWrongPassword);

    const TBytes before = alice->e->LoginPassHash();
    alice->e->UpdateSecure(u"pw-alice", u"alice@safe.test", u"fresh-pw");
    ASSERT_TRUE(RunUntil([&] { return d.secure.size() == 2; }));
    EXPECT_EQ(d.secure[1], server::kUdOk);
    EXPECT_EQ(alice->e->LoginPassHash(), MakePassHash(u"alice", u"fresh-pw"));
    EXPECT_NE(alice->e->LoginPassHash(), before);
    EXPECT_EQ(Details(*alice, d, u"alice").second.SecureEmail, u"alice@safe.test");
    EXPECT_FALSE(f.LogHas("fresh-pw"));

    // The secure e-mail is the owner's only; the new password logs in.
    auto bob = f.Client("bob");
    TDirectory db(*bob->e);
    ASSERT_TRUE(bob->LogIn());
    EXPECT_EQ(Details(*bob, db, u"alice").second.SecureEmail, u"");
    EXPECT_FALSE(f.Client("alice")->LogIn());
    EXPECT_TRUE(f.Client("alice", "fresh-pw")->LogIn());
}

TEST(ServerDirectory, EchoNetworkTransportEndToEnd) {
    TServerFixture f;
    auto alice = f.Client("alice");
    TDirectory d(*alice->e);
    ASSERT_TRUE(alice->LogIn());
    ASSERT_TRUE(RunUntil([&] { return d.tpParams == 1; }));
    TKavroClient& e = *alice->e;
    const TBytes uuid = e.KavroTP.GetTransportUUID(u"echo NETWORK");
    ASSERT_EQ(uuid.size(), 16u);

    const size_t before = alice->actions.size();
    ASSERT_EQ(e.KavroCL.Req_AddTransport(0, uuid, u"me@echo", u"My echo"), CL_REQ_SENT);
    ASSERT_TRUE(RunUntil([&] { return alice->actions.size() > before; }));
    ASSERT_EQ(alice->actions.back().ResCode, server::kClOk);
    const uint32_t tp = alice->actions.back().ItemID;
    EXPECT_TRUE(e.TranspSupports(tp, TP_SUPPORT_ADD_ACCS));
    EXPECT_FALSE(e.TranspSupports(tp, TP_SUPPORT_AVATARS));
    EXPECT_EQ(e.TranspCountSupport(TP_SUPPORT_UPD_OWN_DETS), 1);

    // Managing before the settings arrived is refused; the settings make
    // it ready; connecting reports the state.
    e.SendTranspManage(tp, server::kTpManageConnect, 1, 0, u"", true);
    ASSERT_TRUE(RunUntil([&] { return d.tpReplies.size() == 1; }));
    EXPECT_EQ(d.tpReplies[0], std::make_pair(server::kTpNotReady, tp));
    TSavedTransp settings;
    settings.Password = "echo-secret";
    e.SendTranspSettings(tp, settings);
    ASSERT_TRUE(RunUntil([&] { return d.tpReady.size() == 1; }));
    EXPECT_EQ(d.tpReplies.back(), std::make_pair(server::kTpOk, tp));
    e.SendTranspManage(tp, server::kTpManageConnect, 1, 0, u"", true);
    e.SendTranspManage(tp, server::kTpManageDisconnect, 0, 0, u"", true);
    ASSERT_TRUE(RunUntil([&] { return d.tpStates.size() == 2; }));
    EXPECT_EQ(d.tpStates[0], std::make_pair(server::kTpStateOnline, tp));
    EXPECT_EQ(d.tpStates[1], std::make_pair(server::kTpStateOffline, tp));
    e.SendTranspManage(tp + 100, server::kTpManageConnect, 1, 0, u"", true);
    ASSERT_TRUE(RunUntil([&] { return d.tpReplies.size() == 3; }));
    EXPECT_EQ(d.tpReplies[2], std::make_pair(server::kTpNotFound, tp + 100));
    EXPECT_FALSE(f.LogHas("echo-secret"));

    // A contact of the echo network answers with the same text.
    e.SendIM(u"someone", "ping through the gateway", 5, tp, false);
    ASSERT_TRUE(RunUntil([&] { return !alice->msgs.empty(); }));
    EXPECT_EQ(alice->msgs[0].Account, u"someone");
    EXPECT_EQ(alice->msgs[0].Data, "ping through the gateway");
    EXPECT_EQ(alice->msgs[0].TranspID, tp);

    // A details update for the transport is answered for it and leaves the
    // own details alone.
    TKavroUser nick;
    nick.Account = u"me@echo";
    nick.NickName = u"Echoer";
    e.UpdateDetails(nick, 3, tp);
    ASSERT_TRUE(RunUntil([&] { return d.updates.size() == 1; }));
    EXPECT_EQ(d.updates[0], server::kUdOk);
    EXPECT_EQ(e.KavroUser().NickName, u"");

    // A deleted item leaves the session's ready list when another one is
    // set up: the list stays bounded by the transports a list may hold.
    size_t acted = alice->actions.size();
    ASSERT_EQ(e.KavroCL.Req_DelItem(tp), CL_REQ_SENT);
    ASSERT_TRUE(RunUntil([&] { return alice->actions.size() > acted; }));
    acted = alice->actions.size();
    ASSERT_EQ(e.KavroCL.Req_AddTransport(0, uuid, u"me2@echo", u"Echo 2"), CL_REQ_SENT);
    ASSERT_TRUE(RunUntil([&] { return alice->actions.size() > acted; }));
    e.SendTranspSettings(alice->actions.back().ItemID, settings);
    ASSERT_TRUE(RunUntil([&] { return d.tpReady.size() == 2; }));
    EXPECT_EQ(f.srv->Session("alice")->TpReady, std::vector<uint32_t>{alice->actions.back().ItemID});
}

}  // namespace
}  // namespace kavro::servertest
