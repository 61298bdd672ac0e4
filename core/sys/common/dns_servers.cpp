// The nameserver lines of resolv.conf text, read alike on every platform.
#include <string>
#include <string_view>
#include <vector>

#include "core/sys/dns_servers.h"
#include "core/sys/sock_addr.h"

namespace kavro::sys {
namespace {

// The system resolver uses at most this many nameserver lines; servers
// after them are never asked by anything else on the machine either.
constexpr size_t kMaxServers = 3;

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\v' || C == '\f'; }

// The next blank-separated word of Line, removed from its front.
std::string_view NextWord(std::string_view& Line) {
    size_t i = 0;
    while (i < Line.size() && IsBlank(Line[i])) ++i;
    size_t j = i;
    while (j < Line.size() && !IsBlank(Line[j])) ++j;
    const std::string_view word = Line.substr(i, j - i);
    Line.remove_prefix(j);
    return word;
}

}  // namespace

std::vector<std::string> ParseResolvConf(const std::string& Text) {
    std::vector<std::string> servers;
    std::string_view rest = Text;
    while (!rest.empty() && servers.size() < kMaxServers) {
        const size_t eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
        // '#' and ';' start a comment, at the start of a line or after the
        // address.
        line = line.substr(0, line.find_first_of("#;"));
        if (NextWord(line) != "nameserver") continue;
        const std::string_view address = NextWord(line);
        // Only numeric addresses the query socket can use; a scoped IPv6
        // address ("fe80::1%eth0") is not one of them.
        TSockAddr parsed;
        if (TSockAddr::Parse(address, 53, parsed) && address.front() != '[') servers.emplace_back(address);
    }
    return servers;
}

}  // namespace kavro::sys
