// The reference server's COM family through the library: logins in both
// forms, refusals, registration, redirect with cookie, a second login of
// the same account.
#include "tests/tools/server_fixture.h"

namespace kavro::servertest {
namespace {

// The supported families and versions are known as soon as the login completes, but the family
// parameters come in later packets. So the test waits until the IM limit becomes nonzero before
// reading the CL and PRES limits.
TEST(ServerCom, Md5LoginStartsASessionAndNeverLogsThePassword) {
    TServerFixture f;
    auto alice = f.Client("alice");
    ASSERT_TRUE(alice->LogIn());
    EXPECT_EQ(alice->e->ConnectState(), CONNECT_STATE_LOGGED_IN);
    EXPECT_TRUE(alice->e->BexSupported(BEX_IM, BEX_IM_MULTI_MSG));
    EXPECT_TRUE(alice->e->CheckBexVer(BEX_PRES, 1, 3));
    EXPECT_TRUE(alice->e->BexSupported(BEX_UD, BEX_UD_SECURE_UPD_REPLY));
    EXPECT_TRUE(alice->e->BexSupported(BEX_TP, BEX_TP_AVATAR_HASH));
    // The parameters of the three families arrived.
    ASSERT_TRUE(RunUntil([&] { return alice->e->KavroInfo.KavroParams.BEX_IM_PARAMS.MaxMsgDataLen != 0; }));
    EXPECT_EQ(alice->e->KavroInfo.KavroParams.BEX_CL_PARAMS.MaxGroupsCount, 100u);
    EXPECT_EQ(alice->e->KavroInfo.KavroParams.BEX_PRES_PARAMS.MaxClientNameLen, server::kMaxClientNameLen);
    EXPECT_EQ(alice->e->KavroInfo.OwnPresInfo.Account, u"alice");
    EXPECT_EQ(f.srv->SessionCount(), 1u);
    EXPECT_TRUE(f.LogHas("logged in as alice"));
    // No log line may contain the text pw-alice.
    for (const std::string& l : f.log) EXPECT_EQ(l.find("pw-alice"), std::string::npos) << l;

    // Logoff completes on the server only later, so the test waits for the session count to drop
    // to zero.
    alice->e->Logoff();
    ASSERT_TRUE(RunUntil([&] { return f.srv->SessionCount() == 0; }));
    EXPECT_TRUE(f.LogHas("alice logged off"));
}

TEST(ServerCom, WrongPasswordAndUnknownAccountAreRefusedAlike) {
    // Every case runs in both login forms. A wrong password, an unknown account and a one-letter
    // account all get the same code and the same text.
    for (const bool plain : {false, true}) {
        server::TServerOptions o;
        o.PlainLogin = plain;
        TServerFixture f(o);
        struct {
            const char* account;
            const char* password;
        } cases[] = {{"alice", "wrong"}, {"nobody", "pw-nobody"}, {"a", "x"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.account) + (plain ? " plain" : " md5"));
            auto client = f.Client(c.account, c.password);
            // Login is used rather than LogIn because the attempt is expected to fail; the test
            // waits on the failure callback instead.
            client->e->Login();
            ASSERT_TRUE(RunUntil([&] { return !client->failures.empty(); }));
            EXPECT_EQ(client->logins, 0);
            EXPECT_EQ(client->failures[0].first, server::kLoginBadCredentials);
            EXPECT_EQ(client->failures[0].second, u"Unknown account or wrong password");
        }
        // Refused attempts leave no session behind.
        EXPECT_EQ(f.srv->SessionCount(), 0u);
        // The right password still works on the same server.
        auto alice = f.Client("alice");
        EXPECT_TRUE(alice->LogIn()) << (plain ? "plain" : "md5");
    }
}

// "Dave" is folded to lower case, so the following "dave" is already taken. Names starting with
// '-' or containing a space, and empty passwords, are refused. Every reply also carries the
// minimum account length.
TEST(ServerCom, RegistrationCreatesAnAccountThatCanLogIn) {
    server::TServerOptions open;
    open.AllowRegistration = true;
    TServerFixture f(open);
    auto reg = f.Client("dave", "x");
    struct {
        const char* account;
        const char* password;
        uint16_t code;
    } cases[] = {
        {"Dave", "dave-pass", server::kRegOk},  // folded to lower case
        {"dave", "other", server::kRegTaken},    {"-bad", "x", server::kRegBadName},
        {"has space", "x", server::kRegBadName}, {"erin", "", server::kRegBadPassword},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        // Recording the count first lets the wait detect exactly the one new reply.
        const size_t before = reg->regs.size();
        reg->e->RegisterAcc(U16(c.account), U16(c.password), u"dave@example.test", u"");
        ASSERT_TRUE(RunUntil([&] { return reg->regs.size() > before; }));
        EXPECT_EQ(reg->regs.back().ResCode, c.code);
        EXPECT_EQ(reg->regs.back().MinAccNameLen, server::kMinAccountLen);
    }
    // The registered password must appear in no log line.
    for (const std::string& l : f.log) EXPECT_EQ(l.find("dave-pass"), std::string::npos) << l;
    auto dave = f.Client("dave", "dave-pass");
    EXPECT_TRUE(dave->LogIn());

    // A fixture built with default options refuses registration and creates no account.
    TServerFixture g;  // registration is off unless asked for
    auto reg2 = g.Client("frank", "x");
    reg2->e->RegisterAcc(u"frank", u"secret", u"", u"");
    ASSERT_TRUE(RunUntil([&] { return !reg2->regs.empty(); }));
    EXPECT_EQ(reg2->regs[0].ResCode, server::kRegNotAllowed);
    EXPECT_EQ(g.srv->Accounts().Find("frank"), nullptr);
}

TEST(ServerCom, FirstLoginIsRedirectedWithACookieTheServerAccepts) {
    server::TServerOptions o;
    // The first login is sent to this host and, because the port is 0, back to the same server,
    // where it completes using the cookie.
    o.RedirectHost = "127.0.0.1";  // port 0: back to this server
    TServerFixture f(o);
    auto alice = f.Client("alice");
    ASSERT_TRUE(alice->LogIn());
    EXPECT_TRUE(alice->failures.empty());
    EXPECT_TRUE(f.LogHas("redirected alice"));
    EXPECT_TRUE(f.LogHas("cookie of alice accepted"));
    EXPECT_EQ(f.srv->SessionCount(), 1u);

    // Cookies are bound to their account and good once.
    const TBytes cookie = f.srv->IssueCookie("bob");
    EXPECT_FALSE(f.srv->TakeCookie("alice", cookie));
    EXPECT_TRUE(f.srv->TakeCookie("bob", cookie));
    EXPECT_FALSE(f.srv->TakeCookie("bob", cookie));

    // The second login of the account is not redirected.
    alice->e->Logoff();
    // Clearing the log lets LogHas see only the second login.
    f.log.clear();
    ASSERT_TRUE(alice->LogIn());
    EXPECT_FALSE(f.LogHas("redirected"));
}

// Two clients of one account: the second login ends the first session with a bye carrying
// kByeOtherLogin, leaving one session that belongs to the second client.
TEST(ServerCom, ASecondLoginOfTheAccountEndsTheFirstWithABye) {
    TServerFixture f;
    auto first = f.Client("bob");
    auto second = f.Client("bob");
    ASSERT_TRUE(first->LogIn());
    ASSERT_TRUE(second->LogIn());
    ASSERT_TRUE(RunUntil([&] { return !first->byes.empty(); }));
    EXPECT_EQ(first->byes[0].first, server::kByeOtherLogin);
    EXPECT_EQ(second->e->ConnectState(), CONNECT_STATE_LOGGED_IN);
    EXPECT_EQ(f.srv->SessionCount(), 1u);
}

}  // namespace
}  // namespace kavro::servertest
