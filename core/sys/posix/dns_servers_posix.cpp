// The system's DNS servers on posix: the nameserver lines of
// /etc/resolv.conf.
#include <cstdio>
#include <string>
#include <vector>

#include "core/sys/dns_servers.h"

namespace kavro::sys {
namespace {

// A resolv.conf is a few hundred octets; a larger file is read only this far.
constexpr size_t kMaxFileSize = 64 * 1024;

}  // namespace

std::vector<std::string> SystemDnsServers() {
    std::FILE* f = std::fopen("/etc/resolv.conf", "rb");
    if (!f) return {};
    std::string text(kMaxFileSize, '\0');
    const size_t n = std::fread(text.data(), 1, text.size(), f);
    std::fclose(f);
    text.resize(n);
    // A file cut at the limit loses its partial last line.
    if (n == kMaxFileSize) text.resize(text.rfind('\n') + 1);
    return ParseResolvConf(text);
}

}  // namespace kavro::sys
