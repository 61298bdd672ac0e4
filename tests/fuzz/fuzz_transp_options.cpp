// Parses arbitrary input as a transport options block, builds it again and
// parses the result. The second parse must equal the first with the names
// cleared (they are never written) and without the options whose entry does
// not fit in a block; building the second parse must give the same block.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/wire/u_im_utils.h"
#include "core/wire/utf.h"
#include "tests/fuzz/fuzz_check.h"

namespace kavro::fuzz {
namespace {

// What a block built from Options carries: names dropped, options whose
// entry (11 octets + UTF-8 value) exceeds 65535 octets left out, and no
// more entries than the count field can announce.
TTranspOptions Expected(const TTranspOptions& Options) {
    TTranspOptions out;
    out.SettingsFlags = Options.SettingsFlags;
    for (const TTranspOption& opt : Options.OptionsArray) {
        if (out.OptionsArray.size() == UINT16_MAX) break;
        if (11 + Utf8Length(opt.OptValue) > UINT16_MAX) continue;
        TTranspOption& kept = out.OptionsArray.emplace_back(opt);
        kept.OptName.clear();
    }
    return out;
}

}  // namespace
}  // namespace kavro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace kavro;
    using namespace kavro::fuzz;
    const std::string_view input(reinterpret_cast<const char*>(Data), Size);

    TTranspOptions first;
    ParseTranspOptions(input, first);
    if (Size < 4) Require(first == TTranspOptions{});

    const TBytes block = BuildTranspOptions(first);
    TTranspOptions second;
    ParseTranspOptions(block, second);
    Require(second == Expected(first));
    Require(BuildTranspOptions(second) == block);
    return 0;
}
