/*
 * Lower-cases and compares UTF-16 text with the Windows locale functions: by the thread's locale,
 * by the system's default mapping, and case-insensitively by the user's default locale.
 */
#include <windows.h>

#include <climits>
#include <system_error>

#include "core/sys/case_map.h"

namespace kavro::sys {

std::u16string LowerCaseLocale(std::u16string_view Text) {
    if (Text.empty()) return {};
    // LCMapStringW takes int lengths, so longer text is refused rather than cut short.
    if (Text.size() > static_cast<size_t>(INT_MAX)) throw std::length_error("text too long to lower-case");
    const LCID locale = GetThreadLocale();
    const auto* src = reinterpret_cast<const wchar_t*>(Text.data());
    const int srcLen = static_cast<int>(Text.size());
    // The first call, with no buffer, returns the length needed in UTF-16 units; the second fills
    // the buffer, and the result is trimmed to what it wrote.
    const int need = LCMapStringW(locale, LCMAP_LOWERCASE, src, srcLen, nullptr, 0);
    if (need <= 0) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "LCMapStringW");
    std::u16string out(static_cast<size_t>(need), u'\0');
    const int got = LCMapStringW(locale, LCMAP_LOWERCASE, src, srcLen, reinterpret_cast<wchar_t*>(out.data()), need);
    if (got <= 0) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "LCMapStringW");
    out.resize(static_cast<size_t>(got));
    return out;
}

std::u16string LowerCaseDefault(std::u16string_view Text) {
    std::u16string out(Text);
    // Longer text comes back unchanged, since CharLowerBuffW takes a DWORD length.
    if (!out.empty() && out.size() <= static_cast<size_t>(MAXDWORD))
        CharLowerBuffW(reinterpret_cast<wchar_t*>(out.data()), static_cast<DWORD>(out.size()));
    return out;
}

bool SameTextNoCase(std::u16string_view A, std::u16string_view B) {
    if (A == B) return true;
    // Equal texts have already returned true, so one empty text here cannot match the other.
    if (A.empty() || B.empty()) return false;
    if (A.size() > static_cast<size_t>(INT_MAX) || B.size() > static_cast<size_t>(INT_MAX)) return false;
    // 0 (failure) and the two orderings all mean "not the same".
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, reinterpret_cast<const wchar_t*>(A.data()),
                          static_cast<int>(A.size()), reinterpret_cast<const wchar_t*>(B.data()),
                          static_cast<int>(B.size())) == CSTR_EQUAL;
}

}  // namespace kavro::sys
