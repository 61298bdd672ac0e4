// A C++ client of the KavroProto object under wine against the scripted
// peer: every method through the table and through IDispatch by name, the
// checks that refuse calls, and the events a sink receives through the
// connection point with their exact variant arrays (login, refusals,
// messages both ways with acknowledgements, offline items, authorization,
// bye, connection failure, re-entrancy from inside events).
#include <gtest/gtest.h>

#include <olectl.h>

#include "tests/ax/ax_client.h"
#include "tests/lib/lib_session.h"

namespace kavro::test {
namespace {

using namespace ax;

// Local wall-clock seconds of 1970 in Europe/Berlin (the tests' zone).
constexpr int64_t kBerlinOffset1970 = 3600;

// The object with a connected sink, the scripted peer and valid records.
struct TAxSession {
    // Peer is constructed first so that Records can take its port; members are destroyed in
    // reverse order, so the object goes before the peer.
    TKavroPeer Peer;
    TAxObject Obj;
    TAxLoginRecords Records{Peer.Port()};

    // Connect false leaves the connection point without a sink, as the connection-point test
    // needs.
    explicit TAxSession(bool Connect = true) : Obj(Connect) {}

    // A Login through the table and the server's whole login, up to the
    // LoginSuccess event.
    bool LogIn(const TLoginScript& Script = {}, std::initializer_list<const char*> Contacts = {"bob"}) {
        // The counts are taken before the call so that LogIn also works for a second login on the
        // same object: it succeeds only when exactly one new LoginSuccess arrived.
        const int successes = Obj.Sink.Count(DISPID_EvLoginSuccess);
        // The connection count before the call is handed to PeerStartLogin; the file also passes 0
        // for a first login and 1 after one abandoned attempt.
        const int before = Peer.Connections();
        EXPECT_EQ(Obj.Proto->Login(Records.Login, Records.Client, Records.Status), 0);
        if (!PeerStartLogin(Peer, before) || !PeerFinishLogin(Peer, Script, Contacts)) return false;
        // The result of RunUntil is not used; the count comparison below decides.
        RunUntil([&] { return Obj.Sink.Count(DISPID_EvLoginSuccess) > successes; });
        return Obj.Sink.Count(DISPID_EvLoginSuccess) == successes + 1;
    }
};

// The element types and values of one variant array.
void ExpectFields(const TAxEvent& E, const std::vector<TVar>& Expected) {
    // Events with fields carry exactly one argument, a SAFEARRAY of VARIANTs with lower bound 0,
    // whose elements the sink copied into Fields.
    ASSERT_EQ(E.Args.size(), 1u);
    EXPECT_EQ(E.Args[0].V.vt, VT_ARRAY | VT_VARIANT);
    EXPECT_TRUE(E.LowerBoundZero);
    ASSERT_EQ(E.Fields.size(), Expected.size());
    for (size_t i = 0; i < Expected.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "element " << i);
        const VARIANT& got = E.Fields[i].V;
        const VARIANT& want = Expected[i].V;
        // The element types must match before the values are compared by the expected type.
        ASSERT_EQ(got.vt, want.vt);
        switch (want.vt) {
            case VT_BSTR:
                if (!want.bstrVal) {
                    EXPECT_EQ(got.bstrVal, nullptr);  // the empty string is a null BSTR
                } else {
                    EXPECT_STREQ(got.bstrVal, want.bstrVal);
                }
                break;
            case VT_BOOL: EXPECT_EQ(got.boolVal, want.boolVal); break;
            case VT_I4: EXPECT_EQ(got.lVal, want.lVal); break;
            // An exact comparison works because the expected doubles are whole numbers such as
            // 2147483648.0.
            case VT_R8: EXPECT_EQ(got.dblVal, want.dblVal); break;
            case VT_I8: EXPECT_EQ(got.llVal, want.llVal); break;
            // Any other type in an expected list is an error in the test itself.
            default: ADD_FAILURE() << "unexpected type " << want.vt;
        }
    }
}

// Builders for the VARIANT types that TVar's own I4 and Str do not cover; true is stored as
// VARIANT_TRUE (-1).
TVar Bool(bool B) {
    TVar v;
    v.V.vt = VT_BOOL;
    v.V.boolVal = B ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}
TVar R8(double D) {
    TVar v;
    v.V.vt = VT_R8;
    v.V.dblVal = D;
    return v;
}
TVar I8(LONGLONG N) {
    TVar v;
    v.V.vt = VT_I8;
    v.V.llVal = N;
    return v;
}
// A VT_BSTR with a null pointer, the form expected for a message text that is not valid UTF-8.
TVar NullStr() {
    TVar v;
    v.V.vt = VT_BSTR;
    v.V.bstrVal = nullptr;
    return v;
}

// ---- login, refusals ------------------------------------------------------------------

TEST(AxSession, LoginThroughTheTable) {
    TAxSession s;
    // TAxObject advised the sink in its constructor, and the object asked the sink for its version
    // once then.
    EXPECT_EQ(s.Obj.Sink.VersionCalls, 1);  // asked once, when it connected
    EXPECT_EQ(s.Obj.Proto->GetProtoIntfVer(), 1003u);
    ASSERT_TRUE(s.LogIn());
    // LoginSuccess is the only event so far: a plain method call without arguments and without
    // named arguments.
    ASSERT_EQ(s.Obj.Sink.Events.size(), 1u);
    const TAxEvent& e = s.Obj.Sink.Events[0];
    EXPECT_EQ(e.Id, DISPID_EvLoginSuccess);
    EXPECT_EQ(e.Flags, DISPATCH_METHOD);
    EXPECT_EQ(e.NamedArgs, 0u);
    EXPECT_TRUE(e.Args.empty());
    // Logged in: a second Login is refused and the session stays.
    EXPECT_EQ(s.Obj.Proto->Login(s.Records.Login, s.Records.Client, s.Records.Status), 1);
    s.Peer.ExpectNothing(30);
    // Logoff ends it quietly; the object logs in again.
    EXPECT_EQ(s.Obj.Proto->Logoff(), 0);
    EXPECT_TRUE(s.Peer.WaitClientClosed());
    RunFor(30);
    // Logoff raises no event: the count stays at 1 after the short run.
    EXPECT_EQ(s.Obj.Sink.Events.size(), 1u);
    ASSERT_TRUE(s.LogIn());
}

// The records of a Login through IDispatch: as VT_RECORD (the type
// library's records), and as arrays of the fields by position.
TEST(AxSession, LoginThroughIDispatch) {
    TAxSession s;
    LONG r = -1;
    ASSERT_EQ(s.Obj.Call(L"GetProtoIntfVer", {}, &r), S_OK);
    EXPECT_EQ(r, 1003);
    // Round 0 passes VT_RECORD arguments pointing at s.Records, round 1 passes arrays of the
    // fields by position; each round logs in and off again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "records" : "arrays");
        const int before = s.Peer.Connections();
        TRecordArg login(GUID_TLoginInfo, &s.Records.Login), client(GUID_TClientInfo, &s.Records.Client),
            status(GUID_TStatusInfo, &s.Records.Status);
        TVar loginArray =
            ArrayArg({TVar::Str(L"127.0.0.1"), TVar::I4(s.Peer.Port()), TVar::Str(L"alice"), TVar::Str(L"secret")});
        // The seven client fields by position.
        TVar clientArray = ArrayArg(
            {TVar::Str(L"axtest"), TVar::I4(1), TVar::I4(0), TVar::I4(0), TVar::I4(0), TVar::I4(1), TVar::I4(1)});
        TVar statusArray = ArrayArg({TVar::I4(0)});  // StatusName left out
        if (round == 0) {
            ASSERT_EQ(s.Obj.Call(L"Login", {login.V, client.V, status.V}, &r), S_OK);
        } else {
            ASSERT_EQ(s.Obj.Call(L"Login", {loginArray.V, clientArray.V, statusArray.V}, &r), S_OK);
        }
        EXPECT_EQ(r, 0);
        ASSERT_TRUE(PeerStartLogin(s.Peer, before));
        ASSERT_TRUE(PeerFinishLogin(s.Peer, {}, {"bob"}));
        // LoginSuccess events accumulate on the same sink, so the count to reach is round + 1.
        RunUntil([&] { return s.Obj.Sink.Count(DISPID_EvLoginSuccess) == round + 1; });
        ASSERT_EQ(s.Obj.Sink.Count(DISPID_EvLoginSuccess), round + 1);
        ASSERT_EQ(s.Obj.Call(L"Logoff", {}, &r), S_OK);
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(s.Peer.WaitClientClosed());
    }

