#include "core/wire/utf.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kavro {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsCont(uint8_t b) { return (b & 0xC0) == 0x80; }

// Valid range of the second octet of a sequence led by `lead` (Unicode
// table "well-formed UTF-8 byte sequences"); later octets are 80..BF.
void SecondRange(uint8_t lead, uint8_t& lo, uint8_t& hi) {
    lo = 0x80;
    hi = 0xBF;
    if (lead == 0xE0)
        lo = 0xA0;  // no overlong 3-octet forms
    else if (lead == 0xED)
        hi = 0x9F;  // no surrogates
    else if (lead == 0xF0)
        lo = 0x90;  // no overlong 4-octet forms
    else if (lead == 0xF4)
        hi = 0x8F;  // nothing above U+10FFFF
}

// The length of the run of ASCII octets at the front of P (N octets), taken
// in blocks of 16 or 8 octets and then one by one. With Out, the run is
// also widened to UTF-16 there.
size_t AsciiRun(const uint8_t* P, size_t N, char16_t* Out) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= N) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + i));
        if (_mm_movemask_epi8(block) != 0) break;
        if (Out) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + i), _mm_unpacklo_epi8(block, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + i + 8), _mm_unpackhi_epi8(block, zero));
        }
        i += 16;
    }
#endif
    while (i + 8 <= N) {
        uint64_t word;
        std::memcpy(&word, P + i, 8);
        if (word & 0x8080808080808080ULL) break;
        if (Out)
            for (size_t k = 0; k < 8; ++k) Out[i + k] = P[i + k];
        i += 8;
    }
    for (; i < N && P[i] < 0x80; ++i)
        if (Out) Out[i] = P[i];
    return i;
}

}  // namespace

size_t DecodeUtf8(std::string_view Utf8, char16_t* Out) {
    char16_t* w = Out;
    const auto* p = reinterpret_cast<const uint8_t*>(Utf8.data());
    const size_t n = Utf8.size();
    size_t i = 0;
    while (i < n) {
        const size_t ascii = AsciiRun(p + i, n - i, w);
        i += ascii;
        w += ascii;
        if (i >= n) break;
        const uint8_t b = p[i];
        if (b < 0x80) {
            *w++ = b;
            ++i;
            continue;
        }
        size_t need;
        uint32_t cp;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
        } else {  // 80..C1 and F5..FF never start a sequence
            *w++ = kReplacement;
            ++i;
            continue;
        }
        uint8_t lo, hi;
        SecondRange(b, lo, hi);
        size_t j = i + 1;
        size_t got = 0;
        while (got < need && j < n) {
            const uint8_t c = p[j];
            const bool ok = got == 0 ? (c >= lo && c <= hi) : IsCont(c);
            if (!ok) break;
            cp = (cp << 6) | (c & 0x3F);
            ++j;
            ++got;
        }
        if (got < need) {
            // The maximal subpart [i, j) is replaced as a whole; the octet
            // that broke it starts the next round.
            *w++ = kReplacement;
            i = j;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            *w++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *w++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            *w++ = static_cast<char16_t>(cp);
        }
        i = j;
    }
    return static_cast<size_t>(w - Out);
}

std::u16string Utf8ToUtf16(std::string_view Utf8) {
    // UTF-16 never needs more code units than the UTF-8 has octets: size the
    // result once and write through a pointer.
    std::u16string out(Utf8.size(), u'\0');
    out.resize(DecodeUtf8(Utf8, out.data()));
    if (out.capacity() - out.size() > 1024) out.shrink_to_fit();  // long texts keep no large slack
    return out;
}

void AssignUtf8(std::u16string& Out, std::string_view Utf8) {
    // Sized for the longest result (a string reused for texts of one length
    // is not touched), and cut to what came out.
    const size_t n = Utf8.size();
    Out.resize(n);
    char16_t* const w = Out.data();
    // Short ASCII (account names) widened directly.
    if (n <= 32) {
        size_t i = 0;
        while (i < n && static_cast<uint8_t>(Utf8[i]) < 0x80) {
            w[i] = static_cast<uint8_t>(Utf8[i]);
            ++i;
        }
        if (i == n) return;
    }
    const size_t units = DecodeUtf8(Utf8, w);
    if (units != n) Out.resize(units);
}

size_t DecodeValidUtf8(std::string_view Utf8, char16_t* Out) {
    const auto* p = reinterpret_cast<const uint8_t*>(Utf8.data());
    const size_t n = Utf8.size();
    char16_t* w = Out;
    size_t i = 0;
    while (i < n) {
        const size_t ascii = AsciiRun(p + i, n - i, w);
        i += ascii;
        w += ascii;
        if (i >= n) break;
        const uint8_t b = p[i];
        size_t need;
        uint32_t cp;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
        } else {
            return kIllFormedUtf8;
        }
        if (n - i <= need) return kIllFormedUtf8;  // truncated
        uint8_t lo, hi;
        SecondRange(b, lo, hi);
        if (p[i + 1] < lo || p[i + 1] > hi) return kIllFormedUtf8;
        for (size_t k = 1; k <= need; ++k) {
            if (k > 1 && !IsCont(p[i + k])) return kIllFormedUtf8;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            *w++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *w++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            *w++ = static_cast<char16_t>(cp);
        }
        i += need + 1;
    }
    return static_cast<size_t>(w - Out);
}

