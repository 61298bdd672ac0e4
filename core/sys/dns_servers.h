// The system's DNS servers.
#pragma once

#include <string>
#include <vector>

namespace kavro::sys {

// Addresses of the configured DNS servers, in order, as numeric text
// ("192.0.2.53", "2001:db8::35") without a port. posix: the nameserver
// lines of /etc/resolv.conf (see ParseResolvConf). win32: GetNetworkParams
// of iphlpapi.dll, loaded at run time and unloaded afterwards: the first
// server of the fixed information, then each further one of its list
// (IPv4 only). Empty on any failure. Only reads configuration; sends
// nothing.
std::vector<std::string> SystemDnsServers();

// The nameserver addresses of resolv.conf text, in order: lines
// "nameserver ADDRESS" with a numeric IPv4 or IPv6 address; '#' and ';'
// start comments; other lines and unusable addresses (names, scoped IPv6
// addresses, ports) are skipped. At most the first three, as the system
// resolver uses no more.
std::vector<std::string> ParseResolvConf(const std::string& Text);

}  // namespace kavro::sys