    // What IDispatch refuses before any method runs.
    TRecordArg status(GUID_TStatusInfo, &s.Records.Status);
    UINT argErr = 99;
    LPOLESTR name = const_cast<LPOLESTR>(L"Login");
    DISPID id = 0;
    ASSERT_EQ(s.Obj.Proto->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, DISPID_Login);
    // DISPPARAMS holds the arguments in reverse order, so the first parameter is the last element.
    VARIANT args[3] = {status.V, status.V, status.V};  // a status record where the login record belongs
    DISPPARAMS p{args, nullptr, 3, 0};
    // Invoke is called directly so that puArgErr can be read; index 2 names the login parameter.
    EXPECT_EQ(s.Obj.Proto->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, &argErr),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 2u);  // the first argument, last in the array
    // One argument where Login takes three.
    EXPECT_EQ(s.Obj.Call(L"Login", {status.V}), DISP_E_BADPARAMCOUNT);
    // An I4 where SendMsg takes a record or an array.
    EXPECT_EQ(s.Obj.Call(L"SendMsg", {TVar::I4(5).V}), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(s.Obj.Call(L"NoSuchMethod", {}), DISP_E_UNKNOWNNAME);
    // 999 is no member of the interface.
    EXPECT_EQ(s.Obj.Proto->Invoke(999, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    // Two connections, those of the two rounds; none of the refused calls opened one.
    EXPECT_EQ(s.Peer.Connections(), 2);
}

// Each case changes one thing of a valid Login; the same answer through
// the table and through IDispatch.
TEST(AxSession, LoginChecks) {
    // Change is applied to fresh records, and Expected is the value Login must return.
    struct TCase {
        const char* Name;
        std::function<void(TAxLoginRecords&)> Change;
        INT Expected;
    };
    // The boundaries: status 10 and 0x80000000 pass while 11 and 0x7FFFFFFF are refused; client
    // type 3 passes, 0 and 4 do not; language 78 passes, 0 and 79 do not; blanks around the host
    // are accepted, a host of blanks is not.
    const TCase cases[] = {
        {"valid", [](TAxLoginRecords&) {}, 0},
        {"status 10", [](TAxLoginRecords& r) { r.Status.Status = 10; }, 0},
        {"status 0x80000000", [](TAxLoginRecords& r) { r.Status.Status = 0x80000000u; }, 0},
        {"status 11", [](TAxLoginRecords& r) { r.Status.Status = 11; }, 1},
        {"status 0x7FFFFFFF", [](TAxLoginRecords& r) { r.Status.Status = 0x7FFFFFFF; }, 1},
        {"client type 3", [](TAxLoginRecords& r) { r.Client.ClientType = 3; }, 0},
        {"client type 0", [](TAxLoginRecords& r) { r.Client.ClientType = 0; }, 1},
        {"client type 4", [](TAxLoginRecords& r) { r.Client.ClientType = 4; }, 1},
        {"client lang 78", [](TAxLoginRecords& r) { r.Client.ClientLang = 78; }, 0},
        {"client lang 79", [](TAxLoginRecords& r) { r.Client.ClientLang = 79; }, 1},
        {"client lang 0", [](TAxLoginRecords& r) { r.Client.ClientLang = 0; }, 1},
        {"host with blanks around", [](TAxLoginRecords& r) { r.Host.Set(u" 127.0.0.1 "); }, 0},
        {"host of blanks", [](TAxLoginRecords& r) { r.Host.Set(u"   "); }, 1},
        {"port 0", [](TAxLoginRecords& r) { r.Login.Port = 0; }, 1},
        {"no account", [](TAxLoginRecords& r) { r.Account.SetNull(); }, 1},
        {"no password", [](TAxLoginRecords& r) { r.Password.Set(u""); }, 1},
        {"no client name", [](TAxLoginRecords& r) { r.ClientName.SetNull(); }, 1},
    };
    TAxSession s;
    // Counts the accepted logins, each of which must show up as one more peer connection.
    int connections = 0;
    for (const TCase& c : cases) {
        for (bool dispatch : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.Name << (dispatch ? " (IDispatch)" : " (table)"));
            // Fresh records in each pass keep one case's change out of the next; Bind runs after
            // Change because Set leaves the records pointing at the old strings.
            TAxLoginRecords records(s.Peer.Port());
            c.Change(records);
            records.Bind();
            LONG r = -1;
            if (dispatch) {
                TRecordArg login(GUID_TLoginInfo, &records.Login), client(GUID_TClientInfo, &records.Client),
                    status(GUID_TStatusInfo, &records.Status);
                ASSERT_EQ(s.Obj.Call(L"Login", {login.V, client.V, status.V}, &r), S_OK);
            } else {
                r = s.Obj.Proto->Login(records.Login, records.Client, records.Status);
            }
            EXPECT_EQ(r, c.Expected);
            // An accepted Login connects; Logoff ends it before the next case, so that case is not
            // refused for being logged in.
            if (r == 0) {
                ++connections;
                RunUntil([&] { return s.Peer.Connections() == connections; });
                // Only the first packet, the hello, is awaited; the login is not carried further.
                ASSERT_TRUE(s.Peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));
                EXPECT_EQ(s.Obj.Proto->Logoff(), 0);
                EXPECT_TRUE(s.Peer.WaitClientClosed());
            }
        }
    }
    RunFor(30);
    // After a short wait the connections equal the accepted logins, so no refused case reached the
    // peer.
    EXPECT_EQ(s.Peer.Connections(), connections);
    EXPECT_TRUE(s.Obj.Sink.Events.empty());  // refusals and Logoff raise nothing

    // Logged out: sending is refused; a status is kept (11 refused).
    TW bob(u"bob"), text(u"x");
    // Sending while logged out returns 1.
    EXPECT_EQ(s.Obj.Proto->SendMsg({bob.Get(), 1, text.Get(), 0, 0}), 1);
    EXPECT_EQ(s.Obj.Proto->SendMsgAck({bob.Get(), 1, 0}), 1);
    // ChangeStatus works while logged out: 11 is out of range and refused, 5 with a name is taken.
    EXPECT_EQ(s.Obj.Proto->ChangeStatus({11, nullptr}), 1);
    EXPECT_EQ(s.Obj.Proto->ChangeStatus({5, text.Get()}), 0);
}

