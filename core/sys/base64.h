// Base64 with the standard alphabet of RFC 4648.
//
// One implementation serves every platform, so that encoded passwords and
// the decoding of odd input are identical on all of them.
#pragma once

#include <string>
#include <string_view>

namespace kavro::sys {

// Encodes with "=" padding of the last group and no line breaks.
std::string Base64Encode(std::string_view Data);

// Decodes, skipping CR and LF anywhere. Decoding stops at the first "=" or
// at the first character outside the alphabet; what was decoded before it
// is returned. A final group of 2 or 3 characters yields 1 or 2 octets; a
// lone final character yields nothing.
std::string Base64Decode(std::string_view Text);

}  // namespace kavro::sys
