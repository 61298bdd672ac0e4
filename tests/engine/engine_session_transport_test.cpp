// The engine as a state machine over bytes: the same session fed whole, one
// octet at a time and split at every offset gives the same events and the
// same octets out; and the connection-state faults that a byte boundary
// makes easy to pin down (requests while connecting, a redirect with a
// write in flight, the plain login without TLS, registration retried from
// its own event, requests the session ended, destruction).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/wire/utf.h"
#include "tests/engine/engine_fixture.h"

namespace kavro::enginetest {
namespace {

const std::string kKey = "0123456789abcdef";

std::string LoginReply() { return MakeTLD(2, Families({{1, 9}, {2, 21}, {3, 12}, {4, 12}})); }

// A contact list of one contact, bob.
std::string OneContactList() {
    const std::string contact = MakeSTLD(0x0002, "bob") + MakeSTLD(0x0003, "Bob");
    return PackDWord(1) + PackWord(CL_ITEM_CONTACT) + PackDWord(11) + PackDWord(0) +
           PackDWord(static_cast<uint32_t>(contact.size())) + contact;
}

// What the server sends in a session start and one exchange of each family
// the engine handles: the login, the contact list, bob coming online, a
// message from bob that wants a report, an authorization request, a ping.
std::string ServerStream() {
    return RawPacket(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(2, kKey), 0) +
           RawPacket(BEX_COM, BEX_COM_LOGIN_REPLY, 0, LoginReply(), 1) +
           RawPacket(BEX_CL, BEX_CL_LIST_REPLY, 0, MakeTLD(1, OneContactList()), 2) +
           RawPacket(BEX_PRES, BEX_PRES_CONTACT_ONLINE, 0, MakeTLD(1, "bob") + MakeTLD(2, PackDWord(1)), 3) +
           RawPacket(BEX_IM, BEX_IM_MSG_IN, 0,
                     MakeTLD(1, "bob") + MakeTLD(2, PackDWord(77)) + MakeTLD(3, PackDWord(1)) +
                         MakeTLD(4, "hello alice") + MakeTLD(5, ""),
                     4) +
           RawPacket(BEX_CL, BEX_CL_AUTH_REQ, 0, MakeTLD(1, "carol") + MakeTLD(2, "let me in"), 5) +
           RawPacket(BEX_COM, BEX_COM_PING, 0x99, "", 6);
}

// A host that drives the session start as the library does, recording every
// event as a line.
struct TScriptedHost {
    TEngineFixture f;
    std::vector<std::string> events;

