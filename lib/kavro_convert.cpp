/*
 * Converts text between the host's length-prefixed UTF-16 strings and the engine's strings, and
 * holds small rules the API object applies. Incoming strings are read through their length prefix
 * by FromWide and WideView. Outgoing strings are built in THostStrings slots: Room sizes a slot
 * and writes the prefix and terminating NUL, Utf16 and MsgText fill it, and Trim releases memory
 * after the event call. On posix the 32-bit byte-length prefix sits in the four bytes before the
 * returned pointer, so every free steps back 4 bytes.
 */
#include "lib/kavro_convert.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/wire/utf.h"

namespace kavro::lib {

std::u16string FromWide(const KavroWChar* S) {
    if (!S) return {};
    const uint32_t n = KavroStringLength(S);
    static_assert(sizeof(KavroWChar) == sizeof(char16_t));
    std::u16string out(n, u'\0');
    // Copies by the prefix length rather than up to a NUL, so embedded NULs survive; the byte
    // count is twice the unit count.
    std::memcpy(out.data(), S, static_cast<size_t>(n) * 2);
    return out;
}

#if !defined(_WIN32)
std::u16string_view WideView(const KavroWChar* S) {
    if (!S) return {};
    return std::u16string_view(S, KavroStringLength(S));
}
#endif

THostStrings::~THostStrings() {
    for (size_t i = 0; i < kSlots; ++i) {
#if defined(_WIN32)
        KavroFreeString(FStr[i]);
#else
        if (FStr[i]) std::free(reinterpret_cast<char*>(FStr[i]) - 4);
#endif
    }
}

KavroWChar* THostStrings::Room(size_t Slot, size_t Units) {
    // The prefix stores the byte count in 32 bits, so Units*2 plus the prefix and NUL must stay
    // below UINT32_MAX.
    if (Units > (UINT32_MAX - 8) / 2) throw std::bad_alloc();
#if defined(_WIN32)
    KavroFreeString(FStr[Slot]);
    FStr[Slot] = SysAllocStringLen(nullptr, static_cast<UINT>(Units));
    if (!FStr[Slot]) throw std::bad_alloc();
    // On Windows each fill allocates a new BSTR, and Trim frees every slot.
    FTrim = true;
#else
    // A slot is reused when its capacity already covers Units, so repeated short events allocate
    // nothing.
    if (!FStr[Slot] || FCap[Slot] < Units) {
        if (FStr[Slot]) std::free(reinterpret_cast<char*>(FStr[Slot]) - 4);
        FStr[Slot] = nullptr;
        FCap[Slot] = 0;
        // For example, Units 10 gives cap 64, while Units 300 gives cap 300, which exceeds
        // kKeepUnits and marks the slot for Trim.
        const size_t cap = Units < 64 ? 64 : Units;  // short texts share one size
        // Allocates 4 prefix bytes plus cap units and a NUL at 2 bytes each, so cap 64 needs 134
        // bytes.
        char* block = static_cast<char*>(std::malloc(4 + 2 * (cap + 1)));
        if (!block) throw std::bad_alloc();
        FStr[Slot] = reinterpret_cast<KavroWideString>(block + 4);
        FCap[Slot] = cap;
        if (cap > kKeepUnits) FTrim = true;
    }
    const uint32_t bytes = static_cast<uint32_t>(Units * 2);
    std::memcpy(reinterpret_cast<char*>(FStr[Slot]) - 4, &bytes, 4);
    FStr[Slot][Units] = 0;
#endif
    return FStr[Slot];
}

KavroWideString THostStrings::Utf16(size_t Slot, std::u16string_view Text) {
    // Empty text returns null without touching the slot.
    if (Text.empty()) return nullptr;
    static_assert(sizeof(KavroWChar) == sizeof(char16_t));
    KavroWChar* w = Room(Slot, Text.size());
    std::memcpy(w, Text.data(), Text.size() * 2);
    return w;
}

KavroWideString THostStrings::MsgText(size_t Slot, std::string_view Utf8) {
    if (Utf8.empty()) return nullptr;
#if defined(_WIN32)
    // The string's length is fixed when it is allocated: size it first.
    const size_t units = Utf16LengthOfValidUtf8(Utf8);
    if (units == kIllFormedUtf8) return nullptr;
    KavroWChar* w = Room(Slot, units);
    DecodeUtf8(Utf8, reinterpret_cast<char16_t*>(w));
    return w;
#else
    // Room for the longest result (one code unit per octet), checked and
    // decoded in one pass, then the length set to what came out.
    KavroWChar* w = Room(Slot, Utf8.size());
    const size_t units = DecodeValidUtf8(Utf8, reinterpret_cast<char16_t*>(w));
    if (units == kIllFormedUtf8) return nullptr;
    const uint32_t bytes = static_cast<uint32_t>(units * 2);
    // Replaces the prefix Room wrote for Utf8.size() units; for example, "é" is 2 octets but
    // decodes to 1 unit, so the prefix becomes 2 bytes.
    std::memcpy(reinterpret_cast<char*>(w) - 4, &bytes, 4);
    w[units] = 0;
    return w;
#endif
}

void THostStrings::Trim() {
    // FTrim is set only when something can be freed, so after an ordinary event Trim costs one
    // test.
    if (!FTrim) return;
    FTrim = false;
    for (size_t i = 0; i < kSlots; ++i) {
#if defined(_WIN32)
        KavroFreeString(FStr[i]);
        FStr[i] = nullptr;
#else
        if (FStr[i] && FCap[i] > kKeepUnits) {
            std::free(reinterpret_cast<char*>(FStr[i]) - 4);
            FStr[i] = nullptr;
            FCap[i] = 0;
        }
#endif
    }
}

std::u16string_view TrimBlanks(std::u16string_view Text) {
    size_t first = 0, last = Text.size();
    while (first < last && Text[first] <= u' ') ++first;
    while (last > first && Text[last - 1] <= u' ') --last;
    // The result views the caller's text, which must outlive it; all-blank input gives an empty
    // view.
    return Text.substr(first, last - first);
}

uint16_t MapLoginFailed(uint32_t ErrCode, std::u16string_view ErrText) {
    const bool hello = ErrText == u"hello";  // exact and case-sensitive
    switch (ErrCode) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 1;
        case 4: return 1;
        // Code 5 maps to 3 only when the hello stage refused; code 6 maps the other way round.
        case 5: return hello ? 3 : 1;
        case 6: return hello ? 1 : 4;
        default: return 4;  // 7 and above (0 is a connection failure, not mapped)
    }
}

