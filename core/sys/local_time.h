// The system's time zone.
#pragma once

#include <cstdint>

namespace kavro::sys {

// Offset of local time from UTC, in seconds (east positive), at the UTC
// moment given in seconds since 1970-01-01. posix uses the time-zone
// database (historical rules included); Windows applies the zone's current
// rules to every date, as SystemTimeToTzSpecificLocalTime does. Returns 0
// when the platform cannot convert the moment.
int64_t UtcOffsetSeconds(int64_t UnixSeconds);

}  // namespace kavro::sys
