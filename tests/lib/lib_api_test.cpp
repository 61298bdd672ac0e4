// kavrolib through its binary interface: creation and reference counting,
// every refusal of Login and of the other methods, ChangeStatus, and the
// records the host's calls put on the wire.
#include <gtest/gtest.h>

#include <functional>

#include "tests/lib/lib_session.h"

namespace kavro::test {
namespace {

// The out pointer starts non-null, so a Create that leaves it untouched instead of writing null
// fails the check.
TEST(LibCreate, NullSinkCreatesNothing) {
    ASSERT_TRUE(ShippedLib().Create) << ShippedLib().Error;
    IKavroProto* proto = reinterpret_cast<IKavroProto*>(0x1234);  // overwritten, not released
    ShippedLib().Create(&proto, nullptr);
    EXPECT_EQ(proto, nullptr);
}

// The sink's Refs starts at 1 for the test's own reference, so 2 after Create means the object
// took one reference to the sink, and 1 at the end means it gave that reference back.
TEST(LibCreate, ObjectHoldsTheSinkUntilTheLastRelease) {
    TSink sink;
    IKavroProto* proto = nullptr;
    ASSERT_TRUE(ShippedLib().Create) << ShippedLib().Error;
    ShippedLib().Create(&proto, &sink);
    ASSERT_NE(proto, nullptr);
    EXPECT_EQ(sink.VersionCalls, 1);  // asked once, during creation
    EXPECT_EQ(sink.Refs, 2u);         // one reference of the object
    EXPECT_EQ(proto->GetProtoIntfVer(), 1003u);

    // The all-zero identifier names the object itself.
    const KavroIID null{};
    void* same = nullptr;
    // A successful query adds a reference, so the object now holds two; that is why the two
    // Releases below return 1 and then 0.
    EXPECT_EQ(proto->QueryInterface(null, &same), KAVRO_S_OK);
    EXPECT_EQ(same, proto);
    const KavroIID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // The out pointer starts non-null so that a failed query is seen to clear it.
    void* none = &same;
    EXPECT_EQ(proto->QueryInterface(other, &none), KAVRO_E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    EXPECT_EQ(proto->Release(), 1u);  // the query's reference
    EXPECT_EQ(sink.Refs, 2u);
    EXPECT_EQ(proto->Release(), 0u);  // the last one frees the object
    EXPECT_EQ(sink.Refs, 1u);
    // Neither creating nor freeing the object reports any event to the host.
    EXPECT_TRUE(sink.Events.empty());
}

// ---- Login checks -------------------------------------------------------------------

struct TLoginCase {
    const char* Name;
    // Change alters one field of the default records, which pass every check; Expected is Login's
    // result, 1 for refused and 0 for accepted.
    std::function<void(TLoginRecords&)> Change;
    int32_t Expected;
};

TEST(LibLogin, ChecksInOrder) {
    // Each range is bracketed: client type 3 passes while 0 and 4 fail, client lang 78 passes
    // while 0 and 79 fail, and status 10 and the two tested values with the top bit set pass while
    // 11 and 0x7FFFFFFF fail.
    const TLoginCase cases[] = {
        {"host empty", [](TLoginRecords& r) { r.Host.Set(u""); }, 1},
        {"host null", [](TLoginRecords& r) { r.Host.SetNull(); }, 1},
        {"host only blanks", [](TLoginRecords& r) { r.Host.Set(u" \t "); }, 1},
        {"port 0", [](TLoginRecords& r) { r.Login.Port = 0; }, 1},
        {"account empty", [](TLoginRecords& r) { r.Account.Set(u""); }, 1},
        {"account null", [](TLoginRecords& r) { r.Account.SetNull(); }, 1},
        {"password empty", [](TLoginRecords& r) { r.Password.Set(u""); }, 1},
        {"client name null", [](TLoginRecords& r) { r.ClientName.SetNull(); }, 1},
        {"client type 0", [](TLoginRecords& r) { r.Client.ClientType = 0; }, 1},
        {"client type 4", [](TLoginRecords& r) { r.Client.ClientType = 4; }, 1},
        {"client lang 0", [](TLoginRecords& r) { r.Client.ClientLang = 0; }, 1},
        {"client lang 79", [](TLoginRecords& r) { r.Client.ClientLang = 79; }, 1},
        {"status 11", [](TLoginRecords& r) { r.Status.Status = 11; }, 1},
        {"status 0x7FFFFFFF", [](TLoginRecords& r) { r.Status.Status = 0x7FFFFFFF; }, 1},
        // Boundaries that pass; blanks around the host are dropped, and an
        // account of blanks is not empty.
        {"status 10", [](TLoginRecords& r) { r.Status.Status = 10; }, 0},
        {"status 0x80000000", [](TLoginRecords& r) { r.Status.Status = 0x80000000; }, 0},
        {"status 0xFFFFFFFF", [](TLoginRecords& r) { r.Status.Status = 0xFFFFFFFF; }, 0},
        {"client type 3", [](TLoginRecords& r) { r.Client.ClientType = 3; }, 0},
        {"client lang 78", [](TLoginRecords& r) { r.Client.ClientLang = 78; }, 0},
        {"host with blanks", [](TLoginRecords& r) { r.Host.Set(u"  127.0.0.1 "); }, 0},
        {"account of blanks", [](TLoginRecords& r) { r.Account.Set(u"   "); }, 0},
    };
    for (const TLoginCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh session for each case, so no case sees another case's connection or stored
        // records.
        TSession s;
        ASSERT_NE(s.Proto, nullptr);
        c.Change(s.Records);
        // Set freed the string the records pointed to, so Bind must point them at the new one
        // before Login reads them.
        s.Records.Bind();
        EXPECT_EQ(s.Proto->Login(&s.Records.Login, &s.Records.Client, &s.Records.Status), c.Expected);
        if (c.Expected == 0) {
            // Accepted: the attempt reaches the peer.
            EXPECT_TRUE(s.Peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));
        } else {
            // Refused: nothing starts, nothing is reported.
            RunFor(50);
            EXPECT_EQ(s.Peer.Connections(), 0);
        }
        // Logoff cleans up the accepted attempts. No event at all is expected, either from a
        // refusal or from logging off an attempt that never finished.
        s.Proto->Logoff();
        RunFor(20);
        EXPECT_TRUE(s.Sink.Events.empty());
    }
}

// Each of the three records is checked for null on its own; with any one missing, no connection is
// made.
TEST(LibLogin, NullRecordsAreRefused) {
    TSession s;
    ASSERT_NE(s.Proto, nullptr);
    TLoginRecords& r = s.Records;
    EXPECT_EQ(s.Proto->Login(nullptr, &r.Client, &r.Status), 1);
    EXPECT_EQ(s.Proto->Login(&r.Login, nullptr, &r.Status), 1);
    EXPECT_EQ(s.Proto->Login(&r.Login, &r.Client, nullptr), 1);
    RunFor(50);
    EXPECT_EQ(s.Peer.Connections(), 0);
}

TEST(LibLogin, ConfiguresTheEngine) {
    TSession s;
    ASSERT_NE(s.Proto, nullptr);
    s.Records.Account.Set(u"Alice");
    s.Records.ClientName.Set(u"  My Client ");
    s.Records.Client.ClientType = 2;
    s.Records.Client.ClientLang = 7;
    s.Records.Status.Status = 5;
    s.Records.Bind();
    ASSERT_TRUE(s.LogIn());
    const std::vector<TKavroHeader> sent = s.Peer.Received();
    // Returns the data of the first received packet with that type and subtype. When there is
    // none, the test fails with a message and the function returns an empty string, so the
    // comparisons after it fail too.
    auto find = [&](uint16_t Type, uint16_t Sub) {
        for (const TKavroHeader& h : sent)
            if (h.BexType == Type && h.BexSub == Sub) return h.Data;
        ADD_FAILURE() << "no packet " << Type << "/" << Sub;
        return std::string();
    };
    // The account was set as "Alice" and goes out lower-cased.
    EXPECT_EQ(Tld(find(BEX_COM, BEX_COM_HELLO), 1), "alice");  // lower-cased account
    const std::string caps = find(BEX_PRES, BEX_PRES_SET_CAPS);
    // The capability field is two octets, 0 then 1.
    EXPECT_EQ(Tld(caps, 1), std::string("\x00\x01", 2));  // the one capability code 1
    EXPECT_EQ(Tld(caps, 2), PackWord(2));
    EXPECT_EQ(Tld(caps, 3), "My Client");  // trimmed
    // The version words are the four defaults from TLoginRecords, packed in major, minor, release,
    // build order.
    EXPECT_EQ(Tld(caps, 4), PackWord(1) + PackWord(2) + PackWord(3) + PackWord(4));
    EXPECT_EQ(Tld(caps, 5), PackWord(7));
    const std::string status = find(BEX_PRES, BEX_PRES_SET_STATUS);
    EXPECT_EQ(Tld(status, 1), PackDWord(5));
    // The status name is the default "here" from TLoginRecords.
    EXPECT_EQ(Tld(status, 2), "here");
}

TEST(LibLogin, WhileLoggedInIsRefusedAndLeavesTheSession) {
    TSession s;
    ASSERT_TRUE(s.LogIn());
    // A second Login during a logged-in session is refused, sends nothing and opens no second
    // connection; the SendMsg below shows the session still works.
    EXPECT_EQ(s.Proto->Login(&s.Records.Login, &s.Records.Client, &s.Records.Status), 1);
    s.Peer.ExpectNothing(100);
    EXPECT_EQ(s.Peer.Connections(), 1);
    TW bob(u"bob"), text(u"still here");
    TSendMsgInfo msg{bob.Get(), 1, text.Get(), 0, 0};
    EXPECT_EQ(s.Proto->SendMsg(&msg), 0);
    EXPECT_TRUE(s.Peer.ExpectPacket(BEX_IM, BEX_IM_MSG_OUT));
    EXPECT_EQ(s.Sink.Events.size(), 1u);  // the LoginSuccess only
}

// ---- the other methods ---------------------------------------------------------------

// One call of each method with records built from Account (and a text).
struct TCallCase {
    const char* Name;
    // Each Call builds its record from the given account and returns the method's result; BexType
    // and BexSub name the packet an accepted call must put on the wire.
    std::function<int32_t(IKavroProto&, KavroWideString Account)> Call;
    uint16_t BexType, BexSub;  // what an accepted call sends
};

// The lambdas keep a reference to Text, so the returned cases must not be used after that TW is
// destroyed.
std::vector<TCallCase> CallCases(TW& Text) {
    return {
        {"SendMsg",
         [&Text](IKavroProto& p, KavroWideString a) {
             TSendMsgInfo r{a, 7, Text.Get(), 1, 0};
             return p.SendMsg(&r);
         },
         BEX_IM, BEX_IM_MSG_OUT},
        {"SendMsgAck",
         [](IKavroProto& p, KavroWideString a) {
             TMsgAck r{a, 7, 0};
             return p.SendMsgAck(&r);
         },
         BEX_IM, BEX_IM_MSG_REPORT},
        {"SendAuthReq",
         [&Text](IKavroProto& p, KavroWideString a) {
             TSendAuthReq r{a, Text.Get(), 0};
             return p.SendAuthReq(&r);
         },
         BEX_CL, BEX_CL_AUTH_REQ},
        {"SendAuthReply",
         [](IKavroProto& p, KavroWideString a) {
             TSendAuthReply r{a, 1, 0};
             return p.SendAuthReply(&r);
         },
         BEX_CL, BEX_CL_AUTH_REPLY},
        {"SendAuthRevoke",
         [&Text](IKavroProto& p, KavroWideString a) {
             TSendAuthRevoke r{a, Text.Get(), 0};
             return p.SendAuthRevoke(&r);
         },
         BEX_CL, BEX_CL_AUTH_REVOKE},
    };
}

// Every method is refused before Login, and again after Login while the connection is still on its
// way (HELLO sent, no LoginSuccess yet).
TEST(LibMethods, RefusedWhileLoggedOut) {
    TSession s;
    ASSERT_NE(s.Proto, nullptr);
    TW text(u"hi"), bob(u"bob");
    for (const TCallCase& c : CallCases(text)) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Call(*s.Proto, bob.Get()), 1);
    }
    // Connecting is not logged in either.
    ASSERT_EQ(s.Proto->Login(&s.Records.Login, &s.Records.Client, &s.Records.Status), 0);
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));
    for (const TCallCase& c : CallCases(text)) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Call(*s.Proto, bob.Get()), 1);
    }
    // None of the refused calls put anything on the wire.
    s.Peer.ExpectNothing(50);
}

