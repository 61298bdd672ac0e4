// TKavroClient against the scriptable test peer over real TCP: login in its
// forms, failures, redirects, keep-alive, registration, batching, and
// handlers that call back into the engine.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <memory>
#include <string>
#include <vector>

#include "core/engine/u_kavro_proto.h"
#include "core/net/socket_transport.h"
#include "core/sys/base64.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"
#include "core/sys/event_loop.h"
#include "tests/support/kavro_peer.h"
#include "tests/support/memory_transport.h"
#include "tests/support/packets.h"
#include "tests/support/test_server.h"

namespace kavro {
namespace {

using test::TKavroPeer;

// Runs the thread's loop until Done or a generous limit (a safety net, not a
// timing assertion).
template <class Pred>
void RunUntil(Pred Done, int LimitMs = 10000) {
    // Steps the current thread's loop in 10 ms slices and checks Done before each slice. The
    // variable waited adds up nominal slice time, not wall-clock time, so the default 10000 allows
    // at most 1000 RunOnce calls.
    sys::TEventLoop& loop = sys::TEventLoop::Current();
    for (int waited = 0; !Done() && waited < LimitMs; waited += 10) loop.RunOnce(10);
}

// A packet's octets with a DataLen of the test's choosing, for raw sends.
std::string RawPacket(uint16_t Type, uint16_t Sub, uint32_t ReqID, const std::string& Body, uint32_t DataLen) {
    // Builds an ordinary header with test::Packet, then overrides DataLen so the declared length
    // can differ from the real body size. For example, the oversized-packet test declares 4096
    // over a 100-octet body.
    TKavroHeader h = test::Packet(Type, Sub, ReqID, Body);
    h.DataLen = DataLen;
    return PackPacket(h);
}

// Widens each ASCII digit to one UTF-16 unit, which is enough because to_string yields only
// digits. For example, 5000 becomes u"5000".
std::u16string PortText(uint16_t Port) {
    const std::string s = std::to_string(Port);
    return std::u16string(s.begin(), s.end());
}

// The value of TLD Type in Body (empty when absent).
std::string Tld(const std::string& Body, uint32_t Type, bool* Present = nullptr) {
    // Walks the body one TLD element at a time, reading the value of a matching type and skipping
    // len octets otherwise. A later duplicate overwrites an earlier one, so the last occurrence
    // wins.
    std::string_view b = Body;
    uint32_t t, len;
    std::string value;
    // Cleared before the loop so that Present reads false for an empty body or an absent element,
    // which lets callers tell an empty value from a missing one.
    if (Present) *Present = false;
    while (NextTLD(b, t, len)) {
        if (t == Type) {
            value = ReadRaw(b, len);
            if (Present) *Present = true;
        } else {
            Skip(b, len);
        }
    }
    return value;
}

// Packs each (family type, max version) pair as two words, the form the scripted login replies put
// in element 2. For example, {{1, 9}} yields four octets.
std::string Families(std::initializer_list<std::pair<uint16_t, uint16_t>> List) {
    std::string out;
    for (const auto& [type, max] : List) out += PackWord(type) + PackWord(max);
    return out;
}

// The session key the scripted hello replies send in element 2. The MD5 login check expects the
// digest over the pass hash followed by these exact octets.
const std::string kKey = "0123456789abcdef";

// An engine set up for the peer, with its events recorded.
struct Fixture {
    // Declared before engine, so it is built first (the constructor reads its port) and destroyed
    // after the engine.
    TKavroPeer peer;
    // Held by unique_ptr so that handlers can reset it in the middle of a dispatch, as the
    // reentrancy cases do.
    std::unique_ptr<TKavroClient> engine = std::make_unique<TKavroClient>(std::make_unique<TSocketTransport>());
    int logins = 0, md5 = 0, enterPass = 0;
    std::vector<std::pair<uint32_t, std::u16string>> failures, byes;

