// A socket address (IPv4 or IPv6) and numeric parsing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavro::sys {

struct TSockAddr {
    // Large enough for sockaddr_in6 on every platform.
    alignas(8) unsigned char Storage[32] = {};
    uint32_t Len = 0;  // 0: no address

    bool IsV4() const;
    bool IsV6() const;
    uint16_t Port() const;
    void SetPort(uint16_t Port);
    // "1.2.3.4:7023" or "[::1]:7023".
    std::string ToString() const;
    // Address text without the port.
    std::string HostText() const;

    // Numeric IPv4 (dotted quad) or IPv6 text; false for anything else
    // (names are resolved by TResolver).
    static bool Parse(std::string_view Host, uint16_t Port, TSockAddr& Out);
};

// True if Text is a dotted IPv4 address ("10.0.0.1").
bool IsDottedIPv4(std::string_view Text);

}  // namespace kavro::sys
