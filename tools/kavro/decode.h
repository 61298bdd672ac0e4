// The protocol dissector behind `kavro decode`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavro::tools {

struct DecodeOptions {
    bool FromServer = false;   // direction of raw input (hex input carries its own markers)
    bool Hex = false;          // force hex input
    bool Raw = false;          // force raw input
    bool ShowSecrets = false;  // print password elements instead of masking them
    size_t MaxRawShown = 256;  // octets of a raw value printed before it is cut short
};

// Cuts a capture (raw octets or hex text, see capture.h) into packets, one
// stream per direction, and prints each packet with its header and every
// body element. Unknown families, subtypes and elements are printed raw;
// a truncated tail is reported as such. Never throws on any input.
std::string DecodeCapture(std::string_view Input, const DecodeOptions& Options);

// Prints one packet body as top-level elements for the given family and
// subtype, named from the element table (u_kavro_elements.h); `Indent`
// prefixes every line.
std::string DescribeBody(uint16_t BexType, uint16_t BexSub, std::string_view Body, const DecodeOptions& Options,
                         std::string_view Indent);

}  // namespace kavro::tools
