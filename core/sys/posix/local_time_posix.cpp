#include <ctime>

#include "core/sys/local_time.h"

namespace kavro::sys {

int64_t UtcOffsetSeconds(int64_t UnixSeconds) {
    const auto t = static_cast<time_t>(UnixSeconds);
    if (static_cast<int64_t>(t) != UnixSeconds) return 0;
    // localtime_r need not read TZ by itself; read it once per process.
    static const bool zoneLoaded = (tzset(), true);
    (void)zoneLoaded;
    struct tm local {};
    if (!localtime_r(&t, &local)) return 0;
    return local.tm_gmtoff;
}

}  // namespace kavro::sys
