// Invariant checks for the fuzz targets: a violated invariant stops the run
// at once with a trap, which libFuzzer reports as a crash and saves the input.
#pragma once

#include <cstdint>
#include <string_view>

namespace kavro::fuzz {

inline void Require(bool Ok) {
    if (!Ok) __builtin_trap();
}

// Big-endian value of the first N octets of Data, or 0 when fewer remain;
// written independently of the library's readers to check them.
inline uint64_t FrontBE(std::string_view Data, size_t N) {
    if (Data.size() < N) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < N; ++i) v = (v << 8) | static_cast<uint8_t>(Data[i]);
    return v;
}

// Checks that After is Before with exactly min(Len, Before.size()) octets
// removed from its front: the view only shrinks, and its end never moves.
inline void RequireRemoved(std::string_view Before, std::string_view After, uint64_t Len) {
    Require(After.data() + After.size() == Before.data() + Before.size());
    const size_t want = Len < Before.size() ? static_cast<size_t>(Len) : Before.size();
    Require(After.size() == Before.size() - want);
}

}  // namespace kavro::fuzz
