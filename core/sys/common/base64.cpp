/*
 * Converts octets to Base64 and back through one alphabet string and a 256-entry reverse table
 * built from it at compile time, so both directions agree on the same 64 characters. Encoding
 * packs three octets into 24 bits and emits four 6-bit indexes. Decoding shifts each character's 6
 * bits into an accumulator and emits an octet whenever 8 bits are ready.
 */
#include "core/sys/base64.h"

#include <array>
#include <cstdint>

namespace kavro::sys {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every octet outside the alphabet, "=" included, maps to -1, which the decoder takes as the end
// of its input.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
}
constexpr auto kDecode = MakeDecodeTable();

}  // namespace

std::string Base64Encode(std::string_view Data) {
    std::string out;
    out.reserve((Data.size() + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const uint8_t*>(Data.data());
    size_t i = 0;
    for (; i + 3 <= Data.size(); i += 3) {
        const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        out.push_back(kAlphabet[v >> 18]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    // For example, 4 octets leave rest 1, which gives two characters from the top 12 bits and then
    // "==".
    const size_t rest = Data.size() - i;
    if (rest > 0) {
        uint32_t v = uint32_t(p[i]) << 16;
        if (rest == 2) v |= uint32_t(p[i + 1]) << 8;
        out.push_back(kAlphabet[v >> 18]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string Base64Decode(std::string_view Text) {
    std::string out;
    out.reserve(Text.size() / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    for (const char ch : Text) {
        if (ch == '\r' || ch == '\n') continue;
        const int8_t v = kDecode[static_cast<uint8_t>(ch)];
        if (v < 0) break;  // "=" padding or a character outside the alphabet
        // Bits never exceed 13 after the shift, so high bits that drop out of the 32-bit
        // accumulator are never read.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Two characters give 12 bits and so one octet; the 4 leftover bits are dropped, which
            // is why a lone final character yields nothing.
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

}  // namespace kavro::sys
