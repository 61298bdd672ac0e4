// Walks arbitrary input as a body of TLDs the way the family handlers do.
//
// The first octet chooses, per element type, which reader a handler would
// apply (so that every reader meets every kind of value and length); the
// rest is the body. Every raw value is also walked as an sTLD list. Checked:
//  - each reader takes its value from the front of the remaining body and
//    removes exactly min(Len, remaining) octets; the end never moves;
//  - every walk ends after at most one step per octet;
//  - a well-formed body (every head complete, every value inside the body)
//    rebuilt with AppendTLD from its (type, value) pairs is the body itself
//    and parses back to the same pairs; likewise for sTLD lists;
//  - on such a body the handler walk visits the same heads, as long as no
//    element read as a flag carries a value.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/wire/u_im_utils.h"
#include "core/wire/utf.h"
#include "tests/fuzz/fuzz_check.h"

namespace kavro::fuzz {
namespace {

enum class Kind : uint8_t { Byte, Bool, Word, DWord, QWord, Raw, Utf8, Flag, Skip, Count };

Kind KindOf(uint32_t Type, uint8_t Selector) {
    const uint32_t mixed = (Type * 0x9E3779B1u) >> 16;
    return static_cast<Kind>((mixed ^ Selector) % static_cast<uint32_t>(Kind::Count));
}

template <class T>
using Pairs = std::vector<std::pair<T, std::string_view>>;

// Strict parse of a list of elements: nullopt unless every head is complete
// and every value lies inside the list.
template <class T>
std::optional<Pairs<T>> ParseStrict(std::string_view Body) {
    constexpr size_t kHead = 2 * sizeof(T);
    Pairs<T> out;
    T type, len;
    while (!Body.empty()) {
        if (Body.size() < kHead) return std::nullopt;
        if constexpr (sizeof(T) == 4)
            NextTLD(Body, type, len);
        else
            NextSTLD(Body, type, len);
        if (len > Body.size()) return std::nullopt;
        out.emplace_back(type, ReadView(Body, len));
    }
    return out;
}

template <class T>
void CheckRoundTrip(std::string_view Body, const Pairs<T>& Parsed) {
    TBytes rebuilt;
    for (const auto& [type, value] : Parsed) {
        if constexpr (sizeof(T) == 4)
            AppendTLD(rebuilt, type, value);
        else
            AppendSTLD(rebuilt, type, value);
    }
    Require(rebuilt == Body);
    const auto again = ParseStrict<T>(rebuilt);
    Require(again.has_value() && again->size() == Parsed.size());
    for (size_t i = 0; i < Parsed.size(); ++i) {
        Require((*again)[i].first == Parsed[i].first);
        Require((*again)[i].second == Parsed[i].second);
    }
}

// Walks an sTLD list, checking the head reader and ReadView at every step;
// a well-formed list must also rebuild to itself.
void WalkSTlds(std::string_view List) {
    if (const auto parsed = ParseStrict<uint16_t>(List)) CheckRoundTrip(List, *parsed);
    const size_t size = List.size();
    size_t steps = 0;
    uint16_t type = 0, len = 0;
    for (;;) {
        const std::string_view head = List;
        const bool more = NextSTLD(List, type, len);
        Require(more == !head.empty());
        if (!more) break;
        Require(++steps <= size);
        RequireRemoved(head, List, 4);
        Require(type == FrontBE(head, 2));
        Require(len == (head.size() >= 2 ? FrontBE(head.substr(2), 2) : 0));
        const std::string_view before = List;
        const std::string_view value = ReadView(List, len);
        RequireRemoved(before, List, len);
        Require(value.data() == before.data() && value.size() == before.size() - List.size());
    }
}

// Reads one value of the given kind, checking the value and the removal.
// Returns the raw value for Kind::Raw (to walk it as an sTLD list).
std::optional<std::string_view> ReadOne(Kind K, std::string_view& Body, uint32_t Len) {
    const std::string_view before = Body;
    uint64_t removed = Len;
    std::optional<std::string_view> raw;
    switch (K) {
        case Kind::Byte: Require(ReadByte(Body, Len) == FrontBE(before, 1)); break;
        case Kind::Bool: Require(ReadBool(Body, Len) == (FrontBE(before, 1) != 0)); break;
        case Kind::Word: Require(ReadWord(Body, Len) == FrontBE(before, 2)); break;
        case Kind::DWord: Require(ReadDWord(Body, Len) == FrontBE(before, 4)); break;
        case Kind::QWord: Require(ReadQWord(Body, Len) == FrontBE(before, 8)); break;
        case Kind::Raw: {
            const TBytes value = ReadRaw(Body, Len);
            Require(value.size() == before.size() - Body.size() && before.substr(0, value.size()) == value);
            raw = before.substr(0, value.size());
            break;
        }
        case Kind::Utf8: {
            const std::u16string text = ReadUtf8(Body, Len);
            Require(text == Utf8ToUtf16(before.substr(0, before.size() - Body.size())));
            break;
        }
        case Kind::Flag: removed = 0; break;  // presence is the value; nothing is read
        case Kind::Skip:
        case Kind::Count: Skip(Body, Len); break;
    }
    RequireRemoved(before, Body, removed);
    return raw;
}

}  // namespace
}  // namespace kavro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace kavro;
    using namespace kavro::fuzz;
    if (Size < 1) return 0;
    const uint8_t selector = Data[0];
    const std::string_view input(reinterpret_cast<const char*>(Data) + 1, Size - 1);

    // The handler walk.
    std::vector<std::pair<uint32_t, uint32_t>> heads;
    bool flagWithValue = false;
    std::string_view body = input;
    uint32_t type = 0, len = 0;
    for (;;) {
        const std::string_view head = body;
        const bool more = NextTLD(body, type, len);
        Require(more == !head.empty());
        if (!more) break;
        Require(heads.size() < input.size());  // every step removes at least one octet
        RequireRemoved(head, body, 8);
        Require(type == FrontBE(head, 4));
        Require(len == (head.size() >= 4 ? FrontBE(head.substr(4), 4) : 0));
        heads.emplace_back(type, len);
        const Kind kind = KindOf(type, selector);
        if (kind == Kind::Flag && len != 0) flagWithValue = true;
        if (const auto raw = ReadOne(kind, body, len)) WalkSTlds(*raw);
    }

    // Well-formed bodies and lists rebuild to themselves.
    if (const auto parsed = ParseStrict<uint32_t>(input)) {
        CheckRoundTrip(input, *parsed);
        if (!flagWithValue) {
            Require(heads.size() == parsed->size());
            for (size_t i = 0; i < heads.size(); ++i) {
                Require(heads[i].first == (*parsed)[i].first);
                Require(heads[i].second == (*parsed)[i].second.size());
            }
        }
    }
    return 0;
}
