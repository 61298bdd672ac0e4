// UTF-8 and UTF-16 conversion of arbitrary input.
//
// As UTF-8: the decoded text holds no unpaired surrogate and no more code
// units than the input has octets; encoding it gives exactly Utf8Length
// octets, which decode to the same text (so decode, encode, decode is
// stable); input that needed no repair encodes back to itself.
// As UTF-16 (pairs of octets): encoding then decoding gives the text with
// every unpaired surrogate replaced by U+FFFD.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/wire/utf.h"
#include "tests/fuzz/fuzz_check.h"

namespace kavro::fuzz {
namespace {

bool IsHigh(char16_t C) { return C >= 0xD800 && C <= 0xDBFF; }
bool IsLow(char16_t C) { return C >= 0xDC00 && C <= 0xDFFF; }

// Text with every unpaired surrogate replaced by U+FFFD.
std::u16string Repaired(std::u16string_view Text) {
    std::u16string out(Text);
    for (size_t i = 0; i < out.size(); ++i) {
        if (IsHigh(out[i]) && i + 1 < out.size() && IsLow(out[i + 1])) {
            ++i;
        } else if (IsHigh(out[i]) || IsLow(out[i])) {
            out[i] = 0xFFFD;
        }
    }
    return out;
}

}  // namespace
}  // namespace kavro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace kavro;
    using namespace kavro::fuzz;
    const std::string_view bytes(reinterpret_cast<const char*>(Data), Size);

    const std::u16string text = Utf8ToUtf16(bytes);
    Require(text.size() <= bytes.size());
    Require(Repaired(text) == text);
    const std::string encoded = Utf16ToUtf8(text);
    Require(encoded.size() == Utf8Length(text));
    Require(Utf8ToUtf16(encoded) == text);
    if (text.find(char16_t{0xFFFD}) == std::u16string::npos) Require(encoded == bytes);
    // The one-pass check: well-formed is exactly what survives the round trip.
    Require(Utf16LengthOfValidUtf8(bytes) == (encoded == bytes ? text.size() : kIllFormedUtf8));
    std::u16string checked(bytes.size(), u'\0');
    const size_t checkedUnits = DecodeValidUtf8(bytes, checked.data());
    Require(checkedUnits == (encoded == bytes ? text.size() : kIllFormedUtf8));
    if (encoded == bytes) Require(checked.substr(0, checkedUnits) == text);

    std::u16string units(Size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>((Data[2 * i] << 8) | Data[2 * i + 1]);
    const std::string units8 = Utf16ToUtf8(units);
    Require(units8.size() == Utf8Length(units));
    Require(Utf8ToUtf16(units8) == Repaired(units));
    return 0;
}
