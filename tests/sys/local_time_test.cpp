// The system's time zone. CTest runs the tests with TZ=Europe/Berlin, on
// posix and under wine alike, so both builds must give the same offsets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/sys/local_time.h"

namespace kavro::sys {
namespace {

TEST(UtcOffsetSeconds, BerlinAroundBothChangesOf2026) {
    const char* tz = std::getenv("TZ");
    ASSERT_NE(tz, nullptr) << "the tests expect TZ=Europe/Berlin";
    ASSERT_EQ(std::string(tz), "Europe/Berlin");
    const std::pair<int64_t, int64_t> cases[] = {
        {1768478400, 3600},  // 2026-01-15 12:00 UTC, winter
        {1774745999, 3600},  // 2026-03-29 00:59:59 UTC, last second of winter time
        {1774746000, 7200},  // 2026-03-29 01:00:00 UTC, summer time starts
        {1782907200, 7200},  // 2026-07-01 12:00 UTC
        {1792889999, 7200},  // 2026-10-25 00:59:59 UTC, last second of summer time
        {1792890000, 3600},  // 2026-10-25 01:00:00 UTC, winter time again
    };
    for (const auto& [utc, offset] : cases) EXPECT_EQ(UtcOffsetSeconds(utc), offset) << utc;
}

}  // namespace
}  // namespace kavro::sys