TEST(AxSession, LoginFailedServerByeAndConnectionFailed) {
    {
        TAxSession s;
        ASSERT_EQ(s.Obj.Proto->Login(s.Records.Login, s.Records.Client, s.Records.Status), 0);
        ASSERT_TRUE(s.Peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));
        // The event carries 3 for the wire code 5: the object reports its own value, not the
        // reply's code.
        s.Peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(1, PackWord(5)));  // hello stage, code 5
        RunUntil([&] { return !s.Obj.Sink.Events.empty(); });
        ASSERT_EQ(s.Obj.Sink.Events.size(), 1u);
        EXPECT_EQ(s.Obj.Sink.Events[0].Id, DISPID_EvLoginFailed);
        ASSERT_EQ(s.Obj.Sink.Events[0].Args.size(), 1u);
        EXPECT_EQ(s.Obj.Sink.Events[0].Args[0].V.vt, VT_I4);
        EXPECT_EQ(s.Obj.Sink.Events[0].Args[0].V.lVal, 3);
    }
    {
        TAxSession s;
        ASSERT_TRUE(s.LogIn());
        // The bye code 7 reaches the event unchanged as VT_I4.
        s.Peer.Send(BEX_COM, BEX_COM_BYE, 0, MakeTLD(1, PackWord(7)));
        RunUntil([&] { return s.Obj.Sink.Count(DISPID_EvServerBye) > 0; });
        const TAxEvent* bye = s.Obj.Sink.Last(DISPID_EvServerBye);
        ASSERT_NE(bye, nullptr);
        ASSERT_EQ(bye->Args.size(), 1u);
        EXPECT_EQ(bye->Args[0].V.vt, VT_I4);
        EXPECT_EQ(bye->Args[0].V.lVal, 7);
    }
    {
        uint16_t port;
        {
            // A peer made and destroyed at once leaves a port without a listener, so the
            // connection attempt fails.
            TKavroPeer gone;
            port = gone.Port();
        }
        TAxSession s;
        s.Records.Login.Port = port;
        ASSERT_EQ(s.Obj.Proto->Login(s.Records.Login, s.Records.Client, s.Records.Status), 0);
        RunUntil([&] { return !s.Obj.Sink.Events.empty(); });
        // Running on after the first event shows that no second event follows.
        RunFor(30);
        ASSERT_EQ(s.Obj.Sink.Events.size(), 1u);
        EXPECT_EQ(s.Obj.Sink.Events[0].Id, DISPID_EvConnectionFailed);
        EXPECT_TRUE(s.Obj.Sink.Events[0].Args.empty());
    }
}

