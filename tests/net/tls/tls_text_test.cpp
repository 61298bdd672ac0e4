// The text facts of the TLS filter that need no TLS library: trust keys,
// the chain description shown to the user, server names and cache keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/net/tls/tls_filter.h"
#include "core/net/tls/tls_text.h"

namespace kavro::net {
namespace {

// Expected keys computed with `printf '%s' NAME HEX | base64 -w0`.
TEST(TrustKey, IsBase64OfNameFollowedByHex) {
    struct Case {
        std::string Server;
        std::string Hex;
        std::string Key;
    };
    const std::vector<Case> cases = {
        // 58 octets: the last group is padded with "==".
        {"kavro.example.test", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709",
         "a2F2cm8uZXhhbXBsZS50ZXN0REEzOUEzRUU1RTZCNEIwRDMyNTVCRkVGOTU2MDE4OTBBRkQ4MDcwOQ=="},
        // 48 octets: no padding.
        {"10.0.0.1", "A9993E364706816ABA3E25717850C26C9CD0D89D",
         "MTAuMC4wLjFBOTk5M0UzNjQ3MDY4MTZBQkEzRTI1NzE3ODUwQzI2QzlDRDBEODlE"},
        // A name in the system's ANSI code page ("h\xf6st", o with diaeresis
        // in Windows-1252): its octets go in as they are.
        {"h\xf6st", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709",
         "aPZzdERBMzlBM0VFNUU2QjRCMEQzMjU1QkZFRjk1NjAxODkwQUZEODA3MDk="},
        // An empty name leaves the digest alone.
        {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", "REEzOUEzRUU1RTZCNEIwRDMyNTVCRkVGOTU2MDE4OTBBRkQ4MDcwOQ=="},
    };
    for (const auto& c : cases) EXPECT_EQ(TrustKey(c.Server, c.Hex), c.Key) << c.Server;
}

TEST(UpperHex, TwoUpperCaseDigitsPerOctet) {
    EXPECT_EQ(UpperHex(std::string("\x00\x0f\xa9\xff", 4)), "000FA9FF");
    EXPECT_EQ(UpperHex(""), "");
}

TEST(ChainInfo, OneLinePerCertificate) {
    EXPECT_EQ(FormatChainInfo({{18, "KavroSelfSigned"}}), "18#KavroSelfSigned\r\n");
    EXPECT_EQ(FormatChainInfo({{10, "leaf.example.test"}, {0, "Test CA"}}), "10#leaf.example.test\r\n0#Test CA\r\n");
    EXPECT_EQ(FormatChainInfo({{20, ""}}), "20#\r\n");
    EXPECT_EQ(FormatChainInfo({}), "");
}

// A common name comes from the server: it must not be able to add lines of
// its own (a forged "0#Trusted Root") or grow the text without bound.
TEST(ChainInfo, HostileNamesStayOnTheirLine) {
    struct Case {
        const char* What;
        std::string Name;
        std::string Line;
    };
    const std::string long_ascii(300, 'a');
    // 129 two-octet sequences (258 octets) are cut after 128 of them; one
    // octet more in front makes the 128th cross the limit of 256 octets: it
    // is dropped whole rather than split.
    std::string utf8;
    for (int i = 0; i < 129; ++i) utf8 += "\xc3\xa9";
    const std::vector<Case> cases = {
        {"CR LF", "evil\r\n0#Trusted Root", "18#evil??0#Trusted Root\r\n"},
        {"NUL and tab", std::string("a\0b\tc", 5), "18#a?b?c\r\n"},
        {"DEL",
         "a\x7f"
         "b",
         "18#a?b\r\n"},
        {"UTF-8 kept", "h\xc3\xb6st", "18#h\xc3\xb6st\r\n"},
        {"long ASCII", long_ascii, "18#" + long_ascii.substr(0, 256) + "\r\n"},
        {"long UTF-8", utf8, "18#" + utf8.substr(0, 256) + "\r\n"},
        {"long UTF-8 split", "a" + utf8, "18#a" + utf8.substr(0, 254) + "\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatChainInfo({{18, c.Name}}), c.Line) << c.What;
}

TEST(ChainInfo, AtMostSixteenCertificates) {
    const std::vector<TTlsChainEntry> chain(40, TTlsChainEntry{2, "x"});
    std::string expected;
    for (int i = 0; i < 16; ++i) expected += "2#x\r\n";
    EXPECT_EQ(FormatChainInfo(chain), expected);
}

TEST(ServerName, TrailingDotAndCacheKey) {
    EXPECT_EQ(TrimServerName("example.test."), "example.test");
    EXPECT_EQ(TrimServerName("example.test"), "example.test");
    EXPECT_EQ(TrimServerName("."), ".");
    EXPECT_EQ(TrimServerName(""), "");
    // The cache key ignores case and the trailing dot but not the port.
    EXPECT_EQ(TlsSessionKey("Example.TEST.", 443), "example.test:443");
    EXPECT_EQ(TlsSessionKey("127.0.0.1", 7023), "127.0.0.1:7023");
    EXPECT_NE(TlsSessionKey("example.test", 443), TlsSessionKey("example.test", 444));
}

}  // namespace
}  // namespace kavro::net
