/*
 * Finds the local time zone's offset from UTC at a given Unix time: it turns the time into a UTC
 * SYSTEMTIME, converts that to local time, and subtracts the two as FILETIME ticks.
 */
#include <windows.h>

#include "core/sys/local_time.h"

namespace kavro::sys {
namespace {

// FILETIME counts 100 ns intervals from 1601-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;
constexpr int64_t kTicksPerSecond = 10000000LL;

bool ToSystemTime(int64_t unixSeconds, SYSTEMTIME& st) {
    // Unix second 0 gives 116444736000000000 ticks, which is 1970-01-01 as a FILETIME; times
    // before 1601 give negative ticks and are refused.
    const int64_t ticks = unixSeconds * kTicksPerSecond + kUnixEpochAsFileTime;
    if (ticks < 0) return false;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    return FileTimeToSystemTime(&ft, &st) != 0;
}

bool ToTicks(const SYSTEMTIME& st, int64_t& ticks) {
    FILETIME ft;
    if (!SystemTimeToFileTime(&st, &ft)) return false;
    ticks = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return true;
}

}  // namespace

int64_t UtcOffsetSeconds(int64_t UnixSeconds) {
    SYSTEMTIME utc, local;
    if (!ToSystemTime(UnixSeconds, utc)) return 0;
    TIME_ZONE_INFORMATION tz;
    if (GetTimeZoneInformation(&tz) == TIME_ZONE_ID_INVALID) return 0;
    if (!SystemTimeToTzSpecificLocalTime(&tz, &utc, &local)) return 0;
    int64_t a, b;
    if (!ToTicks(utc, a) || !ToTicks(local, b)) return 0;
    // Each failure above yields 0; a local time one hour ahead differs by 36000000000 ticks,
    // giving 3600.
    return (b - a) / kTicksPerSecond;
}

}  // namespace kavro::sys
