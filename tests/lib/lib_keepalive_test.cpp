// The keep-alive timer of kavrolib, through the test build's hooks: a ping
// after 61 idle ticks, the real 1000 ms timer, and what restarts the count.
// The hooks only run the timer's own handler or preset the engine's idle
// counter; the library's behaviour is the shipped one.
#include <gtest/gtest.h>

#include "lib/kavro_test_hooks.h"
#include "tests/lib/lib_session.h"

namespace kavro::test {
namespace {

// The hooks of a session's object (a reference the holder releases).
class THooks {
public:
    explicit THooks(IKavroProto* Proto) {
        void* p = nullptr;
        if (Proto && Proto->QueryInterface(IID_IKavroTestHooks, &p) == KAVRO_S_OK) H = static_cast<IKavroTestHooks*>(p);
    }
    ~THooks() {
        if (H) H->Release();
    }
    IKavroTestHooks* operator->() const { return H; }
    IKavroTestHooks* H = nullptr;
};

int Pings(const TKavroPeer& Peer) {
    int n = 0;
    for (const TKavroHeader& h : Peer.Received()) n += h.BexType == BEX_COM && h.BexSub == BEX_COM_PING;
    return n;
}

TEST(LibKeepAlive, ShippedLibraryHasNoHooks) {
    TSession s;
    ASSERT_NE(s.Proto, nullptr);
    EXPECT_EQ(THooks(s.Proto).H, nullptr);
}

TEST(LibKeepAlive, PingAfter61IdleTicks) {
    TSession s(HooksLib());
    THooks hooks(s.Proto);
    ASSERT_NE(hooks.H, nullptr) << HooksLib().Error;
    EXPECT_EQ(hooks->KeepAliveEnabled(), 0);  // runs from the login's success on
    ASSERT_TRUE(s.LogIn());
    EXPECT_EQ(hooks->KeepAliveEnabled(), 1);

    // Ticks run back to back: the real timer cannot tick in between.
    hooks->SetPingTime(0);
    for (int i = 0; i < 60; ++i) hooks->KeepAliveTick();
    EXPECT_EQ(hooks->PingTime(), 60u);
    hooks->KeepAliveTick();  // the 61st
    EXPECT_EQ(hooks->PingTime(), 0u);
    TKavroHeader h;
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_COM, BEX_COM_PING, &h));
    EXPECT_EQ(h.ReqID, 0u);
    EXPECT_TRUE(h.Data.empty());
    EXPECT_EQ(Pings(s.Peer), 1);
}

TEST(LibKeepAlive, TheTimerTicksByItself) {
    TSession s(HooksLib());
    THooks hooks(s.Proto);
    ASSERT_NE(hooks.H, nullptr) << HooksLib().Error;
    ASSERT_TRUE(s.LogIn());
    // Two ticks of the real timer away from the ping.
    hooks->SetPingTime(59);
    EXPECT_TRUE(s.Peer.ExpectPacket(BEX_COM, BEX_COM_PING));
}

TEST(LibKeepAlive, TrafficAndDisconnectionRestartTheCount) {
    TSession s(HooksLib());
    THooks hooks(s.Proto);
    ASSERT_NE(hooks.H, nullptr) << HooksLib().Error;
    ASSERT_TRUE(s.LogIn());

    // A received packet.
    hooks->SetPingTime(30);
    s.Peer.Send(BEX_IM, BEX_IM_MSG_REPORT, 0, MakeTLD(1, "bob") + MakeTLD(2, PackDWord(1)));
    RunUntil([&] { return s.Sink.Count(TEvent::MsgAck) > 0; });
    EXPECT_LE(hooks->PingTime(), 1u);  // 0, or one real tick since

    // A sent batch.
    hooks->SetPingTime(30);
    TW bob(u"bob"), text(u"x");
    TSendMsgInfo msg{bob.Get(), 1, text.Get(), 0, 0};
    ASSERT_EQ(s.Proto->SendMsg(&msg), 0);
    EXPECT_EQ(hooks->PingTime(), 0u);

    // The connection lost: the tick keeps the count at 0 from then on.
    s.Peer.Close();
    RunUntil([&] { return s.Sink.Count(TEvent::ConnectionFailed) > 0; });
    hooks->SetPingTime(60);
    hooks->KeepAliveTick();
    EXPECT_EQ(hooks->PingTime(), 0u);
    EXPECT_EQ(hooks->KeepAliveEnabled(), 1);  // never disabled again
    EXPECT_EQ(Pings(s.Peer), 0);
}

}  // namespace
}  // namespace kavro::test
