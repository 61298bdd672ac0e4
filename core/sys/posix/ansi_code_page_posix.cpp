#include <array>

#include "core/sys/ansi_code_page.h"

namespace kavro::sys {
namespace {

// The characters of Windows-1252 octets 0x80 to 0x9F. The five octets that
// code page leaves unassigned map to the C1 control of the same value, as
// the Windows conversion tables do.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char ToCp1252(char16_t C) {
    if (C < 0x80 || (C >= 0xA0 && C <= 0xFF)) return static_cast<char>(C);
    for (size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] == C) return static_cast<char>(0x80 + i);
    return '?';
}

}  // namespace

std::string AnsiOctets(std::u16string_view Text) {
    std::string out;
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
        const char16_t c = Text[i];
        const bool pair =
            c >= 0xD800 && c <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF;
        if (pair) ++i;  // one character, one "?"
        out += pair ? '?' : ToCp1252(c);
    }
    return out;
}

}  // namespace kavro::sys
