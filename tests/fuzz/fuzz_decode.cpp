// The input path of `kavro decode`: a capture given as raw octets or as
// hexadecimal text, from either side. The first octet chooses the options,
// the rest is the capture. The decoder must never crash, hang or throw on
// any input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/kavro/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1) return 0;
    static constexpr size_t kRawShown[4] = {256, 0, 1, 16};
    kavro::tools::DecodeOptions options;
    options.FromServer = (Data[0] & 0x01) != 0;
    options.Hex = (Data[0] & 0x02) != 0;
    options.Raw = (Data[0] & 0x04) != 0;
    options.ShowSecrets = (Data[0] & 0x08) != 0;
    options.MaxRawShown = kRawShown[(Data[0] >> 4) & 3];
    const std::string_view capture(reinterpret_cast<const char*>(Data) + 1, Size - 1);
    const auto text = kavro::tools::DecodeCapture(capture, options);
    (void)text;
    return 0;
}
