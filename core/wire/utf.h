// UTF-8 <-> UTF-16 conversion, identical on every platform.
//
// Text is UTF-16 inside the library and UTF-8 on the wire. Both directions
// are total: malformed input is never rejected, it is repaired.
#pragma once

#include <string>
#include <string_view>

namespace kavro {

// Decodes UTF-8. Each maximal ill-formed subsequence (a stray continuation
// octet, a truncated sequence, an overlong form, an encoded surrogate, a
// value above U+10FFFF) becomes one U+FFFD, as the Unicode standard
// recommends; well-formed parts around it are kept.
std::u16string Utf8ToUtf16(std::string_view Utf8);

// Encodes UTF-16 as UTF-8. An unpaired surrogate becomes U+FFFD (EF BF BD).
std::string Utf16ToUtf8(std::u16string_view Utf16);

// Length in octets of the UTF-8 form of Utf16, without building it.
size_t Utf8Length(std::u16string_view Utf16);

}  // namespace kavro