    TScriptedHost() {
        TKavroClient& e = *f.engine;
        e.OnUsedMD5 = [this](TKavroClient&) { events.push_back("md5"); };
        e.OnLogin = [this](TKavroClient& c) {
            events.push_back("login");
            c.RequestContactList();
        };
        e.OnLoginFailed = [this](uint32_t Code, const std::u16string& Text) {
            events.push_back("failed " + std::to_string(Code) + " " + Utf16ToUtf8(Text));
        };
        e.OnContactListRcvd = [this](TKavroClient& c) {
            events.push_back("list " + std::to_string(c.KavroCL.GetItemsCount()));
            c.UpdateStatus();
        };
        e.OnStatusInfo = [this](const TQorStatusInfo& s) {
            events.push_back("status " + Utf16ToUtf8(s.Account) + " " + std::to_string(s.Status));
        };
        e.OnMsgRcvd = [this](const TKavroMsg& m) {
            events.push_back("msg " + Utf16ToUtf8(m.Account) + " " + m.Data);
            if (m.AckRequired) f.engine->SendIM_Report(m.Account, m.UniqID, m.TranspID);
        };
        e.KavroCL.OnAuthMsg = [this](const TKavroAuthMsg& a) {
            events.push_back("auth " + Utf16ToUtf8(a.Account) + " " + Utf16ToUtf8(a.Text));
        };
    }
    void Start() { f.engine->Login(); }
    void Feed(std::string_view Octets) { f.peer.Link->Deliver(Octets); }
    std::string Out() const { return f.peer.Link->Streams().at(0); }
};

TEST(EngineBytes, SameEventsAndOctetsWhateverTheReadsAre) {
    const std::string stream = ServerStream();
    TScriptedHost whole;
    whole.Start();
    whole.Feed(stream);
    // The reference run went through the whole session start.
    ASSERT_EQ(whole.events, (std::vector<std::string>{"md5", "login", "list 1", "status bob 1", "msg bob hello alice",
                                                      "auth carol let me in"}));
    const std::vector<TKavroHeader> out = whole.f.peer.Received();
    std::vector<uint16_t> subs;
    for (const TKavroHeader& h : out) subs.push_back(static_cast<uint16_t>(h.BexType << 8 | h.BexSub));
    EXPECT_EQ(subs, (std::vector<uint16_t>{BEX_COM << 8 | BEX_COM_HELLO, BEX_COM << 8 | BEX_COM_LOGIN,
                                           BEX_CL << 8 | BEX_CL_LIST_REQ, BEX_PRES << 8 | BEX_PRES_SET_STATUS,
                                           BEX_IM << 8 | BEX_IM_MSG_REPORT, BEX_COM << 8 | BEX_COM_PONG}));

    {
        SCOPED_TRACE("one octet at a time");
        TScriptedHost h;
        h.Start();
        for (char c : stream) h.Feed(std::string_view(&c, 1));
        EXPECT_EQ(h.events, whole.events);
        EXPECT_EQ(h.Out(), whole.Out());
    }
    for (size_t at = 1; at < stream.size(); ++at) {
        SCOPED_TRACE("split at " + std::to_string(at));
        TScriptedHost h;
        h.Start();
        h.Feed(std::string_view(stream).substr(0, at));
        h.Feed(std::string_view(stream).substr(at));
        ASSERT_EQ(h.events, whole.events);
        ASSERT_EQ(h.Out(), whole.Out());
    }
}

// Edit requests made while the connection is being set up are refused
// (nothing can leave before the hello), and the login goes on.
TEST(EngineBytes, RequestsWhileConnectingAreRefusedAndTheLoginGoesOn) {
    TEngineFixture f;
    f.peer.Link->AutoConnect = false;
    f.engine->Login();
    EXPECT_EQ(f.engine->KavroCL.Req_AddGroup(0, u"Work"), CL_REQ_OFFLINE);
    EXPECT_EQ(f.engine->KavroCL.Req_DelItem(5), CL_REQ_OFFLINE);
    EXPECT_FALSE(f.engine->KavroCL.BusyOper());
    f.peer.Link->Connect();
    TKavroHeader hello;
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_HELLO, &hello));
    EXPECT_EQ(hello.Seq, 0u);
    f.peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(2, kKey));
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_LOGIN));
    f.peer.Send(BEX_COM, BEX_COM_LOGIN_REPLY, 0, LoginReply());
    EXPECT_EQ(f.logins, 1);
    // Inside the session the same request goes out.
    EXPECT_EQ(f.engine->KavroCL.Req_AddGroup(0, u"Work"), CL_REQ_SENT);
    EXPECT_TRUE(f.peer.ExpectPacket(BEX_CL, BEX_CL_ADD_ITEM));
}

// A redirect that arrives while a write is still in flight: the new
// connection starts with a clean send state, so its hello goes out.
TEST(EngineBytes, RedirectWithAWriteInFlightStillSendsTheHello) {
    TEngineFixture f;
    f.peer.Link->AutoWritten = false;
    f.engine->Login();
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));
    ASSERT_EQ(f.peer.Link->PendingWrites(), 1);
    f.peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(3, "other.test") + MakeTLD(4, PackDWord(5191)));
    EXPECT_TRUE(f.failures.empty());
    RunUntil([&] { return f.peer.Connections() == 2; });  // the reconnect timer
    ASSERT_EQ(f.peer.Link->Opens().size(), 2u);
    EXPECT_EQ(f.peer.Link->Opens()[1].Server, u"other.test");
    EXPECT_EQ(f.peer.Link->Opens()[1].Port, u"5191");
    EXPECT_FALSE(f.peer.Link->Opens()[1].SrvQuery);
    EXPECT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));
}

