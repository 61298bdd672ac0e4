// The engine's instant-message family against the scriptable peer over real
// TCP: outbound bodies octet by octet, the session test of the senders,
// every inbound subtype with its edge cases, the limits and offline
// messages, and handlers that send, log off, log in again or destroy the
// engine with more packets waiting in the same read.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/u_kavro_proto.h"
#include "core/sys/event_loop.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/kavro_peer.h"
#include "tests/test_util.h"
#include "tests/support/packets.h"

// Expected records are written with designated initializers naming only the
// fields that differ from zero.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kavro {
namespace {

using enginetest::RunUntil;
using test::Hex;
using test::ToHex;

// One whole packet from the server, for bursts sent in one write.
std::string ServerPacket(uint16_t Sub, const std::string& Body, uint16_t Type = BEX_IM) {
    return test::RawPacket(Type, Sub, 0, Body);
}

std::string DWordTLD(uint32_t Type, uint32_t Value) { return MakeTLD(Type, PackDWord(Value)); }

// A logged-in engine (see engine_fixture.h) with the IM events recorded.
struct Fixture : enginetest::TEngineFixture {
    std::vector<TKavroMsg> msgs, acks;
    std::vector<TKavroNotif> notifs;
    std::vector<TKavroEncrypt> keyRequests, keys;

    Fixture() {
        TKavroClient& e = *engine;
        e.OnMsgRcvd = [this](const TKavroMsg& m) { msgs.push_back(m); };
        e.OnMsgAck = [this](const TKavroMsg& m) { acks.push_back(m); };
        e.OnNotifMsg = [this](const TKavroNotif& n) { notifs.push_back(n); };
        e.OnPubKeyRequest = [this](const TKavroEncrypt& k) { keyRequests.push_back(k); };
        e.OnPubKeyRcvd = [this](const TKavroEncrypt& k) { keys.push_back(k); };
    }