// ---- messages ----------------------------------------------------------------------------

TEST(AxSession, MessagesBothWaysWithAcknowledgements) {
    TAxSession s;
    ASSERT_TRUE(s.LogIn());
    // The text holds a non-ASCII letter, which must reach the wire as UTF-8.
    TW bob(u"bob"), text(u"hi \u00e4"), blank(u"  ");
    TKavroHeader h;
    // AckRequired 1 (not -1) asks for a report as well.
    for (VARIANT_BOOL ack : {VARIANT_BOOL(1), VARIANT_TRUE, VARIANT_FALSE}) {
        // 0x80000001 does not fit a signed LONG but is sent unchanged as a DWORD; the last field,
        // 4, goes out as TLD 0x1001.
        ASSERT_EQ(s.Obj.Proto->SendMsg({bob.Get(), 0x80000001u, text.Get(), ack, 4}), 0);
        ASSERT_TRUE(s.Peer.ExpectPacket(BEX_IM, BEX_IM_MSG_OUT, &h));
        EXPECT_EQ(Tld(h.Data, 1), "bob");
        EXPECT_EQ(Tld(h.Data, 2), PackDWord(0x80000001u));
        EXPECT_EQ(Tld(h.Data, 4), U8(u"hi \u00e4"));
        EXPECT_EQ(Tld(h.Data, 0x1001), PackDWord(4));
        bool reportAsked = false;
        Tld(h.Data, 5, &reportAsked);
        // Any nonzero AckRequired, 1 as well as VARIANT_TRUE (-1), must ask for a report; only
        // VARIANT_FALSE does not.
        EXPECT_EQ(reportAsked, ack != 0);
    }
    // A blank recipient and a null text are both refused with 1.
    EXPECT_EQ(s.Obj.Proto->SendMsg({blank.Get(), 1, text.Get(), 0, 0}), 1);
    EXPECT_EQ(s.Obj.Proto->SendMsg({bob.Get(), 1, nullptr, 0, 0}), 1);
    // Through IDispatch, as an array by position.
    LONG r = -1;
    // The five message fields by position, in the order of the record.
    TVar msg = ArrayArg({TVar::Str(L"bob"), TVar::I4(77), TVar::Str(L"by name"), Bool(true), TVar::I4(0)});
    ASSERT_EQ(s.Obj.Call(L"SendMsg", {msg.V}, &r), S_OK);
    EXPECT_EQ(r, 0);
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_IM, BEX_IM_MSG_OUT, &h));
    EXPECT_EQ(Tld(h.Data, 2), PackDWord(77));

    // A received message with an id above 0x7FFFFFFF: element 1 is VT_R8.
    s.Peer.Send(BEX_IM, BEX_IM_MSG_IN, 0,
                MakeTLD(1, "bob") + MakeTLD(2, PackDWord(0x80000000u)) + MakeTLD(3, PackDWord(1)) +
                    MakeTLD(4, U8(u"hello \u00e4")) + MakeTLD(5, "") + MakeTLD(0x1001, PackDWord(12)));
    RunUntil([&] { return s.Obj.Sink.Count(DISPID_EvMsgReceived) > 0; });
    const TAxEvent* m = s.Obj.Sink.Last(DISPID_EvMsgReceived);
    ASSERT_NE(m, nullptr);
    // Ten elements: id 0x80000000 exceeds a VT_I4, so it arrives as VT_R8 2147483648.0; the empty
    // TLD 5 makes element 4 true, and TLD 0x1001 gives the last element, 12.
    ExpectFields(*m, {TVar::Str(L"bob"), R8(2147483648.0), TVar::I4(1), TVar::Str(L"hello \u00e4"), Bool(true),
                      Bool(false), TVar::I4(0), Bool(false), TVar::I4(0), TVar::I4(12)});
    s.Peer.ExpectNothing(30);  // never acknowledged by the object itself

    // The host acknowledges through IDispatch with a VT_RECORD.
    TMsgAck ack{bob.Get(), 0x80000000u, 12};
    TRecordArg ackArg(GUID_TMsgAck, &ack);
    ASSERT_EQ(s.Obj.Call(L"SendMsgAck", {ackArg.V}, &r), S_OK);
    EXPECT_EQ(r, 0);
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_IM, BEX_IM_MSG_REPORT, &h));
    // The report carries the id exactly as it was received.
    EXPECT_EQ(Tld(h.Data, 2), PackDWord(0x80000000u));
    // A blank recipient is refused.
    EXPECT_EQ(s.Obj.Proto->SendMsgAck({blank.Get(), 1, 0}), 1);

    // A report of ours comes back.
    s.Peer.Send(BEX_IM, BEX_IM_MSG_REPORT, 0,
                MakeTLD(1, "bob") + MakeTLD(2, PackDWord(7)) + MakeTLD(0x1001, PackDWord(3)));
    RunUntil([&] { return s.Obj.Sink.Count(DISPID_EvMsgAckRcvd) > 0; });
    const TAxEvent* a = s.Obj.Sink.Last(DISPID_EvMsgAckRcvd);
    ASSERT_NE(a, nullptr);
    // The report's account, the id 7 and the last field, 3.
    ExpectFields(*a, {TVar::Str(L"bob"), TVar::I4(7), TVar::I4(3)});

    // A system message with text that is not UTF-8: a null BSTR.
    s.Peer.Send(BEX_IM, BEX_IM_MSG_IN, 0,
                MakeTLD(1, "server") + MakeTLD(4, "bad \xC3( text") + MakeTLD(9, "") + MakeTLD(10, PackByte(4)));
    // More than one, since the earlier received message is counted too.
    RunUntil([&] { return s.Obj.Sink.Count(DISPID_EvMsgReceived) > 1; });
    // Absent ids and numbers come as 0; the empty TLD 9 makes element 7 true and the byte 4 of TLD
    // 10 gives element 8.
    ExpectFields(*s.Obj.Sink.Last(DISPID_EvMsgReceived),
                 {TVar::Str(L"server"), TVar::I4(0), TVar::I4(0), NullStr(), Bool(false), Bool(false), TVar::I4(0),
                  Bool(true), TVar::I4(4), TVar::I4(0)});
}

