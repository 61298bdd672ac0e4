// kavrolib sessions against the scripted peer: login success and failure
// in every mapping, lost connections, the server's bye, messages and
// authorization messages both ways, and what the host receives for stored
// (offline) ones.
#include <gtest/gtest.h>

#include <memory>

#include "tests/lib/lib_session.h"

namespace kavro::test {
namespace {

// A date is handed over as the local wall clock's seconds since 1970; the
// tests run in Europe/Berlin, one hour ahead of UTC in January 1970.
constexpr int64_t kBerlinOffset1970 = 3600;
// The zero date (not an offline item).
constexpr int64_t kZeroDate = -2209161600;

TEST(LibSession, LoginSuccess) {
    TSession s;
    ASSERT_TRUE(s.LogIn());
    ASSERT_EQ(s.Sink.Events.size(), 1u);
    EXPECT_EQ(s.Sink.Events[0].Kind, TEvent::LoginSuccess);
    // Logoff ends it quietly; the object can log in again.
    EXPECT_EQ(s.Proto->Logoff(), 0);
    EXPECT_TRUE(s.Peer.WaitClientClosed());
    RunFor(50);
    EXPECT_EQ(s.Sink.Events.size(), 1u);
    ASSERT_TRUE(s.LogIn());
    EXPECT_EQ(s.Sink.Count(TEvent::LoginSuccess), 2);
}

// Every server code in both stages against the LoginFailed code the host
// gets. The stage is known by the engine's text "hello", compared exactly.
TEST(LibSession, LoginFailedMapping) {
    struct TCase {
        uint16_t ServerCode;
        bool HelloStage;
        const char* LoginText;  // error text of a login-stage refusal
        uint16_t Expected;
    };
    const TCase cases[] = {
        {1, true, "", 1},
        {2, true, "", 2},
        {3, true, "", 1},
        {4, true, "", 1},
        {5, true, "", 3},
        {6, true, "", 1},
        {7, true, "", 4},
        {300, true, "", 4},
        {1, false, "no", 1},
        {2, false, "no", 2},
        {3, false, "no", 1},
        {4, false, "no", 1},
        {5, false, "no", 1},
        {6, false, "no", 4},
        {7, false, "no", 4},
        {9, false, "", 4},
        // A login-stage text of exactly "hello" reads as the hello stage.
        {5, false, "hello", 3},
        {6, false, "hello", 1},
        {5, false, "Hello", 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.ServerCode << (c.HelloStage ? " hello" : " login ")
                                        << c.LoginText);
        TSession s;
        ASSERT_EQ(s.Proto->Login(&s.Records.Login, &s.Records.Client, &s.Records.Status), 0);
        ASSERT_TRUE(s.Peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));
        if (c.HelloStage) {
            s.Peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(1, PackWord(c.ServerCode)));
        } else {
            s.Peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(2, "key"));
            ASSERT_TRUE(s.Peer.ExpectPacket(BEX_COM, BEX_COM_LOGIN));
            s.Peer.Send(BEX_COM, BEX_COM_LOGIN_REPLY, 0, MakeTLD(1, PackWord(c.ServerCode)) + MakeTLD(7, c.LoginText));
        }
        RunUntil([&] { return !s.Sink.Events.empty(); });
        EXPECT_TRUE(s.Peer.WaitClientClosed());
        RunFor(30);
        ASSERT_EQ(s.Sink.Events.size(), 1u);
        EXPECT_EQ(s.Sink.Events[0].Kind, TEvent::LoginFailed);
        EXPECT_EQ(s.Sink.Events[0].Code, c.Expected);
    }
}

TEST(LibSession, ServerDemandingANewerClientFailsWithCode2) {
    TSession s;
    ASSERT_EQ(s.Proto->Login(&s.Records.Login, &s.Records.Client, &s.Records.Status), 0);
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));
    s.Peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(2, "key") + MakeTLD(8, PackDWord(1004)));
    RunUntil([&] { return !s.Sink.Events.empty(); });
    ASSERT_EQ(s.Sink.Events.size(), 1u);
    EXPECT_EQ(s.Sink.Events[0].Kind, TEvent::LoginFailed);
    EXPECT_EQ(s.Sink.Events[0].Code, 2);
}

TEST(LibSession, ConnectionFailedOnARefusedPort) {
    uint16_t port;
    {
        TKavroPeer gone;  // a port that was free a moment ago, closed again
        port = gone.Port();
    }
    TSession s;
    s.Records.Login.Port = port;
    ASSERT_EQ(s.Proto->Login(&s.Records.Login, &s.Records.Client, &s.Records.Status), 0);
    RunUntil([&] { return !s.Sink.Events.empty(); });
    RunFor(50);
    ASSERT_EQ(s.Sink.Events.size(), 1u);
    EXPECT_EQ(s.Sink.Events[0].Kind, TEvent::ConnectionFailed);
}