    // Sends one IM packet and waits until Count records arrived in Where.
    template <class T>
    void Deliver(uint16_t Sub, const std::string& Body, const std::vector<T>& Where, size_t Count) {
        peer.Send(BEX_IM, Sub, 0, Body);
        RunUntil([&] { return Where.size() >= Count; });
    }
};

// ---- outbound ------------------------------------------------------------------

TEST(EngineIMSend, BodiesOctetByOctet) {
    struct Case {
        const char* name;
        std::function<void(TKavroClient&)> send;
        uint16_t sub;
        const char* body;
    };
    const Case cases[] = {
        {"message, no report, no transport: four TLDs", [](TKavroClient& e) { e.SendIM(u"bob", "hi", 7, 0, false); },
         BEX_IM_MSG_OUT,
         "00000001 00000003 626f62"
         "00000002 00000004 00000007"
         "00000003 00000004 00000001"
         "00000004 00000002 6869"},
        {"message with report and transport, non-ASCII account, octets kept as given",
         [](TKavroClient& e) { e.SendIM(u"j\u00fcrgen", std::string("\0\xff", 2), 0xA1B2C3D4, 5, true); },
         BEX_IM_MSG_OUT,
         "00000001 00000007 6ac3bc7267656e"
         "00000002 00000004 a1b2c3d4"
         "00000003 00000004 00000001"
         "00000004 00000002 00ff"
         "00000005 00000000"
         "00001001 00000004 00000005"},
        {"message from UTF-16 text: encoded in place, a surrogate pair as four octets, a lone one as U+FFFD",
         [](TKavroClient& e) { e.SendIMText(u"j\u00fcrgen", u"a\u00e9\U0001F600\xD800", 0xA1B2C3D4, 5, true); },
         BEX_IM_MSG_OUT,
         "00000001 00000007 6ac3bc7267656e"
         "00000002 00000004 a1b2c3d4"
         "00000003 00000004 00000001"
         "00000004 0000000a 61 c3a9 f09f9880 efbfbd"
         "00000005 00000000"
         "00001001 00000004 00000005"},
        {"empty message text still sends its TLD", [](TKavroClient& e) { e.SendIM(u"bob", "", 1, 0, false); },
         BEX_IM_MSG_OUT,
         "00000001 00000003 626f62 00000002 00000004 00000001 00000003 00000004 00000001 00000004 00000000"},
        {"encrypted: key and text framed, report always, type 1, never a transport",
         [](TKavroClient& e) { e.SendEncryptedIM(u"bob", "\xcc", "\xaa\xbb", 9); }, BEX_IM_MSG_OUT,
         "00000001 00000003 626f62"
         "00000002 00000004 00000009"
         "00000003 00000004 00000001"
         "00000004 0000000b 00000002aabb 00000001cc"
         "00000005 00000000"
         "00000006 00000004 00000001"},
        {"report without transport", [](TKavroClient& e) { e.SendIM_Report(u"bob", 0x01020304, 0); }, BEX_IM_MSG_REPORT,
         "00000001 00000003 626f62 00000002 00000004 01020304"},
        {"report with transport", [](TKavroClient& e) { e.SendIM_Report(u"bob", 3, 0x10); }, BEX_IM_MSG_REPORT,
         "00000001 00000003 626f62 00000002 00000004 00000003 00001001 00000004 00000010"},
        {"notification", [](TKavroClient& e) { e.SendNotify(u"bob", 2, 0xFFFFFFFF, 0); }, BEX_IM_NOTIFY,
         "00000001 00000003 626f62 00000002 00000004 00000002 00000003 00000004 ffffffff"},
        {"notification with transport", [](TKavroClient& e) { e.SendNotify(u"bob", 0, 0, 7); }, BEX_IM_NOTIFY,
         "00000001 00000003 626f62 00000002 00000004 00000000 00000003 00000004 00000000"
         "00001001 00000004 00000007"},
        {"key request", [](TKavroClient& e) { e.SendPubKeyRequest(u"bob"); }, BEX_IM_KEY_REQ,
         "00000001 00000003 626f62"},
        {"key reply of type 0: no key even if the record holds one",
         [](TKavroClient& e) {
             e.SendPubKeyReply(TKavroEncrypt{u"bob", 0, "key"});
         },
         BEX_IM_KEY_REPLY, "00000001 00000003 626f62 00000002 00000004 00000000"},
        {"key reply with a key",
         [](TKavroClient& e) {
             e.SendPubKeyReply(TKavroEncrypt{u"bob", 2, std::string("\0k", 2)});
         },
         BEX_IM_KEY_REPLY, "00000001 00000003 626f62 00000002 00000004 00000002 00000003 00000002 006b"},
        {"several recipients: one sTLD each, in list order",
         [](TKavroClient& e) {
             e.SendMultiIM({u"bob", u"eve"}, "hi");
         },
         BEX_IM_MULTI_MSG,
         "00000001 0000000e 0001 0003 626f62 0001 0003 657665"
         "00000002 00000002 6869"},
        {"no recipients: the list TLD is still there, empty", [](TKavroClient& e) { e.SendMultiIM({}, "x"); },
         BEX_IM_MULTI_MSG, "00000001 00000000 00000002 00000001 78"},
    };
    Fixture f;
    ASSERT_TRUE(f.LogIn());
    for (const Case& c : cases) {
        c.send(*f.engine);
        TKavroHeader h;
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_IM, c.sub, &h)) << c.name;
        EXPECT_EQ(ToHex(h.Data), ToHex(Hex(c.body))) << c.name;
        EXPECT_EQ(h.DataLen, h.Data.size()) << c.name;
        EXPECT_EQ(h.ReqID, 0u) << c.name;
    }
    EXPECT_TRUE(f.peer.ExpectNothing());
    EXPECT_TRUE(f.failures.empty());
}

// A message sent at once goes out without the queue; one sent while that
// write is still in flight waits behind it and behind what is queued. The
// peer gets them in the order sent, with consecutive sequence numbers.
TEST(EngineIMSend, MessagesSentWhileAWriteIsInFlightKeepTheirOrder) {
    Fixture f;
    ASSERT_TRUE(f.LogIn());
    f.peer.Link->AutoWritten = false;
    f.engine->SendIMText(u"bob", u"one", 1, 0, false);
    f.engine->SendIM(u"bob", "two", 2, 0, false);
    f.engine->SendIMText(u"bob", u"three", 3, 0, false);
    TKavroHeader h;
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_IM, BEX_IM_MSG_OUT, &h));
    EXPECT_NE(h.Data.find("one"), std::string::npos);
    const uint32_t seq = h.Seq;
    EXPECT_TRUE(f.peer.ExpectNothing(20));  // the others wait for the write
    f.peer.Link->CompleteWrites();
    for (uint32_t i = 1; i <= 2; ++i) {
        const char* text = i == 1 ? "two" : "three";
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_IM, BEX_IM_MSG_OUT, &h)) << text;
        EXPECT_NE(h.Data.find(text), std::string::npos) << text;
        EXPECT_EQ(h.Seq, seq + i) << text;
    }
    // The queue is empty again: the next message goes out at once.
    f.peer.Link->CompleteWrites();
    f.engine->SendIMText(u"bob", u"four", 4, 0, false);
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_IM, BEX_IM_MSG_OUT, &h));
    EXPECT_EQ(h.Seq, seq + 3);
    EXPECT_TRUE(f.failures.empty());
}

