// The whole start of a session as a host drives it, checked packet by packet
// at the test peer: login; parameters of every family, own presence and the
// contact list requested from OnLogin; identity, status and activation from
// OnContactListRcvd; then the offline authorization messages and offline
// messages the server announced, each batch closed by its delete request.
#include <gtest/gtest.h>

#include "tests/engine/engine_fixture.h"

namespace kavro::enginetest {
namespace {

// A contact-list body with one group and one contact in it.
std::string SmallList() {
    const std::string group = MakeSTLD(0x0001, "Friends");
    const std::string contact = MakeSTLD(0x0002, "bob") + MakeSTLD(0x0003, "Bob");
    return PackDWord(2) +  //
           PackWord(CL_ITEM_GROUP) + PackDWord(10) + PackDWord(0) + PackDWord(static_cast<uint32_t>(group.size())) +
           group +  //
           PackWord(CL_ITEM_CONTACT) + PackDWord(11) + PackDWord(10) +
           PackDWord(static_cast<uint32_t>(contact.size())) + contact;
}

// 2021-03-01 12:00:00 UTC, in winter time (UTC+1) in the test time zone.
constexpr uint64_t kStoredAt = 1614600000;

TEST(EngineSessionFlow, HostSequenceFromLoginToOfflineDelivery) {
    TEngineFixture f;
    TKavroClient& e = *f.engine;
    e.SetClientName(u"kavro test");
    e.SetClientVerMaj(1);
    e.SetClientVerBuild(7);
    e.SetClientType(1);
    e.SetClientLang(9);
    e.SetCaps(std::string("\x00\x01", 2));
    e.SetStatus(1);
    e.SetStatusName(u"here");

    int lists = 0;
    std::vector<TOwnPresInfo> own;
    std::vector<TKavroAuthMsg> auths;
    std::vector<TKavroMsg> msgs;
    e.OnLogin = [&](TKavroClient& c) {
        ++f.logins;
        c.RequestBexParams();
        c.RequestPresenceInfo(0);
        c.RequestContactList();
    };
    e.OnContactListRcvd = [&](TKavroClient& c) {
        ++lists;
        c.SetCapsAndClient();
        c.UpdateStatus();
        c.ActivatePresence();
    };
    e.OnOwnPresInfo = [&](const TOwnPresInfo& info, uint32_t) { own.push_back(info); };
    e.KavroCL.OnAuthMsg = [&](const TKavroAuthMsg& m) { auths.push_back(m); };
    e.OnMsgRcvd = [&](const TKavroMsg& m) { msgs.push_back(m); };

    // Presence at version 1.4: the full client identity and own presence.
    ASSERT_TRUE(f.LogIn(Version(BEX_PRES, 1, 1, 4)));

    // What OnLogin sent, in order: parameters of families 2, 3, 4, then the
    // own-presence request (no transport: empty body), then the list request.
    TKavroHeader h;
    for (uint16_t family : {BEX_CL, BEX_PRES, BEX_IM}) {
        ASSERT_TRUE(f.peer.ExpectPacket(family, BEX_PARAMS_REQ, &h));
        EXPECT_EQ(h.Data, "");
    }
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_PRES, BEX_PRES_INFO_REQ, &h));
    EXPECT_EQ(h.Data, "");
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_CL, BEX_CL_LIST_REQ, &h));
    EXPECT_EQ(h.Data, "");

    // The server answers: two stored authorization messages, one stored
    // message, own presence, then the list.
    f.peer.SendRaw(RawPacket(BEX_CL, BEX_CL_PARAMS_REPLY, 0, MakeTLD(1, PackDWord(50)) + MakeTLD(9, PackDWord(2))) +
                   RawPacket(BEX_PRES, BEX_PRES_PARAMS_REPLY, 0, MakeTLD(1, PackDWord(64))) +
                   RawPacket(BEX_IM, BEX_IM_PARAMS_REPLY, 0, MakeTLD(2, PackDWord(4096)) + MakeTLD(3, PackDWord(1))) +
                   RawPacket(BEX_PRES, BEX_PRES_INFO, 0, MakeTLD(1, "alice") + MakeTLD(7, PackWord(2))) +
                   RawPacket(BEX_CL, BEX_CL_LIST_REPLY, 0, MakeTLD(1, SmallList())));

    // What OnContactListRcvd sent: identity, status, activation, then the
    // two offline requests, authorization messages first.
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_PRES, BEX_PRES_SET_CAPS, &h));
    EXPECT_EQ(h.Data, MakeTLD(1, std::string("\x00\x01", 2)) + MakeTLD(2, PackWord(1)) + MakeTLD(3, "kavro test") +
                          MakeTLD(4, PackWord(1) + PackWord(0) + PackWord(0) + PackWord(7)) + MakeTLD(5, PackWord(9)) +
                          MakeTLD(8, PackDWord(0)) + MakeTLD(9, ""));
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_PRES, BEX_PRES_SET_STATUS, &h));
    EXPECT_EQ(h.Data, MakeTLD(1, PackDWord(1)) + MakeTLD(2, "here"));
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_PRES, BEX_PRES_ACTIVATE, &h));
    EXPECT_EQ(h.Data, "");
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_CL, BEX_CL_OFFAUTH_REQ, &h));
    EXPECT_EQ(h.Data, "");
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_IM, BEX_IM_OFFLINE_REQ, &h));
    EXPECT_EQ(h.Data, "");
    EXPECT_EQ(e.OffAuthCount(), 0u);
    EXPECT_EQ(e.OfflineMsgCount(), 0u);

    // The stored authorization messages and their end mark.
    auto answers =
        f.Exchange(BEX_CL, BEX_CL_AUTH_REQ,
                   MakeTLD(1, "carol") + MakeTLD(2, "hi") + MakeTLD(3, "") + MakeTLD(4, PackQWord(kStoredAt)));
    EXPECT_TRUE(answers.empty());
    answers =
        f.Exchange(BEX_CL, BEX_CL_AUTH_REPLY,
                   MakeTLD(1, "bob") + MakeTLD(2, PackWord(1)) + MakeTLD(3, "") + MakeTLD(4, PackQWord(kStoredAt)));
    EXPECT_TRUE(answers.empty());
    answers = f.Exchange(BEX_CL, BEX_CL_OFFAUTH_DONE, "");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].BexType, BEX_CL);
    EXPECT_EQ(answers[0].BexSub, BEX_CL_OFFAUTH_DEL);
    EXPECT_EQ(answers[0].Data, "");

    // The stored message and its end mark.
    answers = f.Exchange(BEX_IM, BEX_IM_MSG_IN,
                         MakeTLD(1, "bob") + MakeTLD(2, PackDWord(77)) + MakeTLD(3, PackDWord(1)) +
                             MakeTLD(4, "later") + MakeTLD(7, "") + MakeTLD(8, PackQWord(kStoredAt)));
    EXPECT_TRUE(answers.empty());
    answers = f.Exchange(BEX_IM, BEX_IM_OFFLINE_DONE, "");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].BexType, BEX_IM);
    EXPECT_EQ(answers[0].BexSub, BEX_IM_OFFLINE_DEL);
    EXPECT_EQ(answers[0].Data, "");

    // What the host heard.
    EXPECT_EQ(lists, 1);
    EXPECT_EQ(e.KavroCL.GetItemsCount(), 2u);
    EXPECT_EQ(e.KavroInfo.KavroParams.BEX_CL_PARAMS.MaxGroupsCount, 50u);
    EXPECT_EQ(e.KavroCL.BEX_CL_PARAMS.MaxGroupsCount, 50u);
    EXPECT_EQ(e.KavroInfo.KavroParams.BEX_PRES_PARAMS.MaxStatusNameLen, 64u);
    EXPECT_EQ(e.KavroInfo.KavroParams.BEX_IM_PARAMS.MaxMsgDataLen, 4096u);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].Account, u"alice");
    EXPECT_EQ(own[0].CurInstCount, 2u);
    EXPECT_EQ(e.KavroInfo.OwnPresInfo.Account, u"alice");

    const TDateTime local = LocalDate(kStoredAt, 1);
    ASSERT_EQ(auths.size(), 2u);
    EXPECT_EQ(auths[0].AuthType, AUTH_TYPE_REQUEST);
    EXPECT_EQ(auths[0].Account, u"carol");
    EXPECT_EQ(auths[0].Text, u"hi");
    EXPECT_TRUE(auths[0].OfflineAuth);
    EXPECT_TRUE(SameDate(auths[0].OfflineDT, local));
    EXPECT_EQ(auths[1].AuthType, AUTH_TYPE_REPLY);
    EXPECT_EQ(auths[1].Code, AUTH_CODE_GRANTED);
    EXPECT_TRUE(auths[1].OfflineAuth);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].Account, u"bob");
    EXPECT_EQ(msgs[0].UniqID, 77u);
    EXPECT_EQ(msgs[0].Data, "later");
    EXPECT_TRUE(msgs[0].OfflineMsg);
    EXPECT_TRUE(SameDate(msgs[0].OfflineDT, local));

    // A second activation has nothing left to fetch.
    e.ActivatePresence();
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_PRES, BEX_PRES_ACTIVATE));
    EXPECT_TRUE(f.Quiet());
}

}  // namespace
}  // namespace kavro::enginetest
