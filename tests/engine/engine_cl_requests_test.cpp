// The contact-list family of TKavroClient against the test peer: what the
// engine sends, the limits reply, the hash reply, update brackets, and the
// fetching of authorization messages kept while the account was offline.
// (Replies that the store applies are in engine_cl_store_test.cpp.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/engine_fixture.h"

namespace kavro {
namespace {

using enginetest::TEngineFixture;

TEST(EngineCL, SendersNeedALogin) {
    // Offline, a send would reach a closed socket and be reported as a
    // failed connection: nothing reported means nothing sent.
    TEngineFixture f;
    f.engine->RequestContactList();
    f.engine->RequestMD5Verify();
    f.engine->SendAuthRequest(u"bob", u"hi", 0);
    f.engine->SendAuthReply(u"bob", true, 0);
    f.engine->SendAuthRevoke(u"bob", u"bye", 0);
    EXPECT_TRUE(f.failures.empty());
    ASSERT_TRUE(f.LogIn());
    f.engine->Logoff();
    f.engine->RequestContactList();
    f.engine->SendAuthRequest(u"bob", u"hi", 0);
    EXPECT_TRUE(f.failures.empty());
}

TEST(EngineCL, RequestBodies) {
    TEngineFixture f;
    ASSERT_TRUE(f.LogIn());
    TKavroHeader h;
    f.engine->RequestContactList();
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_CL, BEX_CL_LIST_REQ, &h));
    EXPECT_EQ(h.ReqID, 0u);
    EXPECT_TRUE(h.Data.empty());
    f.engine->RequestMD5Verify();
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_CL, BEX_CL_VERIFY_REQ, &h));
    EXPECT_EQ(h.ReqID, 0u);
    EXPECT_TRUE(h.Data.empty());

    struct Case {
        const char* name;
        void (*send)(TKavroClient&);
        uint16_t sub;
        std::string body;
    };
    const Case cases[] = {
        {"request", [](TKavroClient& e) { e.SendAuthRequest(u"J\u00fcrgen", u"add me", 0); }, BEX_CL_AUTH_REQ,
         MakeTLD(1, "J\xc3\xbcrgen") + MakeTLD(2, "add me")},
        {"request via transport", [](TKavroClient& e) { e.SendAuthRequest(u"bob", u"", 7); }, BEX_CL_AUTH_REQ,
         MakeTLD(1, "bob") + MakeTLD(2, "") + MakeTLD(0x1001, std::string("\0\0\0\x07", 4))},
        {"granted", [](TKavroClient& e) { e.SendAuthReply(u"bob", true, 0); }, BEX_CL_AUTH_REPLY,
         MakeTLD(1, "bob") + MakeTLD(2, std::string("\0\x01", 2))},
        {"denied", [](TKavroClient& e) { e.SendAuthReply(u"bob", false, 0); }, BEX_CL_AUTH_REPLY,
         MakeTLD(1, "bob") + MakeTLD(2, std::string("\0\x02", 2))},
        {"denied via transport", [](TKavroClient& e) { e.SendAuthReply(u"bob", false, 0x01020304); }, BEX_CL_AUTH_REPLY,
         MakeTLD(1, "bob") + MakeTLD(2, std::string("\0\x02", 2)) + MakeTLD(0x1001, "\x01\x02\x03\x04")},
        {"revoke", [](TKavroClient& e) { e.SendAuthRevoke(u"bob", u"gone", 0); }, BEX_CL_AUTH_REVOKE,
         MakeTLD(1, "bob") + MakeTLD(2, "gone")},
    };
    for (const Case& c : cases) {
        c.send(*f.engine);
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_CL, c.sub, &h)) << c.name;
        EXPECT_EQ(h.ReqID, 0u) << c.name;
        EXPECT_EQ(h.Data, c.body) << c.name;
    }
}