TEST(EngineIMSend, RecipientNameTooLongForAnSTLDIsSentEmpty) {
    Fixture f;
    ASSERT_TRUE(f.LogIn());
    f.engine->SendMultiIM({std::u16string(65536, u'a'), u"bob"}, "hi");
    TKavroHeader h;
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_IM, BEX_IM_MULTI_MSG, &h));
    EXPECT_EQ(ToHex(h.Data), ToHex(Hex("00000001 0000000b 0001 0000 0001 0003 626f62 00000002 00000002 6869")));
}

// All seven senders, as a host would call them outside a session.
void SendEverything(TKavroClient& e) {
    e.SendIM(u"bob", "hi", 1, 0, true);
    e.SendEncryptedIM(u"bob", "t", "k", 2);
    e.SendIM_Report(u"bob", 1, 0);
    e.SendNotify(u"bob", 1, 1, 0);
    e.SendPubKeyRequest(u"bob");
    e.SendPubKeyReply(TKavroEncrypt{u"bob", 1, "key"});
    e.SendMultiIM({u"bob"}, "hi");
}

TEST(EngineIMSend, NothingLeavesOutsideTheSession) {
    Fixture f;
    // Never connected: nothing is queued and no failure is invented.
    SendEverything(*f.engine);
    EXPECT_TRUE(f.failures.empty());
    // During the attempt: nothing goes ahead of the login.
    f.engine->Login();
    TKavroHeader h;
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_HELLO, &h));
    SendEverything(*f.engine);
    f.peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(2, "0123456789abcdef"));
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_LOGIN, &h));
    EXPECT_EQ(h.Seq, 1u);  // no sequence number was spent on the refused sends
    EXPECT_TRUE(f.peer.ExpectNothing());
    // After Logoff: nothing, and still no failure.
    f.engine->Logoff();
    SendEverything(*f.engine);
    EXPECT_TRUE(f.peer.WaitClientClosed());
    EXPECT_TRUE(f.failures.empty());
}

// ---- inbound messages ------------------------------------------------------------

// 2026-07-01 12:00:00 UTC; 14:00 in Berlin (summer time).
constexpr uint32_t kJuly2026 = 1782907200;
constexpr double kJuly2026Berlin = 25569.0 + 1782907200.0 / 86400 + 2.0 / 24;

