// kavro_ax against the reference server (kavro server, in-process on the
// test thread): a C++ client of the COM object talks to a library client,
// and the JScript and VBScript samples run under wine's cscript, log in,
// send a message and log off. Scripts receive no events under wine: what
// arrived is checked at the receiving client and in the server's log.
#include <gtest/gtest.h>

#include "tests/ax/ax_client.h"
#include "tests/tools/server_fixture.h"

namespace kavro::test {
namespace {

using servertest::TServerFixture;

bool Received(const servertest::TClient& C, std::string_view Text) {
    for (const TKavroMsg& m : C.msgs)
        if (m.Data == Text) return true;
    return false;
}

TEST(AxServer, SessionWithALibraryClient) {
    TServerFixture f;
    f.Befriend("alice", "bob");
    f.Befriend("bob", "alice");
    auto bob = f.Client("bob");
    ASSERT_TRUE(bob->LogIn());

    TAxObject alice;
    TAxLoginRecords r(f.Port());
    r.Account.Set(u"alice");
    r.Password.Set(u"pw-alice");
    r.Bind();
    ASSERT_EQ(alice.Proto->Login(r.Login, r.Client, r.Status), 0);
    ASSERT_TRUE(servertest::RunUntil([&] { return alice.Sink.Count(ax::DISPID_EvLoginSuccess) == 1; }));

    // alice -> bob with a report asked for; bob reports back.
    TW to(u"bob"), text(u"hello bob");
    ASSERT_EQ(alice.Proto->SendMsg({to.Get(), 31, text.Get(), VARIANT_TRUE, 0}), 0);
    ASSERT_TRUE(servertest::RunUntil([&] { return Received(*bob, "hello bob"); }));
    EXPECT_TRUE(bob->msgs.back().AckRequired);
    bob->e->SendIM_Report(u"alice", bob->msgs.back().UniqID, 0);
    ASSERT_TRUE(servertest::RunUntil([&] { return alice.Sink.Count(ax::DISPID_EvMsgAckRcvd) == 1; }));
    const TAxEvent* ack = alice.Sink.Last(ax::DISPID_EvMsgAckRcvd);
    EXPECT_EQ(ack->Text(0), L"bob");
    EXPECT_EQ(ack->Int(1), 31);

    // bob -> alice.
    bob->e->SendIM(u"alice", "hi alice", 5, 0, false);
    ASSERT_TRUE(servertest::RunUntil([&] { return alice.Sink.Count(ax::DISPID_EvMsgReceived) == 1; }));
    const TAxEvent* m = alice.Sink.Last(ax::DISPID_EvMsgReceived);
    EXPECT_EQ(m->Text(0), L"bob");
    EXPECT_EQ(m->Int(1), 5);
    EXPECT_EQ(m->Text(3), L"hi alice");

    // An authorization request through IDispatch reaches bob.
    TVar req = ArrayArg({TVar::Str(L"bob"), TVar::Str(L"add me")});
    LONG result = -1;
    ASSERT_EQ(alice.Call(L"SendAuthReq", {req.V}, &result), S_OK);
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(servertest::RunUntil([&] { return !bob->auths.empty(); }));
    EXPECT_EQ(bob->auths.back().Account, u"alice");
    EXPECT_EQ(bob->auths.back().Text, u"add me");

    EXPECT_EQ(alice.Proto->Logoff(), 0);
    ASSERT_TRUE(servertest::RunUntil([&] { return f.srv->SessionCount() == 1; }));
    EXPECT_EQ(alice.Sink.Count(ax::DISPID_EvConnectionFailed), 0);
}

// One sample script under cscript: alice sends Text to bob, who is logged
// in through the library.
void RunScript(const wchar_t* Script, const std::string& Text, const std::string& ResultLine) {
    TServerFixture f;
    f.Befriend("alice", "bob");
    auto bob = f.Client("bob");
    ASSERT_TRUE(bob->LogIn());
    SetEnvironmentVariableW(L"KAVRO_PASSWORD", L"pw-alice");
    const std::wstring script = WindowsPath(std::string(KAVRO_AX_SCRIPTS) + "/") + Script;
    const std::wstring cmd = L"cscript.exe //nologo \"" + script + L"\" 127.0.0.1 " + std::to_wstring(f.Port()) +
                             L" alice bob \"" + std::wstring(Text.begin(), Text.end()) + L"\"";
    std::string out;
    const int rc = RunProgram(cmd, &out);
    SetEnvironmentVariableW(L"KAVRO_PASSWORD", nullptr);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find(ResultLine), std::string::npos) << out;
    ASSERT_TRUE(servertest::RunUntil([&] { return Received(*bob, Text); })) << out;
    EXPECT_EQ(bob->msgs.back().Account, u"alice");
    EXPECT_TRUE(f.LogHas("alice")) << "the server never saw alice";
    ASSERT_TRUE(servertest::RunUntil([&] { return f.srv->SessionCount() == 1; }));  // logged off
}

TEST(AxServer, JScriptLogsInAndSends) {
    RunScript(L"kavro_send.js", "hello from JScript", "JScript login=0 send=0 logoff=0");
}

TEST(AxServer, VBScriptLogsInAndSends) {
    RunScript(L"kavro_send.vbs", "hello from VBScript", "VBScript login=0 send=0 logoff=0");
}

}  // namespace
}  // namespace kavro::test
