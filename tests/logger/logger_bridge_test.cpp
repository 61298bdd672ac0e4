// The bridge with a complete test plug-in beside the program: what the
// plug-in receives, in which order, and what the bridge returns.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/logger/log_mask.h"
#include "core/logger/u_kavro_logger.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"
#include "tests/logger/logger_test_util.h"

namespace kavro {
namespace {

using ::testing::ElementsAre;

// The recorded line of a call that carries the engine's default description.
std::string InfoLine(const std::string& call, const std::string& id, const std::string& ip) {
    return call + "|" + id + "|1|0|KAVRO|" + ip + "|Seq|BEX|BEX desc|Comment|80|110|260|100";
}

class LoggerBridge : public ::testing::Test {
protected:
    void SetUp() override { testlog::ClearCalls(); }
};

TEST_F(LoggerBridge, ForwardsASessionInOrder) {
    TKavroLogger logger;
    ASSERT_TRUE(logger.DllLoaded());

    TProtoLogInfo info = MakeProtoLogInfo();
    EXPECT_TRUE(logger.CreateProtoLogger(info));  // plug-in answers 0x101
    EXPECT_EQ(info.LoggerID, 77u);                // assigned by the plug-in, kept for later calls
    info.CurrentIP = u"srv.example:5190";
    logger.Connected(info);

    // An outbound plain login; the logged copy has its password masked.
    TKavroHeader login;
    login.KavroID = 0x23;
    login.Seq = 0x1A2B;
    login.BexType = BEX_COM;
    login.BexSub = BEX_COM_LOGIN;
    login.Data = MakeTLD(1, "bob") + MakeTLD(3, "c2VjcmV0");
    login.DataLen = static_cast<uint32_t>(login.Data.size());
    const TBytes sent = PacketForLog(login);
    TProtoLogData out;
    out.Incoming = false;
    out.Data = sent.data();
    out.DataLen = static_cast<uint32_t>(sent.size());
    out.Col4Text = LogSeqText(login.Seq);
    out.Col5Text = LogBexText(login.BexType, login.BexSub);
    EXPECT_TRUE(logger.ProtoData(info, out));

    // An inbound ping with an empty body.
    const char ping[] = "\x23\0\0\0\x05\0\x01\0\x06\0\0\0\0\0\0\0\0";
    TProtoLogData in;
    in.Incoming = true;
    in.Data = ping;
    in.DataLen = 17;
    in.Col4Text = LogSeqText(5);
    in.Col5Text = LogBexText(BEX_COM, BEX_COM_PING);
    EXPECT_TRUE(logger.ProtoData(info, in));

    logger.Disconnected(info);
    EXPECT_FALSE(logger.DeleteProtoLogger(info));  // plug-in answers 0x100: the low byte is 0

    const std::string ip = "srv.example:5190";
    EXPECT_THAT(testlog::ReadCalls(),
                ElementsAre(InfoLine("CreateProtoLogger", "0", "~"),  // empty text is a null string
                            InfoLine("ProtoConnected", "77", ip),
                            InfoLine("ProtoData", "77", ip) + "|0|"
                                                              "23"
                                                              "00001a2b"
                                                              "0001"
                                                              "0003"
                                                              "00000000"
                                                              "00000016"  // header, DataLen 22
                                                              "00000001"
                                                              "00000003"
                                                              "626f62"  // TLD 1 "bob"
                                                              "00000003"
                                                              "00000003"
                                                              "2a2a2a"  // TLD 3 "***"
                                                              "|39|0|~|0x00001A2B|( 0x0001, 0x0003 )|~|~",
                            InfoLine("ProtoData", "77", ip) +
                                "|1|2300000005000100060000000000000000|17|0|~|0x00000005|( 0x0001, 0x0006 )|~|~",
                            InfoLine("ProtoDisconnected", "77", ip), InfoLine("DeleteProtoLogger", "77", ip)));
}

TEST_F(LoggerBridge, TextReachesThePluginAsCountedUtf16) {
    struct Case {
        std::u16string text;
        std::string seen;
    };
    const Case cases[] = {
        {u"", "~"},
        {u"a", "a"},
        {u"h\u00E9te:80", "h\\u00E9te:80"},
        {u"\U0001F600", "\\uD83D\\uDE00"},          // a surrogate pair stays two code units
        {std::u16string(u"a\0b", 3), "a\\u0000b"},  // an embedded NUL is counted, not a terminator
        {std::u16string(300, u'x'), std::string(300, 'x')},
    };
    TKavroLogger logger;
    for (const Case& c : cases) {
        testlog::ClearCalls();
        TProtoLogInfo info = MakeProtoLogInfo();
        info.CurrentIP = c.text;
        logger.Connected(info);
        EXPECT_THAT(testlog::ReadCalls(), ElementsAre(InfoLine("ProtoConnected", "0", c.seen)));
    }
}

TEST_F(LoggerBridge, EveryDataFieldIsPassed) {
    TKavroLogger logger;
    TProtoLogInfo info;  // all zero and empty: nothing is filled in by the bridge
    TProtoLogData data;
    data.Incoming = true;
    data.Num = 12;
    data.DT = u"dt";
    data.Col4Text = u"4";
    data.Col5Text = u"5";
    data.Col6Text = u"6";
    data.Col7Text = u"7";
    EXPECT_TRUE(logger.ProtoData(info, data));  // no octets: null data, length 0
    EXPECT_THAT(testlog::ReadCalls(), ElementsAre("ProtoData|0|0|0|~|~|~|~|~|~|0|0|0|0|1||0|12|dt|4|5|6|7"));
}

TEST_F(LoggerBridge, BridgesShareTheModule) {
    auto first = std::make_unique<TKavroLogger>();
    TKavroLogger second;
    first.reset();  // unloading one bridge leaves the other's module loaded
    TProtoLogInfo info = MakeProtoLogInfo();
    second.Connected(info);
    EXPECT_THAT(testlog::ReadCalls(), ElementsAre(InfoLine("ProtoConnected", "0", "~")));
}

}  // namespace
}  // namespace kavro