TEST(LibSession, ConnectionFailedWhenTheServerClosesAfterLogin) {
    TSession s;
    ASSERT_TRUE(s.LogIn());
    s.Peer.Close();
    RunUntil([&] { return s.Sink.Count(TEvent::ConnectionFailed) > 0; });
    RunFor(50);
    EXPECT_EQ(s.Sink.Count(TEvent::ConnectionFailed), 1);
    EXPECT_EQ(s.Sink.Events.size(), 2u);
    TW bob(u"bob"), text(u"x");
    TSendMsgInfo msg{bob.Get(), 1, text.Get(), 0, 0};
    EXPECT_EQ(s.Proto->SendMsg(&msg), 1);  // no longer logged in
}

TEST(LibSession, ServerBye) {
    TSession s;
    ASSERT_TRUE(s.LogIn());
    s.Peer.Send(BEX_COM, BEX_COM_BYE, 0, MakeTLD(1, PackWord(7)));
    RunUntil([&] { return s.Sink.Count(TEvent::ServerBye) > 0; });
    EXPECT_TRUE(s.Peer.WaitClientClosed());
    RunFor(50);
    ASSERT_EQ(s.Sink.Events.size(), 2u);
    EXPECT_EQ(s.Sink.Events[1].Kind, TEvent::ServerBye);
    EXPECT_EQ(s.Sink.Events[1].Code, 7);
}

// A registration reply nobody asked for, inside a session: nothing changes,
// the session goes on (it used to end without any event).
TEST(LibSession, RegistrationReplyInsideASessionChangesNothing) {
    TSession s;
    ASSERT_TRUE(s.LogIn());
    s.Peer.Send(BEX_COM, BEX_COM_REG_REPLY, 0, MakeTLD(1, PackWord(0)));
    TW bob(u"bob"), text(u"still here");
    TSendMsgInfo msg{bob.Get(), 1, text.Get(), 0, 0};
    EXPECT_EQ(s.Proto->SendMsg(&msg), 0);
    EXPECT_TRUE(s.Peer.ExpectPacket(BEX_IM, BEX_IM_MSG_OUT));
    EXPECT_EQ(s.Sink.Events.size(), 1u);  // LoginSuccess only
}

TEST(LibSession, LoginWhileConnectingReportsTheAbandonedAttemptInsideTheCall) {
    TSession s;
    ASSERT_EQ(s.Proto->Login(&s.Records.Login, &s.Records.Client, &s.Records.Status), 0);
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));  // the first attempt's socket is open
    ASSERT_EQ(s.Proto->Login(&s.Records.Login, &s.Records.Client, &s.Records.Status), 0);
    // Reported from inside the call, before anything was pumped.
    ASSERT_EQ(s.Sink.Events.size(), 1u);
    EXPECT_EQ(s.Sink.Events[0].Kind, TEvent::ConnectionFailed);
    // The new attempt goes on to a full session.
    RunUntil([&] { return s.Peer.Connections() == 2; });
    ASSERT_EQ(s.Peer.Connections(), 2);
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));
    s.Peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(2, "key"));
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_COM, BEX_COM_LOGIN));
    s.Peer.Send(BEX_COM, BEX_COM_LOGIN_REPLY, 0, MakeTLD(2, PackWord(1) + PackWord(9) + PackWord(2) + PackWord(21)));
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_CL, BEX_PARAMS_REQ));
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_CL, BEX_CL_LIST_REQ));
    s.Peer.Send(BEX_CL, BEX_CL_LIST_REPLY, 0, MakeTLD(1, ContactList({})));
    RunUntil([&] { return s.Sink.Count(TEvent::LoginSuccess) > 0; });
    EXPECT_EQ(s.Sink.Count(TEvent::LoginSuccess), 1);
    EXPECT_EQ(s.Sink.Count(TEvent::ConnectionFailed), 1);
}

// ---- messages ------------------------------------------------------------------------