// The plain login: the password is sent on a TLS connection or when the
// host allows it, and refused with a reason otherwise.
TEST(EngineBytes, PlainLoginWithoutTlsOnlyWhenAllowed) {
    struct TCase {
        const char* name;
        bool needsTls, secure, sent;
    };
    for (const TCase c : {TCase{"default sends", false, false, true}, TCase{"refused in the clear", true, false, false},
                          TCase{"sent inside TLS", true, true, true}}) {
        SCOPED_TRACE(c.name);
        TEngineFixture f;
        f.engine->SetPlainLoginNeedsTls(c.needsTls);
        f.peer.Link->Secure = c.secure;
        f.engine->Login();
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));
        f.peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(7, ""));
        if (c.sent) {
            TKavroHeader login;
            ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_LOGIN, &login));
            EXPECT_EQ(TldTypes(login.Data), (std::vector<uint32_t>{1, 3}));
            EXPECT_TRUE(f.failures.empty());
        } else {
            EXPECT_TRUE(f.peer.ExpectNothing());
            EXPECT_TRUE(f.peer.Link->ClientClosed());
            ASSERT_EQ(f.failures.size(), 1u);
            EXPECT_NE(Utf16ToUtf8(f.failures[0].second).find("without TLS"), std::string::npos);
            EXPECT_EQ(f.engine->ConnectState(), CONNECT_STATE_OFFLINE);
        }
    }
}

// A host that tries another name from inside OnRegReply: the new attempt
// stands and registers the new name.
TEST(EngineBytes, RegistrationRetriedFromItsOwnReply) {
    TEngineFixture f;
    std::vector<TKavroRegReply> replies;
    f.engine->OnRegReply = [&](const TKavroRegReply& r) {
        replies.push_back(r);
        if (replies.size() == 1) f.engine->RegisterAcc(u"alice2", u"pw", u"a@example.test", u"");
    };
    f.engine->RegisterAcc(u"alice", u"pw", u"a@example.test", u"");
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));
    f.peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(5, PackByte(1)));
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_REG_REQ));
    f.peer.Send(BEX_COM, BEX_COM_REG_REPLY, 0, MakeTLD(1, PackWord(2)));  // taken
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].NewAcc, u"alice");
    EXPECT_EQ(replies[0].ResCode, 2u);

    ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));  // the second attempt, still registering
    f.peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(5, PackByte(1)));
    TKavroHeader req;
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_REG_REQ, &req));
    std::string_view body = req.Data;
    uint32_t type, len;
    ASSERT_TRUE(NextTLD(body, type, len));
    EXPECT_EQ(ReadView(body, len), "alice2");
}

// A registration reply that answers no registration changes nothing: in a
// session it neither ends the connection nor raises an event.
TEST(EngineBytes, RegistrationReplyOutsideARegistrationIsIgnored) {
    TEngineFixture f;
    int regs = 0;
    f.engine->OnRegReply = [&](const TKavroRegReply&) { ++regs; };
    ASSERT_TRUE(f.LogIn());
    f.peer.Send(BEX_COM, BEX_COM_REG_REPLY, 0, MakeTLD(1, PackWord(0)));
    EXPECT_EQ(regs, 0);
    EXPECT_EQ(f.engine->ConnectState(), CONNECT_STATE_LOGGED_IN);
    EXPECT_FALSE(f.peer.Link->ClientClosed());
    EXPECT_TRUE(f.failures.empty());
}

// Edit requests the server never answered end with the session, through
// the store's reply path, whichever way the session ends.
TEST(EngineBytes, UnansweredRequestsEndWithTheSession) {
    for (const char* how : {"peer closes", "reset", "logoff", "new login"}) {
        SCOPED_TRACE(how);
        TEngineFixture f;
        std::vector<std::pair<uint16_t, uint16_t>> actions;  // result code, command
        f.engine->KavroCL.OnItemAction = [&](uint16_t Res, uint16_t Cmd, const TKavroItem*, bool) {
            actions.emplace_back(Res, Cmd);
        };
        ASSERT_TRUE(f.LogIn());
        ASSERT_EQ(f.engine->KavroCL.Req_AddGroup(0, u"Work"), CL_REQ_SENT);
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_CL, BEX_CL_ADD_ITEM));
        const std::string h = how;
        if (h == "peer closes")
            f.peer.Close();
        else if (h == "reset")
            f.peer.Reset();
        else if (h == "logoff")
            f.engine->Logoff();
        else
            f.engine->Login();
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_EQ(actions[0], std::make_pair(CL_RES_NO_ANSWER, BEX_CL_ADD_ITEM));
        EXPECT_TRUE(f.engine->KavroCL.Requests().empty());
        EXPECT_FALSE(f.engine->KavroCL.BusyOper());
    }
}

