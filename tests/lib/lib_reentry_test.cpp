// Hosts that call back into kavrolib from inside its events: Logoff, Login,
// SendMsg and the last Release, from inside the events of a read with more
// packets behind, and from inside the ConnectionFailed that Login raises for
// the attempt it abandons. Nothing may be used after it was freed (the
// sanitizer build runs these) and no event may be lost or doubled.
#include <gtest/gtest.h>

#include "tests/lib/lib_session.h"
#include "tests/support/packets.h"

namespace kavro::test {
namespace {

// Two received messages in one write, so that the library reads them
// together and dispatches the second after the host's call in the first.
std::string TwoMessages() {
    std::string out;
    for (uint32_t id : {1u, 2u})
        out += test::RawPacket(BEX_IM, BEX_IM_MSG_IN, 0,
                               MakeTLD(1, "bob") + MakeTLD(2, PackDWord(id)) + MakeTLD(4, "hi"), 100 + id);
    return out;
}

TEST(LibReentry, LogoffFromMsgReceivedEndsTheSessionQuietly) {
    TSession s;
    ASSERT_TRUE(s.LogIn());
    s.Sink.OnEvent = [&](const TEvent& e) {
        if (e.Kind == TEvent::MsgReceived) {
            EXPECT_EQ(s.Proto->Logoff(), 0);
        }
    };
    s.Peer.SendRaw(TwoMessages());
    EXPECT_TRUE(s.Peer.WaitClientClosed());
    RunFor(50);
    EXPECT_EQ(s.Sink.Count(TEvent::MsgReceived), 1);  // nothing after the host's Logoff
    EXPECT_EQ(s.Sink.Count(TEvent::ConnectionFailed), 0);
    s.Sink.OnEvent = nullptr;
    ASSERT_TRUE(s.LogIn());  // the object is as good as new
}

TEST(LibReentry, SendMsgFromMsgReceived) {
    TSession s;
    ASSERT_TRUE(s.LogIn());
    TW text(u"echo");
    s.Sink.OnEvent = [&](const TEvent& e) {
        if (e.Kind != TEvent::MsgReceived) return;
        TW to(e.Account);
        TSendMsgInfo reply{to.Get(), e.UniqID + 1000, text.Get(), 0, 0};
        EXPECT_EQ(s.Proto->SendMsg(&reply), 0);
    };
    s.Peer.SendRaw(TwoMessages());
    TKavroHeader h;
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_IM, BEX_IM_MSG_OUT, &h));
    EXPECT_EQ(Tld(h.Data, 2), PackDWord(1001));
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_IM, BEX_IM_MSG_OUT, &h));
    EXPECT_EQ(Tld(h.Data, 2), PackDWord(1002));
    EXPECT_EQ(s.Sink.Count(TEvent::MsgReceived), 2);
}

TEST(LibReentry, LoginFromConnectionFailedStartsANewAttempt) {
    TSession s;
    ASSERT_TRUE(s.LogIn());
    s.Sink.OnEvent = [&](const TEvent& e) {
        if (e.Kind == TEvent::ConnectionFailed) {
            EXPECT_EQ(s.Proto->Login(&s.Records.Login, &s.Records.Client, &s.Records.Status), 0);
        }
    };
    s.Peer.Close();
    RunUntil([&] { return s.Peer.Connections() == 2; });
    ASSERT_EQ(s.Peer.Connections(), 2);
    EXPECT_TRUE(s.Peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));
    EXPECT_EQ(s.Sink.Count(TEvent::ConnectionFailed), 1);
}

// The last Release from inside an event frees the object once the event
// has returned: the session ends, the rest of the read is not delivered,
// and the sink gets its reference back.
TEST(LibReentry, ReleaseFromEvents) {
    const TEvent::TKind kinds[] = {TEvent::MsgReceived, TEvent::AuthReq, TEvent::LoginSuccess};
    for (TEvent::TKind kind : kinds) {
        SCOPED_TRACE(KindName(kind));
        TSession s;
        s.Sink.OnEvent = [&](const TEvent& e) {
            if (e.Kind == kind) s.ReleaseProto();
        };
        if (kind == TEvent::LoginSuccess) {
            EXPECT_TRUE(s.LogIn());
        } else {
            ASSERT_TRUE(s.LogIn());
            std::string twice;
            if (kind == TEvent::MsgReceived) {
                twice = TwoMessages();
            } else {
                for (int i = 0; i < 2; ++i)
                    twice += test::RawPacket(BEX_CL, BEX_CL_AUTH_REQ, 0, MakeTLD(1, "carol") + MakeTLD(2, "hi"));
            }
            s.Peer.SendRaw(twice);
        }
        EXPECT_TRUE(s.Peer.WaitClientClosed());
        RunFor(50);
        EXPECT_EQ(s.Proto, nullptr);
        EXPECT_EQ(s.Sink.Count(kind), 1);
        EXPECT_EQ(s.Sink.Refs, 1u);  // the library let go of the sink
    }
}

// Login over an attempt whose socket is open reports ConnectionFailed from
// inside the call; what the host does there.
TEST(LibReentry, CallsFromTheConnectionFailedInsideLogin) {
    enum TAction { Release, NestedLogin, Logoff };
    for (TAction action : {Release, NestedLogin, Logoff}) {
        SCOPED_TRACE(action);
        TSession s;
        int32_t nested = -1;
        s.Sink.OnEvent = [&](const TEvent& e) {
            if (e.Kind != TEvent::ConnectionFailed) return;
            if (action == Release) s.ReleaseProto();
            if (action == NestedLogin) nested = s.Proto->Login(&s.Records.Login, &s.Records.Client, &s.Records.Status);
            if (action == Logoff) {
                EXPECT_EQ(s.Proto->Logoff(), 0);
            }
        };
        IKavroProto* proto = s.Proto;
        ASSERT_EQ(proto->Login(&s.Records.Login, &s.Records.Client, &s.Records.Status), 0);
        ASSERT_TRUE(s.Peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));
        EXPECT_EQ(proto->Login(&s.Records.Login, &s.Records.Client, &s.Records.Status), 0);
        ASSERT_EQ(s.Sink.Count(TEvent::ConnectionFailed), 1);
        switch (action) {
            case Release:
                // Freed when Login returned.
                EXPECT_EQ(s.Sink.Refs, 1u);
                RunFor(100);
                break;
            case NestedLogin:
                // Refused: the outer Login's attempt is the one that runs.
                EXPECT_EQ(nested, 1);
                RunUntil([&] { return s.Peer.Connections() == 2; });
                EXPECT_TRUE(s.Peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));
                break;
            case Logoff:
                // The host's Logoff came after its Login: logged off it stays.
                RunFor(200);
                s.Peer.ExpectNothing(50);
                s.Sink.OnEvent = nullptr;
                EXPECT_TRUE(s.LogIn());
                break;
        }
        EXPECT_EQ(s.Sink.Count(TEvent::ConnectionFailed), 1);
    }
}

}  // namespace
}  // namespace kavro::test