TEST(EngineCL, ParametersReply) {
    TEngineFixture f;
    ASSERT_TRUE(f.LogIn());
    std::string full;
    for (uint32_t t = 1; t <= 13; ++t) {
        if (t == 10)
            full += MakeTLD(10, "\x05");  // any non-zero octet is true
        else
            full += MakeTLD(t, PackDWord(100 + t));
    }
    full += MakeTLD(14, "ignored") + MakeTLD(0x1001, PackDWord(1));
    EXPECT_TRUE(f.Exchange(BEX_CL, BEX_CL_PARAMS_REPLY, full).empty());
    const TContactListParams& p = f.engine->KavroInfo.KavroParams.BEX_CL_PARAMS;
    const TContactListParams want{101, 102, 103, 104, 105, 106, 107, 108, true, 111, 112, 113};
    EXPECT_EQ(p, want);
    EXPECT_EQ(f.engine->OffAuthCount(), 109u);
    EXPECT_EQ(f.engine->KavroCL.BEX_CL_PARAMS, want);

    // Only the count of offline authorization messages: the limits stay, the
    // store still gets its copy.
    f.engine->KavroCL.BEX_CL_PARAMS = TContactListParams{};
    f.Exchange(BEX_CL, BEX_CL_PARAMS_REPLY, MakeTLD(9, PackDWord(3)));
    EXPECT_EQ(f.engine->OffAuthCount(), 3u);
    EXPECT_EQ(f.engine->KavroInfo.KavroParams.BEX_CL_PARAMS, want);
    EXPECT_EQ(f.engine->KavroCL.BEX_CL_PARAMS, want);

    // Repeated elements: the last wins; a zero octet is false.
    f.Exchange(BEX_CL, BEX_CL_PARAMS_REPLY,
               MakeTLD(1, PackDWord(1)) + MakeTLD(1, PackDWord(2)) + MakeTLD(10, std::string(1, '\0')));
    EXPECT_EQ(f.engine->KavroInfo.KavroParams.BEX_CL_PARAMS.MaxGroupsCount, 2u);
    EXPECT_FALSE(f.engine->KavroCL.BEX_CL_PARAMS.AutoRemoveAuth);

    // A new login forgets the limits of the earlier one.
    f.engine->Logoff();
    ASSERT_TRUE(f.LogIn());
    EXPECT_EQ(f.engine->KavroInfo.KavroParams.BEX_CL_PARAMS, TContactListParams{});
}

TEST(EngineCL, VerifyReplyAndUpdateBrackets) {
    TEngineFixture f;
    ASSERT_TRUE(f.LogIn());
    std::vector<std::string> events;
    f.engine->OnVerifyReply = [&](const TBytes& hash) { events.push_back("hash:" + hash); };
    f.engine->OnBeginUpdateCL = [&](TKavroClient&) { events.push_back("begin"); };
    f.engine->OnEndUpdateCL = [&](TKavroClient&) { events.push_back("end"); };
    const std::string md5(16, '\xAB');
    f.Exchange(BEX_CL, BEX_CL_BEGIN_UPDATE, "whatever");
    f.Exchange(BEX_CL, BEX_CL_VERIFY_REPLY, MakeTLD(2, "x") + MakeTLD(1, md5) + MakeTLD(1, std::string("\0z", 2)));
    f.Exchange(BEX_CL, BEX_CL_VERIFY_REPLY, MakeTLD(2, "no hash"));
    f.Exchange(BEX_CL, BEX_CL_END_UPDATE, "");
    const std::vector<std::string> want = {"begin", "hash:" + md5, "hash:" + std::string("\0z", 2), "end"};
    EXPECT_EQ(events, want);
}

TEST(EngineCL, UnknownAndClientOnlySubtypesAreIgnored) {
    TEngineFixture f;
    ASSERT_TRUE(f.LogIn());
    int events = 0;
    f.engine->OnContactListRcvd = [&](TKavroClient&) { ++events; };
    f.engine->OnVerifyReply = [&](const TBytes&) { ++events; };
    f.engine->OnBeginUpdateCL = [&](TKavroClient&) { ++events; };
    f.engine->KavroCL.OnAuthMsg = [&](const TKavroAuthMsg&) { ++events; };
    const std::string body = MakeTLD(1, "bob") + MakeTLD(2, "x");
    for (uint16_t sub : {0, 1, 3, 5, 7, 9, 11, 16, 18, 22, 0xFFFF})
        EXPECT_TRUE(f.Exchange(BEX_CL, sub, body).empty()) << sub;
    EXPECT_EQ(events, 0);
    EXPECT_EQ(f.engine->ConnectState(), CONNECT_STATE_LOGGED_IN);
}

TEST(EngineCL, OfflineAuthorizationMessagesAreFetchedOnceAndDeleted) {
    TEngineFixture f;
    ASSERT_TRUE(f.LogIn());
    f.Exchange(BEX_CL, BEX_CL_PARAMS_REPLY, MakeTLD(9, PackDWord(2)));
    ASSERT_EQ(f.engine->OffAuthCount(), 2u);

    // Activation first, then the request for the stored messages; the count
    // is used up.
    f.engine->ActivatePresence();
    TKavroHeader h;
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_PRES, BEX_PRES_ACTIVATE, &h));
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_CL, BEX_CL_OFFAUTH_REQ, &h));
    EXPECT_EQ(h.ReqID, 0u);
    EXPECT_TRUE(h.Data.empty());
    EXPECT_EQ(f.engine->OffAuthCount(), 0u);
    f.engine->ActivatePresence();
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_PRES, BEX_PRES_ACTIVATE));
    EXPECT_TRUE(f.Quiet());

    // The end of the stored messages is answered by their deletion, with
    // whatever body it came.
    const std::vector<TKavroHeader> sent = f.Exchange(BEX_CL, BEX_CL_OFFAUTH_DONE, "junk", 42);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].BexType, BEX_CL);
    EXPECT_EQ(sent[0].BexSub, BEX_CL_OFFAUTH_DEL);
    EXPECT_EQ(sent[0].ReqID, 0u);
    EXPECT_TRUE(sent[0].Data.empty());
}

}  // namespace
}  // namespace kavro
