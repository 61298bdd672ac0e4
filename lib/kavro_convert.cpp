#include "lib/kavro_convert.h"

#include <cmath>
#include <cstdint>
#include <new>

#include "core/wire/utf.h"

namespace kavro::lib {

std::u16string FromWide(const KavroWChar* S) {
    if (!S) return {};
    const uint32_t n = KavroStringLength(S);
    std::u16string out(n, u'\0');
    for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<char16_t>(S[i]);
    return out;
}

TWideOut::TWideOut(std::u16string_view Text) {
    if (Text.empty()) return;
    static_assert(sizeof(KavroWChar) == sizeof(char16_t));
    FStr = KavroAllocString(reinterpret_cast<const KavroWChar*>(Text.data()), static_cast<uint32_t>(Text.size()));
    if (!FStr) throw std::bad_alloc();
}

TWideOut::~TWideOut() { KavroFreeString(FStr); }

std::u16string_view TrimBlanks(std::u16string_view Text) {
    size_t first = 0, last = Text.size();
    while (first < last && Text[first] <= u' ') ++first;
    while (last > first && Text[last - 1] <= u' ') --last;
    return Text.substr(first, last - first);
}

uint16_t MapLoginFailed(uint32_t ErrCode, std::u16string_view ErrText) {
    const bool hello = ErrText == u"hello";  // exact and case-sensitive
    switch (ErrCode) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 1;
        case 4: return 1;
        case 5: return hello ? 3 : 1;
        case 6: return hello ? 1 : 4;
        default: return 4;  // 7 and above (0 is a connection failure, not mapped)
    }
}

int64_t OfflineUnixSeconds(TDateTime DateTime) {
    constexpr double kUnixEpoch = 25569.0;  // 1970-01-01 00:00 as a date-time
    constexpr double kMsPerDay = 86400000.0;
    const double ms = std::round((DateTime - kUnixEpoch) * kMsPerDay);
    // Far outside any date a server sends: clamp instead of overflowing.
    if (!std::isfinite(ms)) return 0;
    if (ms >= 9.2e18) return INT64_MAX / 1000;
    if (ms <= -9.2e18) return INT64_MIN / 1000;
    return static_cast<int64_t>(ms) / 1000;  // truncates toward zero
}

std::u16string DecodeMsgText(std::string_view Utf8) {
    std::u16string text = Utf8ToUtf16(Utf8);
    // The decoder repairs ill-formed input; well-formed input is exactly the
    // input that comes back unchanged when encoded again.
    if (Utf16ToUtf8(text) != Utf8) return {};
    return text;
}

}  // namespace kavro::lib