    Fixture() {
        TKavroClient& e = *engine;
        // The account is given mixed-case here, so the lower-cased "alice" the tests expect in the
        // hello and login shows the engine's own conversion.
        e.SetLoginServer(u"127.0.0.1");
        e.SetLoginPort(PortText(peer.Port()));
        e.SetLoginAccount(u"Alice");
        e.LoginPassword(u"Alice", u"secret");
        e.SetMicroKavro(KAVRO_CLIENT_PROTO_VERSION);
        e.OnLogin = [this](TKavroClient&) { ++logins; };
        e.OnUsedMD5 = [this](TKavroClient&) { ++md5; };
        e.OnEnterPass = [this](TKavroClient&) { ++enterPass; };
        // Code and text are kept per event so that tests can tell a server bye from a login
        // failure and check each one's code.
        e.OnLoginFailed = [this](uint32_t c, const std::u16string& t) { failures.emplace_back(c, t); };
        e.OnServerBye = [this](uint32_t c, const std::u16string& t) { byes.emplace_back(c, t); };
    }

    // Hello, key, MD5 login, successful reply.
    bool LogIn() {
        // Each ExpectPacket waits for the engine's next packet, so the replies go out only after
        // the engine has asked for them. Any missing packet makes this return false. Element 3 of
        // the reply carries 65536, which later reads back as GenMaxBexLen.
        engine->Login();
        TKavroHeader h;
        if (!peer.ExpectPacket(BEX_COM, BEX_COM_HELLO, &h)) return false;
        peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(2, kKey));
        if (!peer.ExpectPacket(BEX_COM, BEX_COM_LOGIN, &h)) return false;
        peer.Send(BEX_COM, BEX_COM_LOGIN_REPLY, 0,
                  MakeTLD(2, Families({{1, 9}, {2, 21}, {3, 12}, {4, 12}})) + MakeTLD(3, PackDWord(65536)));
        // Stops on either outcome; success means exactly one OnLogin.
        RunUntil([&] { return logins > 0 || !failures.empty(); });
        return logins == 1;
    }
};

TEST(EngineLogin, Md5LoginThenFamilyParameters) {
    Fixture f;
    f.engine->Login();
    // Login only starts the attempt; the state stays CONNECTING until a complete login reply is
    // handled.
    EXPECT_EQ(f.engine->ConnectState(), CONNECT_STATE_CONNECTING);
    TKavroHeader hello;
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_HELLO, &hello));
    EXPECT_EQ(hello.Seq, 0u);
    EXPECT_EQ(hello.ReqID, 0u);
    EXPECT_EQ(hello.Data, MakeTLD(1, "alice"));  // the account, lower-cased
    // This hello reply has a key and no element 7, so the login uses MD5. Element 8 holds 1003
    // here and is accepted, while the refusal table shows 1004 in the same element is refused with
    // code 2.
    f.peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(2, kKey) + MakeTLD(8, PackDWord(1003)));
    TKavroHeader login;
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_LOGIN, &login));
    // The login follows the hello with sequence 1, and OnUsedMD5 has fired exactly once before it.
    EXPECT_EQ(login.Seq, 1u);
    EXPECT_EQ(f.md5, 1);
    EXPECT_EQ(Tld(login.Data, 1), "alice");
    // The digest is MD5 over the pass hash of the lower-cased account and the password, followed
    // by the raw key octets.
    EXPECT_EQ(Tld(login.Data, 2), MD5Raw(MakePassHash(u"alice", u"secret") + kKey));
    f.peer.Send(BEX_COM, BEX_COM_LOGIN_REPLY, 0,
                MakeTLD(2, Families({{1, 9}, {2, 21}, {3, 12}, {4, 12}})) +
                    MakeTLD(8, PackWord(3) + PackWord(1) + PackWord(2) + PackWord(0)));
    RunUntil([&] { return f.logins > 0; });
    ASSERT_EQ(f.logins, 1);
    EXPECT_EQ(f.engine->ConnectState(), CONNECT_STATE_LOGGED_IN);
    // This login reply has no element 3, so the default maximum stays in force.
    EXPECT_EQ(f.engine->KavroInfo.GenMaxBexLen, KAVRO_DEFAULT_MAX_BEX_LEN);
    // Family 3 was listed with maximum 12, so versions 0 through 12 pass and 13 fails. Family 9 is
    // not in the list and fails even at version 0.
    EXPECT_TRUE(f.engine->BexSupported(3, 0));
    EXPECT_TRUE(f.engine->BexSupported(3, 12));
    EXPECT_FALSE(f.engine->BexSupported(3, 13));
    EXPECT_FALSE(f.engine->BexSupported(9, 0));
    EXPECT_FALSE(f.engine->CheckBexVer(3, 1, 3));  // 2.0 but minor 0 < 3: two separate comparisons
    EXPECT_TRUE(f.engine->CheckBexVer(3, 2, 0));

    // The first request goes alone; the next two wait for it and go as one
    // batch, in order, with consecutive sequence numbers.
    f.engine->RequestBexParams();
    // Family 1 from the list gets no parameters request. Sequence numbers continue after hello 0
    // and login 1, which is why each Seq here equals the family type.
    TKavroHeader p;
    for (uint16_t type : {2, 3, 4}) {
        ASSERT_TRUE(f.peer.ExpectPacket(type, BEX_PARAMS_REQ, &p));
        EXPECT_EQ(p.Seq, type);
        EXPECT_TRUE(p.Data.empty());
    }
    // The 100 ms of silence shows there is no request for family 1 and no duplicate.
    EXPECT_TRUE(f.peer.ExpectNothing(100));
    EXPECT_TRUE(f.failures.empty());
}

