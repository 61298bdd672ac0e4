// Case mapping of the platform: LCMapStringW with the calling thread's
// locale on Windows; on posix, which has no per-thread locale, ICU's root
// mapping (the same result for account names).
#pragma once

#include <string>
#include <string_view>

namespace kavro::sys {

// Text lower-cased with the locale's rules. Empty stays empty. A failure of
// the platform's mapping throws std::system_error (Windows error code) or
// std::runtime_error (ICU error name).
std::u16string LowerCaseLocale(std::u16string_view Text);

// Text lower-cased with the system's default mapping, independent of any
// locale (CharLowerBuffW on Windows, ICU's root mapping on posix). Never
// throws: where the platform fails, the text is returned unchanged.
std::u16string LowerCaseDefault(std::u16string_view Text);

}  // namespace kavro::sys