// Destroying the engine raises no event of its own or of its store: the
// handlers would otherwise reach an engine whose members are gone.
TEST(EngineBytes, DestructionRaisesNothing) {
    TEngineFixture f;
    int events = 0;
    ASSERT_TRUE(f.LogIn());
    f.peer.Send(BEX_CL, BEX_CL_LIST_REPLY, 0, MakeTLD(1, OneContactList()));
    ASSERT_EQ(f.engine->KavroCL.GetItemsCount(), 1u);
    ASSERT_EQ(f.engine->KavroCL.Req_DelItem(11), CL_REQ_SENT);
    TKavroClient* raw = f.engine.get();
    f.engine->KavroCL.OnClearItems = [&](TKavroCL&) { events += 1 + static_cast<int>(raw->ConnectState()); };
    f.engine->KavroCL.OnItemAction = [&](uint16_t, uint16_t, const TKavroItem*, bool) { ++events; };
    f.engine->OnLoginFailed = [&](uint32_t, const std::u16string&) { ++events; };
    f.engine.reset();
    EXPECT_EQ(events, 0);
    EXPECT_TRUE(f.peer.Link->ClientClosed());
    EXPECT_FALSE(f.peer.Link->Attached());
}

// An attempt that does not reach the login reply in time ends with one
// failure that names where it stuck; the engine can log in again after it.
TEST(EngineBytes, AttemptsTimeOutNamingTheStage) {
    struct TCase {
        const char* stage;
        int answers;  // how far the server goes: 0 nothing, 1 the connection, 2 the hello reply
    };
    for (const TCase c :
         {TCase{"connecting", 0}, TCase{"waiting for the hello reply", 1}, TCase{"waiting for the login reply", 2}}) {
        SCOPED_TRACE(c.stage);
        TEngineFixture f;
        f.engine->SetLoginTimeoutMs(20);
        f.peer.Link->AutoConnect = c.answers >= 1;
        f.engine->Login();
        if (c.answers >= 2) {
            ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));
            f.peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(2, kKey));
        }
        RunUntil([&] { return !f.failures.empty(); });
        ASSERT_EQ(f.failures.size(), 1u);
        EXPECT_NE(Utf16ToUtf8(f.failures[0].second).find(c.stage), std::string::npos)
            << Utf16ToUtf8(f.failures[0].second);
        EXPECT_EQ(f.engine->ConnectState(), CONNECT_STATE_OFFLINE);
        EXPECT_NE(f.peer.Link->State(), test::TMemoryLink::TState::Connected);
        sys::TEventLoop::Current().RunFor(40);
        EXPECT_EQ(f.failures.size(), 1u);  // one failure, nothing after it

        f.peer.Link->AutoConnect = true;
        f.engine->SetLoginTimeoutMs(60000);
        EXPECT_TRUE(f.LogIn());
    }
    // A session that logged in has no time limit.
    TEngineFixture f;
    f.engine->SetLoginTimeoutMs(20);
    ASSERT_TRUE(f.LogIn());
    sys::TEventLoop::Current().RunFor(60);
    EXPECT_TRUE(f.failures.empty());
    EXPECT_EQ(f.engine->ConnectState(), CONNECT_STATE_LOGGED_IN);
}

// A server that stops reading while it keeps sending pings: the pongs wait
// in the queue up to its bound, then the connection ends with one failure.
TEST(EngineBytes, SendQueueIsBounded) {
    TEngineFixture f;
    ASSERT_TRUE(f.LogIn());
    f.engine->SetMaxSendQueue(10 * KAVRO_HEADER_LEN);
    f.peer.Link->AutoWritten = false;
    int pings = 0;
    while (f.failures.empty() && pings < 100) {
        f.peer.Send(BEX_COM, BEX_COM_PING, static_cast<uint32_t>(++pings), "");
    }
    ASSERT_EQ(f.failures.size(), 1u);
    EXPECT_NE(Utf16ToUtf8(f.failures[0].second).find("does not read"), std::string::npos);
    EXPECT_EQ(pings, 12);  // one pong written, ten waiting, the eleventh over the bound
    EXPECT_TRUE(f.peer.Link->ClientClosed());
    f.peer.Link->AutoWritten = true;
    EXPECT_TRUE(f.LogIn());
}

}  // namespace
}  // namespace kavro::enginetest