TEST(EngineIMReceive, MessagesAndTheirEdgeCases) {
    const std::string bob = MakeTLD(1, "bob");
    const std::string hi = MakeTLD(4, "hi");
    struct Case {
        const char* name;
        std::string body;
        TKavroMsg want;
    };
    const Case cases[] = {
        {"account and data only: everything else zero", bob + hi, {.Account = u"bob", .Data = "hi"}},
        {"every field",
         bob + DWordTLD(2, 77) + DWordTLD(3, 1) + hi + MakeTLD(5, "") + MakeTLD(7, "") + MakeTLD(9, "") +
             MakeTLD(10, "\x03") + DWordTLD(0x1001, 4),
         {.Account = u"bob",
          .UniqID = 77,
          .MsgType = 1,
          .Data = "hi",
          .AckRequired = true,
          .OfflineMsg = true,
          .SystemMsg = true,
          .SysMsgPos = 3,
          .TranspID = 4}},
        {"encryption type 2: data whole, no key",
         bob + MakeTLD(4, Hex("00000002aabb00000001ccdd")) + DWordTLD(6, 2),
         {.Account = u"bob", .Data = Hex("00000002aabb00000001ccdd"), .Encrypted = true, .EncrypType = 2}},
        {"encryption type 1: key and text split, the rest dropped",
         bob + MakeTLD(4, Hex("00000002aabb00000001ccdd")) + DWordTLD(6, 1),
         {.Account = u"bob", .Data = Hex("cc"), .Encrypted = true, .EncrypType = 1, .EncSesKey = Hex("aabb")}},
        {"type 1 given before the data: the same split",
         DWordTLD(6, 1) + MakeTLD(4, Hex("00000001aa00000000")),
         {.Data = "", .Encrypted = true, .EncrypType = 1, .EncSesKey = Hex("aa")}},
        {"key length past the end: no key, data after the first length",
         MakeTLD(4, Hex("00000009aabb")) + DWordTLD(6, 1),
         {.Data = Hex("aabb"), .Encrypted = true, .EncrypType = 1}},
        {"text length past the end: key, and data after the second length",
         MakeTLD(4, Hex("00000001aa00000005ccdd")) + DWordTLD(6, 1),
         {.Data = Hex("ccdd"), .Encrypted = true, .EncrypType = 1, .EncSesKey = Hex("aa")}},
        {"type 1 with empty data: nothing to split",
         MakeTLD(4, "") + DWordTLD(6, 1),
         {.Encrypted = true, .EncrypType = 1}},
        {"flag with a length: its octets start the next TLD",
         Hex("00000005 00000002") + bob,
         {.Account = u"bob", .AckRequired = true}},
        {"repeated TLDs: the last wins; unknown TLDs skipped",
         bob + MakeTLD(0x77, "junk") + MakeTLD(1, "eve") + DWordTLD(2, 1) + DWordTLD(2, 2),
         {.Account = u"eve", .UniqID = 2}},
        {"body ending inside a TLD: what was read stays",
         bob + MakeTLD(4, "hello").substr(0, 10),
         {.Account = u"bob", .Data = "he"}},
        {"invalid UTF-8 in the account becomes replacement characters", MakeTLD(1, "b\xff"), {.Account = u"b\ufffd"}},
    };
    Fixture f;
    ASSERT_TRUE(f.LogIn());
    for (const Case& c : cases) f.peer.Send(BEX_IM, BEX_IM_MSG_IN, 0, c.body);
    RunUntil([&] { return f.msgs.size() >= std::size(cases); });
    ASSERT_EQ(f.msgs.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TKavroMsg& got = f.msgs[i];
        const TKavroMsg& want = cases[i].want;
        const char* name = cases[i].name;
        EXPECT_EQ(got.Account, want.Account) << name;
        EXPECT_EQ(got.UniqID, want.UniqID) << name;
        EXPECT_EQ(got.MsgType, want.MsgType) << name;
        EXPECT_EQ(ToHex(got.Data), ToHex(want.Data)) << name;
        EXPECT_EQ(got.AckRequired, want.AckRequired) << name;
        EXPECT_EQ(got.Encrypted, want.Encrypted) << name;
        EXPECT_EQ(got.EncrypType, want.EncrypType) << name;
        EXPECT_EQ(ToHex(got.EncSesKey), ToHex(want.EncSesKey)) << name;
        EXPECT_EQ(got.OfflineMsg, want.OfflineMsg) << name;
        EXPECT_EQ(got.OfflineDT, 0.0) << name;
        EXPECT_EQ(got.SystemMsg, want.SystemMsg) << name;
        EXPECT_EQ(got.SysMsgPos, want.SysMsgPos) << name;
        EXPECT_EQ(got.TranspID, want.TranspID) << name;
    }
    // The engine answers nothing by itself, not even a requested report.
    EXPECT_TRUE(f.peer.ExpectNothing());
}

TEST(EngineIMReceive, OfflineDatesInLocalTime) {
    struct Case {
        const char* name;
        std::string stamp;
        double want;
    };
    const Case cases[] = {
        {"summer afternoon in Berlin", MakeTLD(8, PackQWord(kJuly2026)), kJuly2026Berlin},
        {"zero means no date", MakeTLD(8, PackQWord(0)), 0.0},
        {"2^32 seconds and more mean no date", MakeTLD(8, PackQWord(uint64_t{1} << 32)), 0.0},
        {"a stamp too short for 64 bits means no date", MakeTLD(8, PackDWord(kJuly2026)), 0.0},
    };
    Fixture f;
    ASSERT_TRUE(f.LogIn());
    for (const Case& c : cases) f.peer.Send(BEX_IM, BEX_IM_MSG_IN, 0, MakeTLD(1, "bob") + MakeTLD(7, "") + c.stamp);
    RunUntil([&] { return f.msgs.size() >= std::size(cases); });
    ASSERT_EQ(f.msgs.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_TRUE(f.msgs[i].OfflineMsg) << cases[i].name;
        EXPECT_NEAR(f.msgs[i].OfflineDT, cases[i].want, 1e-8) << cases[i].name;
    }
}