size_t Utf16LengthOfValidUtf8(std::string_view Utf8) {
    const auto* p = reinterpret_cast<const uint8_t*>(Utf8.data());
    const size_t n = Utf8.size();
    size_t units = 0, i = 0;
    while (i < n) {
        const size_t ascii = AsciiRun(p + i, n - i, nullptr);
        i += ascii;
        units += ascii;
        if (i >= n) break;
        const uint8_t b = p[i];
        if (b < 0x80) {
            ++i;
            ++units;
            continue;
        }
        size_t need;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
        } else {
            return kIllFormedUtf8;
        }
        if (n - i <= need) return kIllFormedUtf8;  // truncated
        uint8_t lo, hi;
        SecondRange(b, lo, hi);
        if (p[i + 1] < lo || p[i + 1] > hi) return kIllFormedUtf8;
        for (size_t k = 2; k <= need; ++k)
            if (!IsCont(p[i + k])) return kIllFormedUtf8;
        i += need + 1;
        units += need == 3 ? 2 : 1;  // four octets make a surrogate pair
    }
    return units;
}

size_t Utf8Length(std::u16string_view Utf16) {
    size_t len = 0;
    const size_t n = Utf16.size();
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = Utf16[i];
        if (c < 0x80)
            len += 1;
        else if (c < 0x800)
            len += 2;
        else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && Utf16[i + 1] >= 0xDC00 && Utf16[i + 1] <= 0xDFFF) {
            len += 4;
            ++i;
        } else
            len += 3;  // BMP, or an unpaired surrogate written as U+FFFD
    }
    return len;
}

char* WriteUtf8(char* Out, std::u16string_view Utf16) {
    auto* w = reinterpret_cast<uint8_t*>(Out);
    const size_t n = Utf16.size();
    for (size_t i = 0; i < n; ++i) {
#if defined(__SSE2__)
        // ASCII runs, sixteen code units at a time, then eight; fewer than
        // eight units left go one by one.
        if (n - i >= 8) {
            const __m128i nonAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
            while (i + 16 <= n) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Utf16.data() + i));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Utf16.data() + i + 8));
                const __m128i high = _mm_and_si128(_mm_or_si128(a, b), nonAscii);
                if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF) break;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_packus_epi16(a, b));
                w += 16;
                i += 16;
            }
            if (i + 8 <= n) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Utf16.data() + i));
                if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(a, nonAscii), _mm_setzero_si128())) == 0xFFFF) {
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(w), _mm_packus_epi16(a, a));
                    w += 8;
                    i += 8;
                }
            }
            // A tail of fewer than eight units after nothing but ASCII (each
            // unit one octet so far): the last eight units once more, their
            // octets landing where the units before the tail already wrote the
            // same values.
            if (i < n && n >= 8 && i + 8 > n && w - reinterpret_cast<uint8_t*>(Out) == static_cast<ptrdiff_t>(i)) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Utf16.data() + n - 8));
                if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(a, nonAscii), _mm_setzero_si128())) == 0xFFFF) {
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(w - (i - (n - 8))), _mm_packus_epi16(a, a));
                    w += n - i;
                    break;
                }
            }
            if (i >= n) break;
        }
#endif
        uint32_t c = Utf16[i];
        if (c < 0x80) {
            *w++ = static_cast<uint8_t>(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c <= 0xDBFF && i + 1 < n && Utf16[i + 1] >= 0xDC00 && Utf16[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (Utf16[i + 1] - 0xDC00);
                ++i;
            } else {
                c = kReplacement;
            }
        }
        if (c < 0x800) {
            *w++ = static_cast<uint8_t>(0xC0 | (c >> 6));
            *w++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *w++ = static_cast<uint8_t>(0xE0 | (c >> 12));
            *w++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            *w++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
        } else {
            *w++ = static_cast<uint8_t>(0xF0 | (c >> 18));
            *w++ = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
            *w++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            *w++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
        }
    }
    return reinterpret_cast<char*>(w);
}

std::string Utf16ToUtf8(std::u16string_view Utf16) {
    // At most 3 octets per code unit (a surrogate pair is 2 units, 4
    // octets): size once, write through a pointer, trim at the end.
    std::string out(Utf16.size() * 3, '\0');
    out.resize(static_cast<size_t>(WriteUtf8(out.data(), Utf16) - out.data()));
    if (out.capacity() - out.size() > 1024) out.shrink_to_fit();  // long texts keep no large slack
    return out;
}

}  // namespace kavro