int64_t OfflineUnixSeconds(TDateTime DateTime) {
    constexpr double kUnixEpoch = 25569.0;  // 1970-01-01 00:00 as a date-time
    // 25569 days times 86400 seconds gives 2209161600, negated.
    if (DateTime == 0) return -2209161600;  // the zero date, as the rule below gives it (most messages)
    constexpr double kMsPerDay = 86400000.0;
    const double ms = std::round((DateTime - kUnixEpoch) * kMsPerDay);
    // Far outside any date a server sends: clamp instead of overflowing.
    if (!std::isfinite(ms)) return 0;
    // Clamps just below INT64_MAX before the cast, because converting an out-of-range double is
    // undefined.
    if (ms >= 9.2e18) return INT64_MAX / 1000;
    if (ms <= -9.2e18) return INT64_MIN / 1000;
    // For example, -500 ms gives 0, not -1.
    return static_cast<int64_t>(ms) / 1000;  // truncates toward zero
}

std::u16string DecodeMsgText(std::string_view Utf8) {
    const size_t units = Utf16LengthOfValidUtf8(Utf8);
    if (units == kIllFormedUtf8) return {};
    std::u16string text(units, u'\0');
    DecodeUtf8(Utf8, text.data());
    return text;
}

}  // namespace kavro::lib