TEST(EngineLogin, PlainLoginAndMissingPassword) {
    {
        Fixture f;
        f.engine->Login();
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));
        // Element 7 with no key selects the plain login. The password goes Base64-encoded in
        // element 3 and element 2 is left out.
        f.peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(7, ""));
        TKavroHeader login;
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_LOGIN, &login));
        EXPECT_EQ(Tld(login.Data, 3), sys::Base64Encode("secret"));
        // Starts true so that a false result proves Tld found no element 2.
        bool digest = true;
        Tld(login.Data, 2, &digest);
        EXPECT_FALSE(digest);
    }
    {
        Fixture f;
        // With the stored password cleared, the engine has nothing to send at login time. It
        // raises OnEnterPass, closes the connection and goes offline without raising
        // OnLoginFailed.
        f.engine->SetLoginPassEnc(u"");
        f.engine->Login();
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));
        f.peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(7, ""));
        RunUntil([&] { return f.enterPass > 0; });
        EXPECT_EQ(f.enterPass, 1);
        EXPECT_EQ(f.engine->ConnectState(), CONNECT_STATE_OFFLINE);
        EXPECT_TRUE(f.peer.WaitClientClosed());
        EXPECT_TRUE(f.failures.empty());
    }
}

TEST(EngineLogin, RefusalsFromHelloAndLoginReplies) {
    struct Case {
        const char* name;
        bool inLogin;
        std::string body;
        uint32_t code;
        std::u16string text;
    };
    // Hello refusals are reported with the text "hello" whatever the body holds, while a login
    // refusal passes on its element 7 text. A hello reply with element 8 at 1004 is refused with
    // code 2.
    const Case cases[] = {
        {"hello error", false, MakeTLD(1, PackWord(5)) + MakeTLD(2, kKey), 5, u"hello"},
        {"version too low", false, MakeTLD(2, kKey) + MakeTLD(8, PackDWord(1004)), 2, u"hello"},
        {"login error", true, MakeTLD(1, PackWord(7)) + MakeTLD(7, "wrong password"), 7, u"wrong password"},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.engine->Login();
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));
        if (c.inLogin) {
            f.peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(2, kKey));
            ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_LOGIN));
            f.peer.Send(BEX_COM, BEX_COM_LOGIN_REPLY, 0, c.body);
        } else {
            f.peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, c.body);
        }
        RunUntil([&] { return !f.failures.empty(); });
        ASSERT_EQ(f.failures.size(), 1u) << c.name;
        EXPECT_EQ(f.failures[0].first, c.code) << c.name;
        EXPECT_EQ(f.failures[0].second, c.text) << c.name;
        EXPECT_EQ(f.engine->ConnectState(), CONNECT_STATE_OFFLINE);
        EXPECT_TRUE(f.peer.WaitClientClosed()) << c.name;
        // The extra 50 ms lets the socket close be processed. The count must stay at one, so a
        // refusal is not reported a second time as a lost connection.
        RunUntil([] { return false; }, 50);
        EXPECT_EQ(f.failures.size(), 1u) << c.name;  // the close raised nothing more
    }
}

