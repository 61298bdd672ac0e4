// The system's DNS server list: the resolv.conf parser on a fixture, and
// the system's own list read without sending anything to it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/sys/dns_servers.h"
#include "core/sys/sock_addr.h"

namespace kavro::sys {
namespace {

using TList = std::vector<std::string>;

TEST(ResolvConf, NameserverLinesInOrder) {
    const std::string text =
        "# written by a network manager\n"
        "; another comment style\n"
        "search example.test corp.test\n"
        "nameserver 192.0.2.53\n"
        "options edns0 trust-ad\n"
        "\tnameserver   2001:db8::35 # after the address\n"
        "#nameserver 192.0.2.99\n"
        "nameserver 192.0.2.1;old\r\n"
        "nameserver 192.0.2.2\n";  // a fourth server: the system resolver never asks it
    EXPECT_EQ(ParseResolvConf(text), (TList{"192.0.2.53", "2001:db8::35", "192.0.2.1"}));
}

TEST(ResolvConf, JunkIsIgnored) {
    const std::string text =
        "nameserver\n"                   // no address
        "nameserver dns.example.test\n"  // a name, not an address
        "nameserver 300.1.1.1\n"
        "nameserver 192.0.2.5:53\n"  // no ports in resolv.conf
        "nameserver [2001:db8::1]\n"
        "nameserver fe80::1%eth0\n"  // scoped: not usable by the query socket
        "nameservers 192.0.2.6\n"
        "domain nameserver\n"
        "\x01\xff nameserver 192.0.2.7\n"
        "nameserver ::1";  // the last line needs no newline
    EXPECT_EQ(ParseResolvConf(text), (TList{"::1"}));
    EXPECT_EQ(ParseResolvConf(""), TList{});
    EXPECT_EQ(ParseResolvConf(std::string(100000, '\n') + "nameserver 192.0.2.8"), (TList{"192.0.2.8"}));
}

// The system's list is only read here; nothing is sent to those servers.
TEST(SystemDnsServers, NumericAddressesOnly) {
    const TList servers = SystemDnsServers();
    for (const std::string& s : servers) {
        TSockAddr addr;
        EXPECT_TRUE(TSockAddr::Parse(s, 53, addr)) << s;
    }
    EXPECT_EQ(SystemDnsServers(), servers);  // no state kept between calls
#ifndef _WIN32
    // On posix it is the parser applied to the file.
    std::string text;
    if (std::FILE* f = std::fopen("/etc/resolv.conf", "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    EXPECT_EQ(servers, ParseResolvConf(text));
#else
    // GetNetworkParams lists IPv4 addresses only.
    for (const std::string& s : servers) EXPECT_TRUE(IsDottedIPv4(s)) << s;
#endif
}

}  // namespace
}  // namespace kavro::sys
