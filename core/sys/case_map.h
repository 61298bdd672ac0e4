// Locale-aware case mapping of the platform: ICU with the process's default
// locale on posix; LCMapStringW with the calling thread's locale on Windows.
#pragma once

#include <string>
#include <string_view>

namespace kavro::sys {

// Text lower-cased with the locale's rules. Empty stays empty. A failure of
// the platform's mapping throws std::system_error (Windows error code) or
// std::runtime_error (ICU error name).
std::u16string LowerCaseLocale(std::u16string_view Text);

}  // namespace kavro::sys