TEST(EngineLogin, EmptyLoginReplyChangesNothing) {
    Fixture f;
    f.engine->Login();
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));
    f.peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(2, kKey));
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_LOGIN));
    // With only element 3, the engine neither completes nor fails the login. It sends nothing and
    // stays CONNECTING.
    f.peer.Send(BEX_COM, BEX_COM_LOGIN_REPLY, 0, MakeTLD(3, PackDWord(1)));  // no error, families or redirect
    EXPECT_TRUE(f.peer.ExpectNothing(100));
    EXPECT_EQ(f.engine->ConnectState(), CONNECT_STATE_CONNECTING);
    EXPECT_EQ(f.logins, 0);
    EXPECT_TRUE(f.failures.empty());
}

TEST(EngineLogin, RedirectsReconnectToTheNamedServer) {
    // From the hello reply: 500 ms later, no SRV lookup, a fresh hello.
    Fixture f;
    TKavroPeer second;
    f.engine->Login();
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));
    // In the hello reply, element 3 names the host and element 4 the port. The engine adopts the
    // new port as its LoginPort and connects again without raising a failure.
    f.peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(3, "127.0.0.1") + MakeTLD(4, PackDWord(second.Port())));
    TKavroHeader hello;
    ASSERT_TRUE(second.ExpectPacket(BEX_COM, BEX_COM_HELLO, &hello));
    // The reconnect starts its sequence numbers again at 0.
    EXPECT_EQ(hello.Seq, 0u);
    EXPECT_EQ(f.engine->LoginPort(), PortText(second.Port()));
    EXPECT_TRUE(f.failures.empty());

    // From the login reply: the cookie goes with the next hello.
    TKavroPeer third;
    second.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(2, kKey));
    ASSERT_TRUE(second.ExpectPacket(BEX_COM, BEX_COM_LOGIN));
    // In the login reply the redirect uses element 4 for the host, element 5 for the port and
    // element 6 for a cookie. The cookie holds a NUL and is built with an explicit length of 4, so
    // the check shows it is forwarded whole.
    second.Send(BEX_COM, BEX_COM_LOGIN_REPLY, 0,
                MakeTLD(4, "127.0.0.1") + MakeTLD(5, PackDWord(third.Port())) + MakeTLD(6, std::string("c\0ok", 4)));
    ASSERT_TRUE(third.ExpectPacket(BEX_COM, BEX_COM_HELLO, &hello));
    EXPECT_EQ(Tld(hello.Data, 2), std::string("c\0ok", 4));
    EXPECT_TRUE(f.failures.empty());
}

