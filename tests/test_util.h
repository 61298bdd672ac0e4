// Small helpers shared by the tests.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace kavro::test {

// Octets from hexadecimal text; spaces are ignored: Hex("23 00 01").
inline std::string Hex(std::string_view text) {
    std::string out;
    int hi = -1;
    for (char c : text) {
        if (c == ' ' || c == '\n') continue;
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<char>((hi << 4) | v));
            hi = -1;
        }
    }
    return out;
}

// Lower-case hexadecimal text of octets, without separators.
inline std::string ToHex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace kavro::test
