// UTF-8 <-> UTF-16 conversion, identical on every platform.
//
// Text is UTF-16 inside the library and UTF-8 on the wire. Both directions
// are total: malformed input is never rejected, it is repaired.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The same octets written at Out, which has room for 3 octets per code unit
// of Utf16; returns the end of what was written.
char* WriteUtf8(char* Out, std::u16string_view Utf16);

// Length in octets of the UTF-8 form of Utf16, without building it.
size_t Utf8Length(std::u16string_view Utf16);

// Utf8ToUtf16 into Out, reusing its memory.
void AssignUtf8(std::u16string& Out, std::string_view Utf8);

// Returned by Utf16LengthOfValidUtf8 for input that is not well-formed.
inline constexpr size_t kIllFormedUtf8 = SIZE_MAX;

// The number of UTF-16 code units Utf8 decodes to when it is well-formed
// UTF-8 (exactly the input that Utf8ToUtf16 and Utf16ToUtf8 give back
// unchanged), else kIllFormedUtf8. One pass, no allocation: the check that
// lets a caller size its output and then decode with DecodeUtf8.
size_t Utf16LengthOfValidUtf8(std::string_view Utf8);

// Decodes Utf8 into Out (room for Utf8.size() code units) when it is
// well-formed UTF-8 and returns the number of code units written; returns
// kIllFormedUtf8 (with Out partly written) otherwise. The check and the
// decoding are one pass.
size_t DecodeValidUtf8(std::string_view Utf8, char16_t* Out);

// Decodes Utf8 as Utf8ToUtf16 does into Out, which has room for
// Utf8.size() code units (or for the count Utf16LengthOfValidUtf8 gave for
// well-formed input); returns the number of code units written.
size_t DecodeUtf8(std::string_view Utf8, char16_t* Out);

}  // namespace kavro