// While logged in, every method refuses a null record and an account that is null, empty or only
// blanks. Login, by contrast, accepts an account of blanks.
TEST(LibMethods, RefusalsWhileLoggedIn) {
    TSession s;
    ASSERT_TRUE(s.LogIn());
    TW text(u"hi"), empty(u""), blanks(u" \t  "), bob(u"bob");
    // Null records.
    EXPECT_EQ(s.Proto->SendMsg(nullptr), 1);
    EXPECT_EQ(s.Proto->SendMsgAck(nullptr), 1);
    EXPECT_EQ(s.Proto->SendAuthReq(nullptr), 1);
    EXPECT_EQ(s.Proto->SendAuthReply(nullptr), 1);
    EXPECT_EQ(s.Proto->SendAuthRevoke(nullptr), 1);
    EXPECT_EQ(s.Proto->ChangeStatus(nullptr), 1);
    for (const TCallCase& c : CallCases(text)) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Call(*s.Proto, nullptr), 1);       // no account
        EXPECT_EQ(c.Call(*s.Proto, empty.Get()), 1);   // empty account
        EXPECT_EQ(c.Call(*s.Proto, blanks.Get()), 1);  // blank account
    }
    // A message needs a text; an empty one is refused, null or not.
    TSendMsgInfo noText{bob.Get(), 1, nullptr, 0, 0};
    EXPECT_EQ(s.Proto->SendMsg(&noText), 1);
    noText.MsgText = empty.Get();
    EXPECT_EQ(s.Proto->SendMsg(&noText), 1);
    s.Peer.ExpectNothing(50);

    // Once the refusals are done, the same records with a real account are each accepted and send
    // their own packet, in order.
    for (const TCallCase& c : CallCases(text)) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Call(*s.Proto, bob.Get()), 0);
        EXPECT_TRUE(s.Peer.ExpectPacket(c.BexType, c.BexSub));
    }
    // None of these calls raise an event; the single event is the LoginSuccess.
    EXPECT_EQ(s.Sink.Events.size(), 1u);
}

