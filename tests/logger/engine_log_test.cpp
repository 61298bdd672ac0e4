// An engine created with the packet logger on, beside the recording test
// plug-in: connection events and every packet reach the plug-in in order,
// and the password of a plain login never does.
#include <gtest/gtest.h>

#include <string>

#include "core/engine/u_kavro_proto.h"
#include "core/net/socket_transport.h"
#include "core/logger/u_kavro_logger.h"
#include "core/sys/base64.h"
#include "core/sys/event_loop.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"
#include "tests/logger/logger_test_util.h"
#include "tests/support/kavro_peer.h"
#include "tests/test_util.h"

namespace kavro {
namespace {

std::u16string PortText(uint16_t Port) {
    const std::string s = std::to_string(Port);
    return std::u16string(s.begin(), s.end());
}

TEST(EngineLog, PacketsAndConnectionEventsReachThePluginWithoutPasswords) {
    testlog::ClearCalls();
    test::TKavroPeer peer;
    {
        TKavroClient engine(std::make_unique<TSocketTransport>(), true);
        ASSERT_NE(engine.Logger(), nullptr);
        ASSERT_TRUE(engine.Logger()->DllLoaded());
        engine.SetLoginServer(u"127.0.0.1");
        engine.SetLoginPort(PortText(peer.Port()));
        engine.SetLoginAccount(u"alice");
        engine.LoginPassword(u"alice", u"secret");
        engine.SetMicroKavro(KAVRO_CLIENT_PROTO_VERSION);
        engine.Login();
        ASSERT_TRUE(peer.ExpectPacket(BEX_COM, BEX_COM_HELLO));
        peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(7, ""));  // plain login wanted
        TKavroHeader login;
        ASSERT_TRUE(peer.ExpectPacket(BEX_COM, BEX_COM_LOGIN, &login));
        ASSERT_NE(login.Data.find(sys::Base64Encode("secret")), std::string::npos);  // the server gets it
        engine.Logoff();
    }
    const std::vector<std::string> calls = testlog::ReadCalls();
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ(calls[0].rfind("CreateProtoLogger", 0), 0u);
    EXPECT_EQ(calls[1].rfind("ProtoConnected", 0), 0u);
    EXPECT_EQ(calls[2].rfind("ProtoData", 0), 0u);  // hello out
    EXPECT_NE(calls[2].find("|0|"), std::string::npos);
    EXPECT_EQ(calls[3].rfind("ProtoData", 0), 0u);  // hello reply in
    EXPECT_NE(calls[3].find("|1|"), std::string::npos);
    EXPECT_EQ(calls[4].rfind("ProtoData", 0), 0u);  // login out, password masked
    EXPECT_NE(calls[4].find(test::ToHex(MakeTLD(3, "***"))), std::string::npos) << calls[4];
    EXPECT_EQ(calls.back().rfind("DeleteProtoLogger", 0), 0u);
    const std::string secretHex = test::ToHex(sys::Base64Encode("secret"));
    for (const std::string& c : calls) EXPECT_EQ(c.find(secretHex), std::string::npos) << c;
    bool disconnected = false;
    for (const std::string& c : calls) disconnected |= c.rfind("ProtoDisconnected", 0) == 0;
    EXPECT_TRUE(disconnected);
}

}  // namespace
}  // namespace kavro
