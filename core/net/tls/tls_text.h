// Text helpers of the TLS filter that need no TLS library: they build the
// facts of TTlsPeerInfo from plain values, so that both builds share them
// and tests can feed them hostile input directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::net {

// At most this many certificates of a chain are described.
inline constexpr size_t kTlsMaxChainInfo = 16;
// A common name is cut to at most this many octets (at a UTF-8 boundary).
inline constexpr size_t kTlsMaxCommonName = 256;

// Upper-case hexadecimal text of Octets, two characters per octet.
std::string UpperHex(std::string_view Octets);

// One certificate of a chain: its first verification result and the
// subject's common name as UTF-8 (any octets).
struct TTlsChainEntry {
    long Result = 0;
    std::string CommonName;
};

// "<Result>#<CommonName>\r\n" for each of the first kTlsMaxChainInfo
// entries. Octets below 0x20 and 0x7F in a name become "?" so that a name
// can never start a line of its own; names are cut to kTlsMaxCommonName
// octets without splitting a UTF-8 sequence.
std::string FormatChainInfo(const std::vector<TTlsChainEntry>& Chain);

// The server name as the handshake and the host check use it: one trailing
// dot removed ("example.test." names the same host as "example.test").
std::string_view TrimServerName(std::string_view ServerName);

// The key under which a context caches the session of a server: the name
// in ASCII lower case, ":" and the port.
std::string TlsSessionKey(std::string_view ServerName, uint16_t Port);

}  // namespace kavro::net