TEST(AxSession, OfflineMessagesCarryTheirDate) {
    TAxSession s;
    ASSERT_TRUE(s.LogIn({.OfflineMsgCount = 3}));
    // Sent at (UTC seconds) -> seen as local wall-clock seconds; a date
    // less than a second from 1970-01-01 00:00 local is sent as 1, a value
    // beyond 32 bits as VT_I8 (2100-01-01 00:00 UTC).
    const int64_t sent[] = {-kBerlinOffset1970, 10, 4102444800};
    for (int64_t t : sent) {
        // The empty TLD 7 marks the message as stored (element 5 true), and TLD 8 carries the send
        // time as 64 bits.
        s.Peer.Send(BEX_IM, BEX_IM_MSG_IN, 0,
                    MakeTLD(1, "bob") + MakeTLD(4, "stored") + MakeTLD(7, "") +
                        MakeTLD(8, PackQWord(static_cast<uint64_t>(t))));
    }
    s.Peer.Send(BEX_IM, BEX_IM_OFFLINE_DONE, 0, "");
    // The object asks the peer to delete the stored items after OFFLINE_DONE; all three events are
    // counted without further waiting.
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_IM, BEX_IM_OFFLINE_DEL));
    ASSERT_EQ(s.Obj.Sink.Count(DISPID_EvMsgReceived), 3);
    const TVar dates[] = {TVar::I4(1), TVar::I4(10 + kBerlinOffset1970), I8(4102444800 + kBerlinOffset1970)};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Events[0] is LoginSuccess, so the stored messages follow from index 1.
        ExpectFields(s.Obj.Sink.Events[1 + i],
                     {TVar::Str(L"bob"), TVar::I4(0), TVar::I4(0), TVar::Str(L"stored"), Bool(false), Bool(true),
                      dates[i], Bool(false), TVar::I4(0), TVar::I4(0)});
    }
}

// ---- authorization -------------------------------------------------------------------------

