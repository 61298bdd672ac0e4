// Message digests of the platform: libcrypto on posix; on Windows the
// system's own cryptography (CNG), so that logging in never needs the TLS
// libraries.
#pragma once

#include <string>
#include <string_view>

namespace kavro::sys {

// The 16-octet MD5 digest (RFC 1321) of Data, as raw octets.
std::string Md5(std::string_view Data);
// The 20-octet SHA-1 digest (FIPS 180-4) of Data, as raw octets.
std::string Sha1(std::string_view Data);

}  // namespace kavro::sys