TEST(LibSession, MessageReceivedAndAcknowledged) {
    TSession s;
    ASSERT_TRUE(s.LogIn());
    s.Peer.Send(BEX_IM, BEX_IM_MSG_IN, 0,
                MakeTLD(1, "bob") + MakeTLD(2, PackDWord(42)) + MakeTLD(3, PackDWord(1)) +
                    MakeTLD(4, U8(u"hello \u00e4\U0001F600")) + MakeTLD(5, "") + MakeTLD(0x1001, PackDWord(12)));
    RunUntil([&] { return s.Sink.Count(TEvent::MsgReceived) > 0; });
    const TEvent m = s.Sink.Last(TEvent::MsgReceived);
    EXPECT_EQ(m.Account, u"bob");
    EXPECT_EQ(m.UniqID, 42u);
    EXPECT_EQ(m.MsgType, 1u);
    EXPECT_EQ(m.Text, u"hello \u00e4\U0001F600");
    EXPECT_EQ(m.AckRequired, 1);
    EXPECT_EQ(m.Offline, 0);
    EXPECT_EQ(m.OfflineDT, kZeroDate);  // not stored: the zero date
    EXPECT_EQ(m.System, 0);
    EXPECT_EQ(m.TranspID, 12u);
    // The padding after IsOfflineMsg and after SysMsgPos is zero.
    const size_t pad1 = offsetof(TRcvdMsgInfo, IsOfflineMsg) + 1, pad2 = offsetof(TRcvdMsgInfo, SysMsgPos) + 1;
    EXPECT_EQ(m.Raw.substr(pad1, offsetof(TRcvdMsgInfo, OfflineDT) - pad1),
              std::string(offsetof(TRcvdMsgInfo, OfflineDT) - pad1, '\0'));
    EXPECT_EQ(m.Raw.substr(pad2, offsetof(TRcvdMsgInfo, TranspID) - pad2),
              std::string(offsetof(TRcvdMsgInfo, TranspID) - pad2, '\0'));

    // The library never acknowledges by itself; the host does.
    s.Peer.ExpectNothing(50);
    TW bob(m.Account);
    TMsgAck ack{bob.Get(), m.UniqID, m.TranspID};
    ASSERT_EQ(s.Proto->SendMsgAck(&ack), 0);
    TKavroHeader h;
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_IM, BEX_IM_MSG_REPORT, &h));
    EXPECT_EQ(Tld(h.Data, 2), PackDWord(42));

    // An acknowledgement of ours comes back.
    s.Peer.Send(BEX_IM, BEX_IM_MSG_REPORT, 0,
                MakeTLD(1, "bob") + MakeTLD(2, PackDWord(7)) + MakeTLD(0x1001, PackDWord(3)));
    RunUntil([&] { return s.Sink.Count(TEvent::MsgAck) > 0; });
    const TEvent a = s.Sink.Last(TEvent::MsgAck);
    EXPECT_EQ(a.Account, u"bob");
    EXPECT_EQ(a.UniqID, 7u);
    EXPECT_EQ(a.TranspID, 3u);
}

TEST(LibSession, SystemMessageAndInvalidText) {
    TSession s;
    ASSERT_TRUE(s.LogIn());
    s.Peer.Send(BEX_IM, BEX_IM_MSG_IN, 0,
                MakeTLD(1, "server") + MakeTLD(4, "bad \xC3( text") + MakeTLD(9, "") + MakeTLD(10, PackByte(4)));
    RunUntil([&] { return s.Sink.Count(TEvent::MsgReceived) > 0; });
    const TEvent m = s.Sink.Last(TEvent::MsgReceived);
    EXPECT_TRUE(m.Text.empty());  // not valid UTF-8: no text
    EXPECT_TRUE(m.TextNull);
    EXPECT_EQ(m.System, 1);
    EXPECT_EQ(m.SysPos, 4);
}

TEST(LibSession, EachMessageArrivesWithItsOwnText) {
    // One session's strings are reused from one event to the next: long
    // texts after short ones and back, invalid and empty texts between.
    const std::u16string longText = std::u16string(300, u'x') + u"\u00E4\U0001F600";
    struct Case {
        std::string account, data;
        std::u16string text;  // as the host sees it
    };
    const Case cases[] = {
        {"bob", "hi", u"hi"},
        {"a-rather-long-account-name", U8(longText), longText},
        {"bob", "bad \xC3( text", u""},
        {"eve",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         u"Grüße"},
        {"bob", "", u""},
        {"bob", "sixteen octets!!\xE2\x82\xAC", u"sixteen octets!!\u20AC"},
    };
    TSession s;
    ASSERT_TRUE(s.LogIn());
    for (const Case& c : cases) s.Peer.Send(BEX_IM, BEX_IM_MSG_IN, 0, MakeTLD(1, c.account) + MakeTLD(4, c.data));
    RunUntil([&] { return s.Sink.Count(TEvent::MsgReceived) >= static_cast<int>(std::size(cases)); });
    std::vector<TEvent> got;
    for (const TEvent& e : s.Sink.Events)
        if (e.Kind == TEvent::MsgReceived) got.push_back(e);
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].Account, std::u16string(cases[i].account.begin(), cases[i].account.end())) << i;
        EXPECT_EQ(got[i].Text, cases[i].text) << i;
        EXPECT_EQ(got[i].TextNull, cases[i].text.empty()) << i;
    }
}