TEST(AxSession, AuthorizationBothWays) {
    TAxSession s;
    ASSERT_TRUE(s.LogIn({.OffAuthCount = 1}, {"bob"}));
    // Four items and then OFFAUTH_DONE; they must raise events 1 to 4 in the order sent, after
    // LoginSuccess at 0.
    s.Peer.Send(BEX_CL, BEX_CL_AUTH_REQ, 0,
                MakeTLD(1, "carol") + MakeTLD(2, U8(u"let me in \u00e9")) + MakeTLD(0x1001, PackDWord(4)));
    s.Peer.Send(BEX_CL, BEX_CL_AUTH_REPLY, 0, MakeTLD(1, "bob") + MakeTLD(2, PackWord(1)));
    s.Peer.Send(BEX_CL, BEX_CL_AUTH_REVOKE, 0, MakeTLD(1, "bob") + MakeTLD(2, "bye"));
    s.Peer.Send(BEX_CL, BEX_CL_AUTH_REQ, 0,
                MakeTLD(1, "dave") + MakeTLD(2, "while you were out") + MakeTLD(3, "") + MakeTLD(4, PackQWord(10)));
    s.Peer.Send(BEX_CL, BEX_CL_OFFAUTH_DONE, 0, "");
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_CL, BEX_CL_OFFAUTH_DEL));
    RunUntil([&] { return s.Obj.Sink.Events.size() >= 5; });
    ASSERT_EQ(s.Obj.Sink.Events.size(), 5u);
    EXPECT_EQ(s.Obj.Sink.Events[1].Id, DISPID_EvAuthReqRcvd);
    // The UTF-8 text arrives decoded; the request is not stored, its date is 0 and its last field
    // 4.
    ExpectFields(s.Obj.Sink.Events[1],
                 {TVar::Str(L"carol"), TVar::Str(L"let me in \u00e9"), Bool(false), TVar::I4(0), TVar::I4(4)});
    EXPECT_EQ(s.Obj.Sink.Events[2].Id, DISPID_EvAuthReplyRcvd);
    // The reply code 1 arrives as VT_I4.
    ExpectFields(s.Obj.Sink.Events[2], {TVar::Str(L"bob"), TVar::I4(1), Bool(false), TVar::I4(0), TVar::I4(0)});
    EXPECT_EQ(s.Obj.Sink.Events[3].Id, DISPID_EvAuthRevokeRcvd);
    ExpectFields(s.Obj.Sink.Events[3], {TVar::Str(L"bob"), TVar::Str(L"bye"), Bool(false), TVar::I4(0), TVar::I4(0)});
    EXPECT_EQ(s.Obj.Sink.Events[4].Id, DISPID_EvAuthReqRcvd);
    // The empty TLD 3 marks dave's request as stored, and its date 10 UTC becomes local 3610.
    ExpectFields(s.Obj.Sink.Events[4], {TVar::Str(L"dave"), TVar::Str(L"while you were out"), Bool(true),
                                        TVar::I4(10 + kBerlinOffset1970), TVar::I4(0)});

    TW bob(u"bob"), reason(u"please"), blank(u" ");
    TKavroHeader h;
    ASSERT_EQ(s.Obj.Proto->SendAuthReq({bob.Get(), reason.Get(), 0}), 0);
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_CL, BEX_CL_AUTH_REQ, &h));
    // The reason goes out as TLD 2.
    EXPECT_EQ(Tld(h.Data, 2), "please");
    ASSERT_EQ(s.Obj.Proto->SendAuthRevoke({bob.Get(), reason.Get(), 9}), 0);
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_CL, BEX_CL_AUTH_REVOKE, &h));
    // The last field, 9, goes out as TLD 0x1001.
    EXPECT_EQ(Tld(h.Data, 0x1001), PackDWord(9));
    // Only ReplyCode 1 grants; the last one goes through IDispatch.
    const std::pair<USHORT, uint16_t> replies[] = {{1, 1}, {0, 2}, {2, 2}, {1, 1}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        TSendAuthReply reply{bob.Get(), replies[i].first, 0};
        if (i < 3) {
            ASSERT_EQ(s.Obj.Proto->SendAuthReply(reply), 0);
        } else {
            TRecordArg arg(GUID_TSendAuthReply, &reply);
            LONG r = -1;
            ASSERT_EQ(s.Obj.Call(L"SendAuthReply", {arg.V}, &r), S_OK);
            EXPECT_EQ(r, 0);
        }
        ASSERT_TRUE(s.Peer.ExpectPacket(BEX_CL, BEX_CL_AUTH_REPLY, &h));
        EXPECT_EQ(Tld(h.Data, 2), PackWord(replies[i].second));
    }
    // A blank account is refused by all three senders.
    EXPECT_EQ(s.Obj.Proto->SendAuthReq({blank.Get(), reason.Get(), 0}), 1);
    EXPECT_EQ(s.Obj.Proto->SendAuthReply({blank.Get(), 1, 0}), 1);
    EXPECT_EQ(s.Obj.Proto->SendAuthRevoke({blank.Get(), reason.Get(), 0}), 1);
}

// ---- the connection point ---------------------------------------------------------------------