TEST(EngineLogin, ByePingsAndKeepAlive) {
    Fixture f;
    ASSERT_TRUE(f.LogIn());
    // 65536 is the value LogIn sends in element 3 of its login reply.
    EXPECT_EQ(f.engine->KavroInfo.GenMaxBexLen, 65536u);
    // A server ping is answered with its request id and an empty body.
    f.peer.Send(BEX_COM, BEX_COM_PING, 77, "");
    TKavroHeader pong;
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_PONG, &pong));
    // The pong echoes the ping's request id.
    EXPECT_EQ(pong.ReqID, 77u);
    EXPECT_TRUE(pong.Data.empty());
    // 61 idle ticks: the 61st sends a ping.
    for (int i = 0; i < 60; ++i) f.engine->TickKeepAlive();
    EXPECT_TRUE(f.peer.ExpectNothing(50));
    f.engine->TickKeepAlive();
    TKavroHeader ping;
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_PING, &ping));
    // The keep-alive ping the engine starts itself uses request id 0.
    EXPECT_EQ(ping.ReqID, 0u);
    EXPECT_EQ(f.engine->PingTime(), 0u);
    // Bye: reported as such, not as a failure.
    f.peer.Send(BEX_COM, BEX_COM_BYE, 0, MakeTLD(1, PackWord(3)));
    RunUntil([&] { return !f.byes.empty(); });
    ASSERT_EQ(f.byes.size(), 1u);
    EXPECT_EQ(f.byes[0].first, 3u);
    EXPECT_TRUE(f.byes[0].second.empty());
    // A bye leaves WasConnected true, and the following 50 ms shows the close raises no
    // OnLoginFailed.
    EXPECT_TRUE(f.engine->WasConnected());
    RunUntil([] { return false; }, 50);
    EXPECT_TRUE(f.failures.empty());
}

TEST(EngineLogin, LostConnectionIsReportedOnceAndLogoffIsSilent) {
    {
        Fixture f;
        ASSERT_TRUE(f.LogIn());
        // When the peer drops the connection after login, the engine reports one failure with code
        // 0. The extra 50 ms checks it is not raised twice.
        f.peer.Close();
        RunUntil([&] { return !f.failures.empty(); });
        RunUntil([] { return false; }, 50);
        ASSERT_EQ(f.failures.size(), 1u);
        EXPECT_EQ(f.failures[0].first, 0u);
        EXPECT_TRUE(f.engine->WasConnected());
        EXPECT_EQ(f.engine->ConnectState(), CONNECT_STATE_OFFLINE);
    }
    {
        Fixture f;
        ASSERT_TRUE(f.LogIn());
        // Logoff closes the connection from the engine's side, so no failure is raised even though
        // WasConnected stays true.
        f.engine->Logoff();
        EXPECT_TRUE(f.engine->WasConnected());
        EXPECT_TRUE(f.peer.WaitClientClosed());
        RunUntil([] { return false; }, 50);
        EXPECT_TRUE(f.failures.empty());
    }
}

TEST(EngineLogin, OversizedPacketEndsTheConnection) {
    Fixture f;
    ASSERT_TRUE(f.LogIn());
    // The limit is lowered after login, and the raw packet declares 4096 octets but carries only
    // 100. The engine can act only on the header, since the rest never arrives, and the failure
    // text names the declared 4096.
    f.engine->SetMaxPacketBody(1024);
    f.peer.SendRaw(RawPacket(4, 7, 0, std::string(100, 'x'), 4096));
    RunUntil([&] { return !f.failures.empty(); });
    ASSERT_EQ(f.failures.size(), 1u);
    EXPECT_EQ(f.failures[0].first, 0u);
    EXPECT_NE(f.failures[0].second.find(u"4096"), std::u16string::npos);
    EXPECT_TRUE(f.peer.WaitClientClosed());
}