// ---- the other inbound subtypes ----------------------------------------------

TEST(EngineIMReceive, ReportsNotificationsAndKeys) {
    Fixture f;
    ASSERT_TRUE(f.LogIn());
    // A report reads only account, identifier and transport.
    f.Deliver(BEX_IM_MSG_REPORT,
              MakeTLD(1, "bob") + DWordTLD(2, 42) + DWordTLD(3, 1) + MakeTLD(5, "") + DWordTLD(0x1001, 9), f.acks, 1);
    ASSERT_EQ(f.acks.size(), 1u);
    EXPECT_EQ(f.acks[0], (TKavroMsg{.Account = u"bob", .UniqID = 42, .TranspID = 9}));
    f.Deliver(BEX_IM_MSG_REPORT, "", f.acks, 2);
    ASSERT_EQ(f.acks.size(), 2u);
    EXPECT_EQ(f.acks[1], TKavroMsg{});

    f.Deliver(BEX_IM_NOTIFY, MakeTLD(1, "bob") + DWordTLD(2, 1) + DWordTLD(3, 0xFFFFFFFF) + DWordTLD(0x1001, 2),
              f.notifs, 1);
    ASSERT_EQ(f.notifs.size(), 1u);
    EXPECT_EQ(f.notifs[0], (TKavroNotif{u"bob", 1, 0xFFFFFFFF, 2}));

    // A key request carries the account only; a type or key in it is ignored.
    f.Deliver(BEX_IM_KEY_REQ, MakeTLD(1, "bob") + DWordTLD(2, 1) + MakeTLD(3, "k"), f.keyRequests, 1);
    ASSERT_EQ(f.keyRequests.size(), 1u);
    EXPECT_EQ(f.keyRequests[0], (TKavroEncrypt{u"bob", 0, ""}));
    f.Deliver(BEX_IM_KEY_REPLY, MakeTLD(1, "bob") + DWordTLD(2, 1) + MakeTLD(3, std::string("\0key", 4)), f.keys, 1);
    ASSERT_EQ(f.keys.size(), 1u);
    EXPECT_EQ(f.keys[0], (TKavroEncrypt{u"bob", 1, std::string("\0key", 4)}));

    // Subtypes only a client sends, and unknown ones, raise and send nothing.
    for (uint16_t sub : std::initializer_list<uint16_t>{0, 1, 3, 5, 6, 12, 13, 0xFFFF})
        f.peer.Send(BEX_IM, sub, 0, MakeTLD(1, "bob") + MakeTLD(4, "x"));
    f.Deliver(BEX_IM_MSG_IN, MakeTLD(1, "marker"), f.msgs, 1);
    ASSERT_EQ(f.msgs.size(), 1u);
    EXPECT_EQ(f.msgs[0].Account, u"marker");
    EXPECT_EQ(f.acks.size() + f.notifs.size() + f.keyRequests.size() + f.keys.size(), 5u);
    EXPECT_TRUE(f.peer.ExpectNothing());
}

