// A bridge without a usable plug-in does nothing. Built twice:
// KAVRO_EXPECT_MODULE=1 beside a plug-in that lacks "ProtoData" (it loads but
// nothing is forwarded, not even CreateProtoLogger), and KAVRO_EXPECT_MODULE=0
// with no plug-in beside the program while a complete one lies in the
// working directory (only the executable's folder is looked at).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/logger/u_kavro_logger.h"
#include "tests/logger/logger_test_util.h"

namespace kavro {
namespace {

TEST(LoggerInert, EveryOperationDoesNothing) {
    testlog::ClearCalls();
    TKavroLogger logger;
    EXPECT_EQ(logger.LibLoaded(), KAVRO_EXPECT_MODULE != 0);
    EXPECT_FALSE(logger.DllLoaded());

    TProtoLogInfo info = MakeProtoLogInfo();
    info.CurrentIP = u"server:1";
    const char packet[] = "#\0\0\0\1\0\1\0\6\0\0\0\0\0\0\0\0";
    TProtoLogData data;
    data.Data = packet;
    data.DataLen = 17;
    EXPECT_FALSE(logger.CreateProtoLogger(info));
    logger.Connected(info);
    EXPECT_FALSE(logger.ProtoData(info, data));
    logger.Disconnected(info);
    EXPECT_FALSE(logger.DeleteProtoLogger(info));

    EXPECT_THAT(testlog::ReadCalls(), ::testing::IsEmpty());
    EXPECT_EQ(info.LoggerID, 0u);
}

}  // namespace
}  // namespace kavro
