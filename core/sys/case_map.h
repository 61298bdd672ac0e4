// Case mapping and case-insensitive comparison of the platform:
// LCMapStringW and CompareStringW on Windows; on posix, which has no
// per-thread locale, ICU's root mapping and full case folding (the same
// result for account names).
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

// True when A and B are the same text without regard to letter case, as the
// user's default locale sees it: CompareStringW(LOCALE_USER_DEFAULT,
// NORM_IGNORECASE) on Windows, ICU's full case folding on posix (so "STRASSE"
// equals "straße"). Code-unit-equal texts are always the same; an empty text
// equals only an empty text. Never throws: where the platform cannot compare
// (texts longer than 2^31 - 1 code units), the texts differ.
bool SameTextNoCase(std::u16string_view A, std::u16string_view B);

}  // namespace kavro::sys