TEST(EngineIMReceive, LimitsAndOfflineMessagesEndToEnd) {
    Fixture f;
    ASSERT_TRUE(f.LogIn());
    const TInstantMessagingParams& params = f.engine->KavroInfo.KavroParams.BEX_IM_PARAMS;
    // The parameters reply: limits stored, the waiting count kept apart.
    f.peer.Send(BEX_IM, BEX_IM_PARAMS_REPLY, 0,
                DWordTLD(1, 64) + DWordTLD(2, 8000) + DWordTLD(3, 2) + MakeTLD(4, "\x01") + MakeTLD(9, "x"));
    RunUntil([&] { return f.engine->OfflineMsgCount() == 2; });
    EXPECT_EQ(f.engine->OfflineMsgCount(), 2u);
    EXPECT_EQ(params, (TInstantMessagingParams{64, 8000, true}));
    // A later reply changes only what it carries.
    f.peer.Send(BEX_IM, BEX_IM_PARAMS_REPLY, 0, DWordTLD(2, 4000));
    RunUntil([&] { return params.MaxMsgDataLen == 4000; });
    EXPECT_EQ(params, (TInstantMessagingParams{64, 4000, true}));
    EXPECT_EQ(f.engine->OfflineMsgCount(), 2u);

    // The stored messages, then the end of the delivery: answered by exactly
    // one request to delete them, with an empty body.
    const std::string stored = MakeTLD(1, "bob") + DWordTLD(2, 1) + DWordTLD(3, 1) + MakeTLD(4, "while away") +
                               MakeTLD(7, "") + MakeTLD(8, PackQWord(kJuly2026));
    f.peer.Send(BEX_IM, BEX_IM_MSG_IN, 0, stored);
    f.peer.Send(BEX_IM, BEX_IM_MSG_IN, 0, stored);
    f.peer.Send(BEX_IM, BEX_IM_OFFLINE_DONE, 0, "");
    TKavroHeader del;
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_IM, BEX_IM_OFFLINE_DEL, &del));
    EXPECT_TRUE(del.Data.empty());
    EXPECT_EQ(del.ReqID, 0u);
    EXPECT_TRUE(f.peer.ExpectNothing());
    ASSERT_EQ(f.msgs.size(), 2u);
    for (const TKavroMsg& m : f.msgs) {
        EXPECT_TRUE(m.OfflineMsg);
        EXPECT_NEAR(m.OfflineDT, kJuly2026Berlin, 1e-8);
        EXPECT_EQ(m.Data, "while away");
    }
    // The end of a delivery that brought nothing is answered all the same,
    // once; a body it should not have changes nothing.
    f.peer.Send(BEX_IM, BEX_IM_OFFLINE_DONE, 0, "unexpected");
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_IM, BEX_IM_OFFLINE_DEL, &del));
    EXPECT_TRUE(f.peer.ExpectNothing());

    // A new login forgets the limits but not the waiting count, which only
    // the activation of presence consumes.
    f.engine->Logoff();
    ASSERT_TRUE(f.LogIn());
    EXPECT_EQ(params, TInstantMessagingParams{});
    EXPECT_EQ(f.engine->OfflineMsgCount(), 2u);
}

// ---- handlers that call back into the engine ----------------------------------

// Three messages asking for reports and the end of an offline delivery, in
// one write; the handler of the first message acts on the engine.
TEST(EngineIMReentry, HandlersActWithMorePacketsInTheSameRead) {
    std::string burst;
    for (uint32_t id = 1; id <= 3; ++id)
        burst += ServerPacket(BEX_IM_MSG_IN, MakeTLD(1, "bob") + DWordTLD(2, id) + MakeTLD(5, ""));
    burst += ServerPacket(BEX_IM_OFFLINE_DONE, "");

    {
        // Reports sent from the handler go out, and the rest is handled.
        Fixture f;
        ASSERT_TRUE(f.LogIn());
        f.engine->OnMsgRcvd = [&](const TKavroMsg& m) {
            f.msgs.push_back(m);
            f.engine->SendIM_Report(m.Account, m.UniqID, m.TranspID);
        };
        f.peer.SendRaw(burst);
        TKavroHeader h;
        for (uint32_t id = 1; id <= 3; ++id) {
            ASSERT_TRUE(f.peer.ExpectPacket(BEX_IM, BEX_IM_MSG_REPORT, &h));
            EXPECT_EQ(ToHex(h.Data), ToHex(MakeTLD(1, "bob") + DWordTLD(2, id)));
        }
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_IM, BEX_IM_OFFLINE_DEL));
        EXPECT_EQ(f.msgs.size(), 3u);
    }
    {
        // Logoff: the session is over, nothing more is reported or answered.
        Fixture f;
        ASSERT_TRUE(f.LogIn());
        f.engine->OnMsgRcvd = [&](const TKavroMsg& m) {
            f.msgs.push_back(m);
            f.engine->Logoff();
        };
        f.peer.SendRaw(burst);
        EXPECT_TRUE(f.peer.WaitClientClosed());
        RunUntil([] { return false; }, 100);
        EXPECT_EQ(f.msgs.size(), 1u);
        EXPECT_TRUE(f.failures.empty());
        EXPECT_EQ(f.engine->ConnectState(), CONNECT_STATE_OFFLINE);
        const std::vector<TKavroHeader> sent = f.peer.Received();
        for (const TKavroHeader& h : sent) EXPECT_NE(h.BexSub, BEX_IM_OFFLINE_DEL);
    }
    {
        // A new login: the old connection's packets are dropped, the new
        // attempt starts afresh.
        Fixture f;
        ASSERT_TRUE(f.LogIn());
        f.engine->OnMsgRcvd = [&](const TKavroMsg& m) {
            f.msgs.push_back(m);
            if (f.msgs.size() == 1) f.engine->Login();
        };
        f.peer.SendRaw(burst);
        RunUntil([&] { return f.peer.Connections() >= 2; });
        ASSERT_EQ(f.peer.Connections(), 2);  // the new attempt
        TKavroHeader h;
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_COM, BEX_COM_HELLO, &h));
        EXPECT_EQ(h.Seq, 0u);
        EXPECT_EQ(f.msgs.size(), 1u);
        EXPECT_EQ(f.engine->ConnectState(), CONNECT_STATE_CONNECTING);
        for (const TKavroHeader& p : f.peer.Received(0)) EXPECT_NE(p.BexSub, BEX_IM_OFFLINE_DEL);
        // Leaving a live session is reported from within Login, once.
        EXPECT_EQ(f.failures.size(), 1u);
    }
}