TEST(EngineLogin, Registration) {
    {
        Fixture f;
        std::vector<TKavroRegReply> replies;
        f.engine->OnRegReply = [&](const TKavroRegReply& r) { replies.push_back(r); };
        // Registration connects like a login, but the hello carries only an empty element 3 in
        // place of the account.
        f.engine->RegisterAcc(u"newbie", u"pw", u"me@example.test", u"");
        TKavroHeader h;
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_HELLO, &h));
        EXPECT_EQ(h.Data, MakeTLD(3, ""));
        // Element 5 set to 1 allows registration, and element 6 gives the page address that comes
        // back as RegURL. The second case below shows that without element 5 the result is ResCode
        // 1.
        f.peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(5, "\x01") + MakeTLD(6, "https://reg.example.test/"));
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_REG_REQ, &h));
        // The registration request uses request id 1000, with the name in element 1 and the mail
        // address in element 3.
        EXPECT_EQ(h.ReqID, 1000u);
        EXPECT_EQ(Tld(h.Data, 1), "newbie");
        EXPECT_EQ(Tld(h.Data, 3), "me@example.test");
        f.peer.Send(BEX_COM, BEX_COM_REG_REPLY, 0, MakeTLD(1, PackWord(0)));
        RunUntil([&] { return !replies.empty(); });
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].ResCode, 0);
        EXPECT_EQ(replies[0].RegURL, u"https://reg.example.test/");
        // Registration mode is over: the next login says hello normally.
        ASSERT_TRUE(f.peer.WaitConnected());  // the registration's connection
        f.engine->Login();
        // The new login opens a fresh connection to the same peer, and its hello carries the
        // account again.
        ASSERT_TRUE(f.peer.WaitConnected());
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_HELLO, &h));
        EXPECT_EQ(Tld(h.Data, 1), "alice");
    }
    {
        Fixture f;
        std::vector<TKavroRegReply> replies;
        f.engine->OnRegReply = [&](const TKavroRegReply& r) { replies.push_back(r); };
        f.engine->RegisterAcc(u"newbie", u"pw", u"", u"");
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));
        f.peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(1, PackWord(9)));  // not allowed, error ignored
        RunUntil([&] { return !replies.empty(); });
        ASSERT_EQ(replies.size(), 1u);
        // The hello error code is not reported as a failure; the outcome comes only through
        // OnRegReply.
        EXPECT_EQ(replies[0].ResCode, 1);
        EXPECT_TRUE(f.failures.empty());
    }
    {
        Fixture f;
        // An account of spaces fails at once with code 0, inside the call itself, with no loop run
        // needed.
        f.engine->RegisterAcc(u"  ", u"pw", u"", u"");
        ASSERT_EQ(f.failures.size(), 1u);
        EXPECT_EQ(f.failures[0].first, 0u);
    }
}

TEST(EngineLogin, HandlersMayReenterOrDestroyTheEngine) {
    {
        // Login again from OnLoginFailed.
        Fixture f;
        int attempts = 0;
        // Starts a new login only on the first failure. Login must be accepted from inside its own
        // failure handler, and the new attempt starts again at Seq 0.
        f.engine->OnLoginFailed = [&](uint32_t, const std::u16string&) {
            if (++attempts < 2) f.engine->Login();
        };
        f.engine->Login();
        ASSERT_TRUE(f.peer.WaitConnected());
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));
        f.peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(1, PackWord(5)));
        ASSERT_TRUE(f.peer.WaitConnected());  // the second attempt
        TKavroHeader h;
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_HELLO, &h));
        EXPECT_EQ(h.Seq, 0u);
        EXPECT_EQ(attempts, 1);
        EXPECT_EQ(f.engine->ConnectState(), CONNECT_STATE_CONNECTING);
    }
    {
        // Destroyed from OnLogin, with more packets in the same read.
        Fixture f;
        // Resetting the pointer inside OnLogin destroys the engine during dispatch.
        f.engine->OnLogin = [&](TKavroClient&) { f.engine.reset(); };
        f.engine->Login();
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));
        f.peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(2, kKey));
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_LOGIN));
        const std::string reply = MakeTLD(2, Families({{1, 9}}));
        // The login reply and a second packet arrive in one write, so data is still pending when
        // the engine dies. The check is only that nothing fails and the socket closes.
        f.peer.SendRaw(RawPacket(1, 4, 0, reply, static_cast<uint32_t>(reply.size())) + RawPacket(1, 6, 5, "", 0));
        RunUntil([&] { return !f.engine; });
        EXPECT_FALSE(f.engine);
        EXPECT_TRUE(f.peer.WaitClientClosed());
    }
    {
        // Logoff from OnUsedMD5: no login packet follows.
        Fixture f;
        // Logoff from OnUsedMD5 runs before the login packet would be sent, so the peer sees only
        // the close and no failure is raised.
        f.engine->OnUsedMD5 = [&](TKavroClient& e) { e.Logoff(); };
        f.engine->Login();
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));
        f.peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(2, kKey));
        EXPECT_TRUE(f.peer.WaitClientClosed());
        EXPECT_TRUE(f.failures.empty());
    }
}