TEST(LibMethods, ChangeStatus) {
    TSession s;
    ASSERT_NE(s.Proto, nullptr);
    TW away(u"away"), later(u"later");
    // ChangeStatus uses the same status range as Login: 11 and 0x7FFFFFFF are refused.
    TStatusInfo status{11, away.Get()};
    EXPECT_EQ(s.Proto->ChangeStatus(&status), 1);
    status.Status = 0x7FFFFFFF;
    EXPECT_EQ(s.Proto->ChangeStatus(&status), 1);
    // Accepted while logged out: stored, sent nowhere; the next Login brings
    // its own status.
    status.Status = 3;
    EXPECT_EQ(s.Proto->ChangeStatus(&status), 0);
    // The stored status 3 and "away" are not what goes out: LogIn sends the records' own status, 0
    // with "here".
    ASSERT_TRUE(s.LogIn());
    std::string sent;
    for (const TKavroHeader& h : s.Peer.Received())
        if (h.BexType == BEX_PRES && h.BexSub == BEX_PRES_SET_STATUS) sent = h.Data;
    EXPECT_EQ(Tld(sent, 1), PackDWord(0));
    EXPECT_EQ(Tld(sent, 2), "here");

    // Logged in: sent at once.
    TStatusInfo next{0x80000001, later.Get()};
    EXPECT_EQ(s.Proto->ChangeStatus(&next), 0);
    TKavroHeader h;
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_PRES, BEX_PRES_SET_STATUS, &h));
    EXPECT_EQ(Tld(h.Data, 1), PackDWord(0x80000001));
    EXPECT_EQ(Tld(h.Data, 2), "later");
    // The earlier record is reused with status 10, the top of the low range; only the number is
    // checked.
    status.Status = 10;
    EXPECT_EQ(s.Proto->ChangeStatus(&status), 0);
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_PRES, BEX_PRES_SET_STATUS, &h));
    EXPECT_EQ(Tld(h.Data, 1), PackDWord(10));
}

