// The engine's receive path with arbitrary octets in arbitrary pieces: an
// engine that has just logged in over an in-memory connection is handed
// the input as received data; what it answers is written to that
// connection, so the input stays logged in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/fuzz/engine/fuzz_family_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1) return 0;
    // First octet: the size of the pieces the input arrives in (1..256).
    const size_t piece = static_cast<size_t>(Data[0]) + 1;
    const std::string_view input(reinterpret_cast<const char*>(Data + 1), Size - 1);

    auto engine = kavro::fuzz::LoggedInEngine();
    int events = 0;
    engine->OnLoginFailed = [&](uint32_t, const std::u16string&) { ++events; };
    engine->OnServerBye = [&](uint32_t, const std::u16string&) { ++events; };
    engine->OnLogin = [&](kavro::TKavroClient&) { ++events; };
    for (size_t at = 0; at < input.size(); at += piece) kavro::fuzz::Feed(*engine, input.substr(at, piece));
    return 0;
}
