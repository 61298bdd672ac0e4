#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <climits>
#include <stdexcept>
#include <string>

#include "core/sys/case_map.h"

namespace kavro::sys {

std::u16string LowerCaseLocale(std::u16string_view Text) {
    if (Text.empty()) return {};
    if (Text.size() > static_cast<size_t>(INT32_MAX / 2)) throw std::length_error("text too long to lower-case");
    const auto* src = reinterpret_cast<const UChar*>(Text.data());
    const auto srcLen = static_cast<int32_t>(Text.size());
    // Lower-casing rarely changes the length; retry once with the size ICU
    // asks for when it does (e.g. U+0130 becomes two code units).
    std::u16string out(Text.size(), u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode err = U_ZERO_ERROR;
        const int32_t len =
            u_strToLower(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), src, srcLen, "", &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<size_t>(len), u'\0');
            continue;
        }
        if (U_FAILURE(err)) throw std::runtime_error(std::string("lower-casing failed: ") + u_errorName(err));
        out.resize(static_cast<size_t>(len));
        return out;
    }
    throw std::runtime_error("lower-casing failed: the result kept changing size");
}

std::u16string LowerCaseDefault(std::u16string_view Text) {
    try {
        return LowerCaseLocale(Text);  // the root mapping: no locale takes part
    } catch (...) {
        return std::u16string(Text);
    }
}

namespace {

bool IsAscii(std::u16string_view Text) {
    for (char16_t c : Text)
        if (c >= 0x80) return false;
    return true;
}

char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

}  // namespace

bool SameTextNoCase(std::u16string_view A, std::u16string_view B) {
    if (A == B) return true;
    if (A.empty() || B.empty()) return false;
    // Most names are ASCII, where full case folding is plain A-Z to a-z: no
    // need to ask ICU.
    if (IsAscii(A) && IsAscii(B)) {
        if (A.size() != B.size()) return false;
        for (size_t i = 0; i < A.size(); ++i)
            if (AsciiLower(A[i]) != AsciiLower(B[i])) return false;
        return true;
    }
    if (A.size() > static_cast<size_t>(INT32_MAX) || B.size() > static_cast<size_t>(INT32_MAX)) return false;
    UErrorCode err = U_ZERO_ERROR;
    const int32_t order = u_strCaseCompare(reinterpret_cast<const UChar*>(A.data()), static_cast<int32_t>(A.size()),
                                           reinterpret_cast<const UChar*>(B.data()), static_cast<int32_t>(B.size()),
                                           U_FOLD_CASE_DEFAULT, &err);
    return U_SUCCESS(err) && order == 0;
}

}  // namespace kavro::sys