// The server's bye ends the session: a message behind it in the same read
// is not reported after it.
TEST(EngineIMReentry, NothingAfterTheServersBye) {
    Fixture f;
    ASSERT_TRUE(f.LogIn());
    int byes = 0;
    f.engine->OnServerBye = [&](uint32_t, const std::u16string&) { ++byes; };
    f.peer.SendRaw(ServerPacket(BEX_COM_BYE, MakeTLD(1, PackWord(3)), BEX_COM) +
                   ServerPacket(BEX_IM_MSG_IN, MakeTLD(1, "bob") + MakeTLD(4, "late")));
    EXPECT_TRUE(f.peer.WaitClientClosed());
    RunUntil([] { return false; }, 100);
    EXPECT_EQ(byes, 1);
    EXPECT_TRUE(f.msgs.empty());
    EXPECT_TRUE(f.failures.empty());
}

// Every IM event may destroy the engine while more packets wait behind its
// own in the same read.
TEST(EngineIMReentry, EveryEventMayDestroyTheEngine) {
    struct Case {
        const char* name;
        uint16_t sub;
        std::string body;
        std::function<void(Fixture&, std::function<void()>)> bind;
    };
    const std::string bob = MakeTLD(1, "bob");
    const Case cases[] = {
        {"OnMsgRcvd", BEX_IM_MSG_IN, bob + MakeTLD(4, "hi"),
         [](Fixture& f, std::function<void()> kill) { f.engine->OnMsgRcvd = [kill](const TKavroMsg&) { kill(); }; }},
        {"OnMsgAck", BEX_IM_MSG_REPORT, bob,
         [](Fixture& f, std::function<void()> kill) { f.engine->OnMsgAck = [kill](const TKavroMsg&) { kill(); }; }},
        {"OnNotifMsg", BEX_IM_NOTIFY, bob,
         [](Fixture& f, std::function<void()> kill) { f.engine->OnNotifMsg = [kill](const TKavroNotif&) { kill(); }; }},
        {"OnPubKeyRequest", BEX_IM_KEY_REQ, bob,
         [](Fixture& f, std::function<void()> kill) {
             f.engine->OnPubKeyRequest = [kill](const TKavroEncrypt&) { kill(); };
         }},
        {"OnPubKeyRcvd", BEX_IM_KEY_REPLY, bob + DWordTLD(2, 1) + MakeTLD(3, "k"),
         [](Fixture& f, std::function<void()> kill) {
             f.engine->OnPubKeyRcvd = [kill](const TKavroEncrypt&) { kill(); };
         }},
    };
    for (const Case& c : cases) {
        Fixture f;
        ASSERT_TRUE(f.LogIn()) << c.name;
        int kills = 0;
        c.bind(f, [&] {
            ++kills;
            f.engine.reset();
        });
        const std::string burst = ServerPacket(c.sub, c.body) + ServerPacket(c.sub, c.body) +
                                  ServerPacket(BEX_IM_MSG_IN, bob) + ServerPacket(BEX_IM_OFFLINE_DONE, "");
        f.peer.SendRaw(burst);
        RunUntil([&] { return !f.engine; });
        EXPECT_FALSE(f.engine) << c.name;
        EXPECT_EQ(kills, 1) << c.name;
        EXPECT_TRUE(f.peer.WaitClientClosed()) << c.name;
        EXPECT_TRUE(f.msgs.empty()) << c.name;
    }
}

}  // namespace
}  // namespace kavro