TEST(AxSession, ConnectionPointHoldsOneSink) {
    // The object starts without any sink.
    TAxSession s(false);
    IID iid{};
    ASSERT_EQ(s.Obj.Point->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(IsEqualIID(iid, DIID_IKavroProtoEvents));

    TEventSink noEvents;
    noEvents.AnswerEventsIid = false;
    DWORD cookie = 0;
    // A sink that refuses the event interface is not connected and keeps no reference: its Refs
    // are back at the starting 1.
    EXPECT_EQ(s.Obj.Point->Advise(&noEvents, &cookie), E_NOINTERFACE);
    EXPECT_EQ(noEvents.Refs, 1);

    // A sink without GetProtoIntfVer connects all the same.
    TEventSink first;
    first.AnswerVersion = false;
    ASSERT_EQ(s.Obj.Point->Advise(&first, &cookie), S_OK);
    // The version is asked for once even though this sink does not answer it.
    EXPECT_EQ(first.VersionCalls, 1);
    TEventSink second;
    DWORD cookie2 = 0;
    // The point holds one sink at a time, so a second Advise is refused while the first is
    // connected.
    EXPECT_EQ(s.Obj.Point->Advise(&second, &cookie2), CONNECT_E_CANNOTCONNECT);
    // A cookie that was never handed out names no connection.
    EXPECT_EQ(s.Obj.Point->Unadvise(cookie + 1), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(s.Obj.Point->Unadvise(cookie), S_OK);
    EXPECT_EQ(first.Refs, 1);  // given back
    // Unadvising the same cookie twice fails the second time.
    EXPECT_EQ(s.Obj.Point->Unadvise(cookie), CONNECT_E_NOCONNECTION);

    // Without a sink the session runs and its events are dropped.
    ASSERT_EQ(s.Obj.Proto->Login(s.Records.Login, s.Records.Client, s.Records.Status), 0);
    ASSERT_TRUE(PeerStartLogin(s.Peer, 0));
    ASSERT_TRUE(PeerFinishLogin(s.Peer, {}, {"bob"}));
    // With no sink, the LoginSuccess of this login is dropped.
    RunFor(50);
    // A new sink is asked for its version at once, and gets what follows.
    ASSERT_EQ(s.Obj.Point->Advise(&second, &cookie2), S_OK);
    EXPECT_EQ(second.VersionCalls, 1);
    // Events raised while no sink was connected are not delivered later.
    EXPECT_TRUE(second.Events.empty());
    s.Peer.Send(BEX_COM, BEX_COM_BYE, 0, MakeTLD(1, PackWord(2)));
    RunUntil([&] { return second.Count(DISPID_EvServerBye) > 0; });
    EXPECT_EQ(second.Count(DISPID_EvServerBye), 1);
    // The sink disconnected earlier receives nothing.
    EXPECT_TRUE(first.Events.empty());
    ASSERT_EQ(s.Obj.Point->Unadvise(cookie2), S_OK);

    IConnectionPointContainer* cpc = nullptr;
    ASSERT_EQ(s.Obj.Proto->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)), S_OK);
    IEnumConnectionPoints* en = nullptr;
    ASSERT_EQ(cpc->EnumConnectionPoints(&en), S_OK);
    IConnectionPoint* points[2] = {};
    ULONG got = 0;
    // Two are asked for but only one exists, so Next returns S_FALSE with one point, the same
    // pointer TAxObject holds.
    EXPECT_EQ(en->Next(2, points, &got), S_FALSE);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(points[0], s.Obj.Point);
    if (points[0]) points[0]->Release();
    en->Release();
    IConnectionPoint* none = nullptr;
    // IDispatch is no event interface of the object, so no point is found for it.
    EXPECT_EQ(cpc->FindConnectionPoint(IID_IDispatch, &none), CONNECT_E_NOCONNECTION);
    cpc->Release();
}

// ---- late-bound calls and the host's windows ----------------------------------------------------

int g_HostMessages = 0;
// Counts only WM_APP + 7; every other message gets the default handling.
LRESULT CALLBACK HostWindowProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) {
    if (Msg == WM_APP + 7) {
        ++g_HostMessages;
        return 0;
    }
    return DefWindowProcW(Window, Msg, WParam, LParam);
}

// A late-bound call handles the work queued for the object's own windows
// (for script hosts that pump nothing), but never a message of the host's.
TEST(AxSession, LateBoundCallsLeaveTheHostsWindowsAlone) {
    TAxObject obj;
    WNDCLASSW wc{};
    wc.lpfnWndProc = HostWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"AxTestHostWindow";
    RegisterClassW(&wc);
    // A message-only window on the test thread, which gets the posted message only through a
    // message loop.
    HWND host = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(host, nullptr);
    g_HostMessages = 0;
    // Posted before the call, so a call that pumped the whole thread queue would deliver it.
    PostMessageW(host, WM_APP + 7, 0, 0);
    LONG r = 0;
    ASSERT_EQ(obj.Call(L"GetProtoIntfVer", {}, &r), S_OK);
    EXPECT_EQ(r, 1003);
    EXPECT_EQ(g_HostMessages, 0);
    MSG msg;
    // PM_NOREMOVE only looks: the message is still queued after the call.
    EXPECT_TRUE(PeekMessageW(&msg, host, WM_APP + 7, WM_APP + 7, PM_NOREMOVE));
    RunUntil([&] { return g_HostMessages == 1; });  // the host's own loop delivers it
    EXPECT_EQ(g_HostMessages, 1);
    DestroyWindow(host);
}

// ---- re-entrancy ----------------------------------------------------------------------------------

