// Wire dates (signed seconds since 1970 UTC) and day-count date-times.
#include <gtest/gtest.h>

#include <cmath>

#include "core/wire/u_im_utils.h"

namespace kavro {
namespace {

TEST(UnixSecToDateTime, RangeAndZero) {
    EXPECT_EQ(UnixSecToDateTime(0), 0.0);
    EXPECT_EQ(UnixSecToDateTime(4294967296LL), 0.0);
    EXPECT_EQ(UnixSecToDateTime(-4294967296LL), 0.0);
    EXPECT_EQ(UnixSecToDateTime(INT64_MIN), 0.0);
    EXPECT_NE(UnixSecToDateTime(4294967295LL), 0.0);
    EXPECT_NE(UnixSecToDateTime(-4294967295LL), 0.0);
    EXPECT_DOUBLE_EQ(UnixSecToDateTime(86400), 25570.0);
    // -1 is 1969-12-31 23:59:59 UTC.
    EXPECT_NEAR(UnixSecToDateTime(-1), 25569.0 - 1.0 / 86400, 1e-9);
    // 1999-12-31 23:59:59 UTC.
    EXPECT_NEAR(UnixSecToDateTime(946684799), 36526.0 - 1.0 / 86400, 1e-9);
}

TEST(DateTimeToUnixSec, ZeroMeansNoDateAndEpochBecomesOne) {
    EXPECT_EQ(DateTimeToUnixSec(0), 0);
    EXPECT_EQ(DateTimeToUnixSec(25569.0), 1);
    EXPECT_EQ(DateTimeToUnixSec(25570.0), 86400);
    EXPECT_EQ(DateTimeToUnixSec(25568.0), -86400);
    // Truncation toward zero on both sides of the epoch.
    EXPECT_EQ(DateTimeToUnixSec(25569.0 + 1.5 / 86400), 1);
    EXPECT_EQ(DateTimeToUnixSec(25569.0 - 1.5 / 86400), -1);
    EXPECT_EQ(DateTimeToUnixSec(25569.0 + 2.9 / 86400), 2);
}

TEST(DateTimeToUnixSec, RoundTripsEverySecondValue) {
    // Day counts cannot hold every second exactly; the conversion must still
    // map each wire value back to itself over the whole accepted range.
    for (int64_t v = -4294967295LL; v <= 4294967295LL; v += 999983) {
        if (v == 0) continue;
        ASSERT_EQ(DateTimeToUnixSec(UnixSecToDateTime(v)), v) << v;
    }
    for (int64_t v :
         {int64_t{1}, int64_t{-1}, int64_t{59}, int64_t{1797120000}, int64_t{4294967295}, int64_t{-4294967295}}) {
        EXPECT_EQ(DateTimeToUnixSec(UnixSecToDateTime(v)), v);
    }
}

TEST(DateTimeToUnixSec, NonFiniteGivesNoDate) {
    EXPECT_EQ(DateTimeToUnixSec(NAN), 0);
    EXPECT_EQ(DateTimeToUnixSec(INFINITY), 0);
    EXPECT_EQ(DateTimeToUnixSec(1e300), 0);
}

TEST(UtcToLocalTime, ZeroStaysZeroAndDatesMoveByTheZoneOffset) {
    EXPECT_EQ(UtcToLocalTime(0), 0.0);
    // The test environment runs in Europe/Berlin (see tests/CMakeLists.txt).
    const TDateTime winter = UnixSecToDateTime(1768478400);  // 2026-01-15 12:00 UTC
    const TDateTime summer = UnixSecToDateTime(1782907200);  // 2026-07-01 12:00 UTC
    EXPECT_NEAR(UtcToLocalTime(winter) - winter, 1.0 / 24, 1e-9);
    EXPECT_NEAR(UtcToLocalTime(summer) - summer, 2.0 / 24, 1e-9);
}

}  // namespace
}  // namespace kavro