// An in-memory transport over a fresh link with nothing on the other end, used where no connection
// is made.
std::unique_ptr<TKavroTransport> MemoryTransport() {
    return std::make_unique<test::TMemoryTransport>(std::make_shared<test::TMemoryLink>());
}

// Over real TCP, a server that accepts and then says nothing: plain (the
// hello is never answered) and with TLS (the handshake never completes).
// The attempt ends by its time limit with one failure naming the stage.
TEST(EngineLogin, SilentServerEndsTheAttemptByItsTimeLimit) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        // The handler reads everything and never writes, so the plain attempt stalls before the
        // hello reply and the TLS attempt stalls in the handshake.
        test::TTestServer silent([](test::TTestConn& c) { c.ReadAll(); });
        TKavroClient engine(std::make_unique<TSocketTransport>());
        engine.SetLoginServer(u"127.0.0.1");
        engine.SetLoginPort(PortText(silent.Port()));
        engine.SetLoginAccount(u"alice");
        engine.SetSecureConnect(tls);
        // A short limit keeps each run brief; the failure text names the stage the attempt had
        // reached.
        engine.SetLoginTimeoutMs(300);
        std::vector<std::u16string> failures;
        engine.OnLoginFailed = [&](uint32_t, const std::u16string& t) { failures.push_back(t); };
        engine.Login();
        RunUntil([&] { return !failures.empty(); });
        ASSERT_EQ(failures.size(), 1u);
        const std::u16string want = tls ? u"the TLS handshake" : u"waiting for the hello reply";
        EXPECT_NE(failures[0].find(want), std::u16string::npos);
        EXPECT_EQ(engine.ConnectState(), CONNECT_STATE_OFFLINE);
    }
}

TEST(EngineLife, MutexHandleIsClosedWithTheEngine) {
#ifdef _WIN32
    HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(h, nullptr);
    {
        TKavroClient engine(MemoryTransport());
        // The engine takes the handle as its own and closes it when destroyed; the check comes
        // after the scope ends.
        engine.MutexHandle = reinterpret_cast<intptr_t>(h);
    }
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(h, &flags));  // no longer a handle
#else
    const int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    {
        TKavroClient engine(MemoryTransport());
        engine.MutexHandle = fd;
    }
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed
#endif
}

TEST(EngineLife, NewEngineIsOfflineWithEmptySettings) {
    TKavroClient engine(MemoryTransport());
    EXPECT_EQ(engine.ConnectState(), CONNECT_STATE_OFFLINE);
    // A new engine has MicroKavro 0 until it is set, as the fixture does with SetMicroKavro.
    EXPECT_EQ(engine.MicroKavro(), 0u);
    EXPECT_EQ(engine.ProxyType(), 0);
    EXPECT_FALSE(engine.SecureConnect());
    EXPECT_TRUE(engine.LoginAccount().empty());
    EXPECT_TRUE(engine.LoginPassHash().empty());
    EXPECT_EQ(engine.Logger(), nullptr);
    engine.SetLoginAccount(u"MiXeD.Case");
    // The setter stores the account lower-cased.
    EXPECT_EQ(engine.LoginAccount(), u"mixed.case");
    // Logoff and sends while offline do nothing and raise nothing.
    int failures = 0;
    engine.OnLoginFailed = [&](uint32_t, const std::u16string&) { ++failures; };
    // While offline, Logoff, SendPing and RequestLimits do nothing and raise no failure.
    engine.Logoff();
    engine.SendPing();
    engine.RequestLimits(BEX_IM);
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace kavro