// Two messages in one write, so that the object reads them together and
// dispatches the second after the host's call in the first.
std::string TwoMessages() {
    // Sequence numbers 101 and 102 with ids 1 and 2, joined into one buffer so that SendRaw writes
    // both at once.
    std::string out;
    for (uint32_t id : {1u, 2u}) {
        TKavroHeader h;
        h.KavroID = KAVRO_ID;
        h.Seq = 100 + id;
        h.BexType = BEX_IM;
        h.BexSub = BEX_IM_MSG_IN;
        h.Data = MakeTLD(1, "bob") + MakeTLD(2, PackDWord(id)) + MakeTLD(4, "hi");
        // DataLen must equal the size of the TLD bytes it describes.
        h.DataLen = static_cast<uint32_t>(h.Data.size());
        out += PackPacket(h);
    }
    return out;
}

TEST(AxSession, LogoffFromInsideAnEvent) {
    TAxSession s;
    ASSERT_TRUE(s.LogIn());
    // OnEvent runs inside the sink's Invoke, while the object is dispatching the event.
    s.Obj.Sink.OnEvent = [&](const TAxEvent& e) {
        if (e.Id == DISPID_EvMsgReceived) {
            EXPECT_EQ(s.Obj.Proto->Logoff(), 0);
        }
    };
    s.Peer.SendRaw(TwoMessages());
    EXPECT_TRUE(s.Peer.WaitClientClosed());
    RunFor(50);
    EXPECT_EQ(s.Obj.Sink.Count(DISPID_EvMsgReceived), 1);  // nothing after the host's Logoff
    // A Logoff by the host from inside an event raises no ConnectionFailed.
    EXPECT_EQ(s.Obj.Sink.Count(DISPID_EvConnectionFailed), 0);
    // Cleared before the next login, so the callback that captures s does not run again.
    s.Obj.Sink.OnEvent = nullptr;
    ASSERT_TRUE(s.LogIn());
}

TEST(AxSession, SendFromInsideAnEventThroughIDispatch) {
    TAxSession s;
    ASSERT_TRUE(s.LogIn());
    s.Obj.Sink.OnEvent = [&](const TAxEvent& e) {
        if (e.Id != DISPID_EvMsgReceived) return;
        // The reply id is 1000 plus the received id, so 1001 and 1002 show that each reply was
        // sent from inside its own event and in order.
        TVar reply = ArrayArg({TVar::Str(L"bob"), TVar::I4(1000 + e.Int(1)), TVar::Str(L"echo")});
        LONG r = -1;
        EXPECT_EQ(s.Obj.Call(L"SendMsg", {reply.V}, &r), S_OK);
        EXPECT_EQ(r, 0);
    };
    s.Peer.SendRaw(TwoMessages());
    TKavroHeader h;
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_IM, BEX_IM_MSG_OUT, &h));
    EXPECT_EQ(Tld(h.Data, 2), PackDWord(1001));
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_IM, BEX_IM_MSG_OUT, &h));
    EXPECT_EQ(Tld(h.Data, 2), PackDWord(1002));
    // Both events arrive, though the first handler called back into the object.
    EXPECT_EQ(s.Obj.Sink.Count(DISPID_EvMsgReceived), 2);
}

// The host lets go of the object inside an event: the session ends, no
// event follows, and the object goes once the event has returned.
TEST(AxSession, ReleaseFromInsideAnEvent) {
    TAxSession s;
    ASSERT_TRUE(s.LogIn());
    s.Obj.Sink.OnEvent = [&](const TAxEvent& e) {
        // The test's reference is given up while the object is still inside Invoke on the sink.
        if (e.Id == DISPID_EvMsgReceived) s.Obj.ReleaseProto();
    };
    s.Peer.SendRaw(TwoMessages());
    EXPECT_TRUE(s.Peer.WaitClientClosed());
    RunFor(50);
    // The second message in the same read raises no event after the release.
    EXPECT_EQ(s.Obj.Sink.Count(DISPID_EvMsgReceived), 1);
    // Refs back at 1 show the object released its reference to the sink.
    EXPECT_EQ(s.Obj.Sink.Refs, 1);  // the sink was given back
}

TEST(AxSession, LoginWhileConnectingReportsTheAbandonedAttemptInsideTheCall) {
    TAxSession s;
    ASSERT_EQ(s.Obj.Proto->Login(s.Records.Login, s.Records.Client, s.Records.Status), 0);
    ASSERT_TRUE(s.Peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));
    // A second Login while the first is still at the hello abandons the first attempt;
    // ConnectionFailed is raised before the call returns, as the count checked without pumping
    // shows.
    ASSERT_EQ(s.Obj.Proto->Login(s.Records.Login, s.Records.Client, s.Records.Status), 0);
    ASSERT_EQ(s.Obj.Sink.Events.size(), 1u);
    EXPECT_EQ(s.Obj.Sink.Events[0].Id, DISPID_EvConnectionFailed);
    // One connection has been seen already, so the peer helpers wait for the second.
    ASSERT_TRUE(PeerStartLogin(s.Peer, 1));
    ASSERT_TRUE(PeerFinishLogin(s.Peer, {}, {"bob"}));
    RunUntil([&] { return s.Obj.Sink.Count(DISPID_EvLoginSuccess) > 0; });
    EXPECT_EQ(s.Obj.Sink.Count(DISPID_EvLoginSuccess), 1);
}

}  // namespace
}  // namespace kavro::test
