/*
 * Converts UTF-16 text to octets of the system's ANSI code page, writing '?' for characters it
 * cannot represent.
 */
#include <windows.h>

#include "core/sys/ansi_code_page.h"

namespace kavro::sys {

std::string AnsiOctets(std::u16string_view Text) {
    if (Text.empty()) return {};
    const auto* wide = reinterpret_cast<const wchar_t*>(Text.data());
    const int len = static_cast<int>(Text.size());
    const int need = WideCharToMultiByte(CP_ACP, 0, wide, len, nullptr, 0, "?", nullptr);
    // A failed size query yields one '?' per UTF-16 unit.
    if (need <= 0) return std::string(Text.size(), '?');
    std::string out(static_cast<size_t>(need), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide, len, out.data(), need, "?", nullptr);
    return out;
}

}  // namespace kavro::sys