TEST(LibSession, OfflineMessagesCarryTheirDate) {
    TSession s;
    ASSERT_TRUE(s.LogIn({.OfflineMsgCount = 2}));
    const std::pair<uint64_t, int64_t> dates[] = {
        {10, 10 + kBerlinOffset1970},                  // 1970-01-01 00:00:10 UTC
        {1700000000, 1700000000 + kBerlinOffset1970},  // 2023-11-14, still winter time
    };
    for (const auto& [sent, seen] : dates) {
        s.Peer.Send(BEX_IM, BEX_IM_MSG_IN, 0,
                    MakeTLD(1, "bob") + MakeTLD(4, "stored") + MakeTLD(7, "") + MakeTLD(8, PackQWord(sent)));
    }
    s.Peer.Send(BEX_IM, BEX_IM_OFFLINE_DONE, 0, "");
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_IM, BEX_IM_OFFLINE_DEL));
    ASSERT_EQ(s.Sink.Count(TEvent::MsgReceived), 2);
    for (int i = 0; i < 2; ++i) {
        const TEvent& m = s.Sink.Events[1 + i];
        EXPECT_EQ(m.Offline, 1);
        EXPECT_EQ(m.OfflineDT, dates[i].second);
        EXPECT_EQ(m.Text, u"stored");
    }
}

// ---- authorization ------------------------------------------------------------------

TEST(LibSession, AuthorizationMessagesReceived) {
    TSession s;
    ASSERT_TRUE(s.LogIn({}, {"bob"}));
    // A request may come from anybody; replies and revocations only about
    // contacts of the list reach the host.
    s.Peer.Send(BEX_CL, BEX_CL_AUTH_REQ, 0,
                MakeTLD(1, "carol") + MakeTLD(2, U8(u"let me in \u00e9")) + MakeTLD(0x1001, PackDWord(4)));
    s.Peer.Send(BEX_CL, BEX_CL_AUTH_REPLY, 0, MakeTLD(1, "bob") + MakeTLD(2, PackWord(1)));
    s.Peer.Send(BEX_CL, BEX_CL_AUTH_REPLY, 0, MakeTLD(1, "stranger") + MakeTLD(2, PackWord(1)));
    s.Peer.Send(BEX_CL, BEX_CL_AUTH_REVOKE, 0, MakeTLD(1, "bob") + MakeTLD(2, "bye"));
    RunUntil([&] { return s.Sink.Count(TEvent::AuthRevoke) > 0; });
    RunFor(30);
    ASSERT_EQ(s.Sink.Events.size(), 4u);
    const TEvent req = s.Sink.Events[1], reply = s.Sink.Events[2], revoke = s.Sink.Events[3];
    EXPECT_EQ(req.Kind, TEvent::AuthReq);
    EXPECT_EQ(req.Account, u"carol");
    EXPECT_EQ(req.Text, u"let me in \u00e9");
    EXPECT_EQ(req.TranspID, 4u);
    EXPECT_EQ(req.Offline, 0);
    EXPECT_EQ(req.OfflineDT, kZeroDate);
    EXPECT_EQ(reply.Kind, TEvent::AuthReply);
    EXPECT_EQ(reply.Account, u"bob");
    EXPECT_EQ(reply.Code, 1);
    EXPECT_EQ(reply.OfflineDT, kZeroDate);
    EXPECT_EQ(revoke.Kind, TEvent::AuthRevoke);
    EXPECT_EQ(revoke.Text, u"bye");
}

TEST(LibSession, OfflineAuthorizationCarriesItsDate) {
    TSession s;
    ASSERT_TRUE(s.LogIn({.OffAuthCount = 1}));
    s.Peer.Send(BEX_CL, BEX_CL_AUTH_REQ, 0,
                MakeTLD(1, "dave") + MakeTLD(2, "while you were out") + MakeTLD(3, "") + MakeTLD(4, PackQWord(10)));
    s.Peer.Send(BEX_CL, BEX_CL_OFFAUTH_DONE, 0, "");
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_CL, BEX_CL_OFFAUTH_DEL));
    ASSERT_EQ(s.Sink.Count(TEvent::AuthReq), 1);
    const TEvent r = s.Sink.Last(TEvent::AuthReq);
    EXPECT_EQ(r.Offline, 1);
    EXPECT_EQ(r.OfflineDT, 10 + kBerlinOffset1970);
    EXPECT_EQ(r.Raw.substr(offsetof(TRcvdAuthReq, IsOfflineMsg) + 1,
                           offsetof(TRcvdAuthReq, OfflineDT) - offsetof(TRcvdAuthReq, IsOfflineMsg) - 1),
              std::string(offsetof(TRcvdAuthReq, OfflineDT) - offsetof(TRcvdAuthReq, IsOfflineMsg) - 1, '\0'));
}

}  // namespace
}  // namespace kavro::test
