// Small helpers shared by the proxy handshakes: numeric address parsing,
// bounded gathering of reply octets, and safe quoting of proxy text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/net/proxy/proxy_handshake.h"

namespace kavro::net::detail {

// A dotted-quad IPv4 address ("192.0.2.1": four decimal parts of at most
// three digits, each at most 255) into four octets in network order.
bool ParseIPv4(std::string_view Text, std::array<uint8_t, 4>& Out);

// A textual IPv6 address (RFC 4291 forms, "::" compression, an embedded
// dotted IPv4 tail; optionally in brackets) into sixteen octets. Zone
// suffixes ("%eth0") are refused.
bool ParseIPv6(std::string_view Text, std::array<uint8_t, 16>& Out);

// Moves octets from the front of In to Buf until Buf holds Need octets.
// Returns true once it does. Buf never grows beyond Need.
bool Gather(std::string& Buf, std::string_view& In, size_t Need);

// Text received from a proxy made safe to show: printable ASCII is kept,
// any other octet becomes '?', and the result is cut to MaxLen characters
// (with "..." appended when cut).
std::string Printable(std::string_view Text, size_t MaxLen = 120);

// A failed step with Code and Text.
TProxyStep Fail(int Code, std::string Text);

}  // namespace kavro::net::detail
