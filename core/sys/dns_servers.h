// The system's DNS servers.
#pragma once

#include <string>
#include <vector>

namespace kavro::sys {

// Addresses of the configured DNS servers, in order: the "nameserver"
// lines of /etc/resolv.conf on posix, GetNetworkParams (iphlpapi.dll,
// loaded at run time) on win32. Empty on any failure.
std::vector<std::string> SystemDnsServers();

// The nameserver addresses of resolv.conf text (for tests of the parser).
std::vector<std::string> ParseResolvConf(const std::string& Text);

}  // namespace kavro::sys