TEST(LibMethods, RecordsReachTheWire) {
    TSession s;
    ASSERT_TRUE(s.LogIn());
    // The text mixes characters beyond ASCII with one outside the 16-bit range, so a surrogate
    // pair must reach the wire as UTF-8, compared through U8 of the same literal.
    TW bob(u"bob"), text(u"Gr\u00fc\u00dfe \U0001F600"), reason(u"please");
    TSendMsgInfo msg{bob.Get(), 0xA1B2C3D4, text.Get(), 1, 77};
    ASSERT_EQ(s.Proto->SendMsg(&msg), 0);
    TKavroHeader h;
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_IM, BEX_IM_MSG_OUT, &h));
    EXPECT_EQ(Tld(h.Data, 1), "bob");
    EXPECT_EQ(Tld(h.Data, 2), PackDWord(0xA1B2C3D4));
    EXPECT_EQ(Tld(h.Data, 4), U8(u"Gr\u00fc\u00dfe \U0001F600"));
    bool ack = false;
    // Tld reports through ack for tag 5; the test expects true because the record's AckRequired is
    // 1.
    Tld(h.Data, 5, &ack);
    EXPECT_TRUE(ack);
    // Tag 0x1001 carries the record's transport id, here 77.
    EXPECT_EQ(Tld(h.Data, 0x1001), PackDWord(77));

    TMsgAck report{bob.Get(), 99, 5};
    ASSERT_EQ(s.Proto->SendMsgAck(&report), 0);
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_IM, BEX_IM_MSG_REPORT, &h));
    EXPECT_EQ(Tld(h.Data, 1), "bob");
    EXPECT_EQ(Tld(h.Data, 2), PackDWord(99));
    EXPECT_EQ(Tld(h.Data, 0x1001), PackDWord(5));

    TSendAuthReq req{bob.Get(), reason.Get(), 0};
    ASSERT_EQ(s.Proto->SendAuthReq(&req), 0);
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_CL, BEX_CL_AUTH_REQ, &h));
    EXPECT_EQ(Tld(h.Data, 1), "bob");
    EXPECT_EQ(Tld(h.Data, 2), "please");

    TSendAuthRevoke revoke{bob.Get(), reason.Get(), 9};
    ASSERT_EQ(s.Proto->SendAuthRevoke(&revoke), 0);
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_CL, BEX_CL_AUTH_REVOKE, &h));
    EXPECT_EQ(Tld(h.Data, 2), "please");
    EXPECT_EQ(Tld(h.Data, 0x1001), PackDWord(9));

    // Only ReplyCode 1 grants.
    const std::pair<uint16_t, uint16_t> replies[] = {{1, 1}, {0, 2}, {2, 2}, {7, 2}};
    for (const auto& [given, sent] : replies) {
        SCOPED_TRACE(given);
        TSendAuthReply reply{bob.Get(), given, 0};
        ASSERT_EQ(s.Proto->SendAuthReply(&reply), 0);
        ASSERT_TRUE(s.Peer.ExpectPacket(BEX_CL, BEX_CL_AUTH_REPLY, &h));
        EXPECT_EQ(Tld(h.Data, 2), PackWord(sent));
    }
}

}  // namespace
}  // namespace kavro::test
