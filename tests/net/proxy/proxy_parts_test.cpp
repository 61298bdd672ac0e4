// The pieces the handshakes are built from: numeric addresses, challenge
// parsing, Digest computation, error texts.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/net/proxy/http_auth.h"
#include "core/net/proxy/http_reply.h"
#include "core/net/proxy/proxy_util.h"
#include "tests/test_util.h"

namespace kavro::test {
namespace {

using namespace kavro::net;

// ParseIPv4 accepts only four dot-separated decimal fields. Each is refused above 255 or with four
// or more digits, even when the value would fit. A leading zero is still read as decimal, so "010"
// gives 0a. Any trailing dot, space, sign, letter or empty field makes the whole text fail.
TEST(ProxyAddress, IPv4) {
    struct TCase {
        const char* Text;
        const char* Hex;  // empty: refused
    };
    const TCase cases[] = {
        {"0.0.0.0", "00000000"},
        {"192.0.2.255", "c00002ff"},
        {"010.1.1.1", "0a010101"},
        {"256.1.1.1", ""},
        {"1.2.3", ""},
        {"1.2.3.4.", ""},
        {"1.2.3.4 ", ""},
        {"1..3.4", ""},
        {"0001.1.1.1", ""},
        {"", ""},
        {"a.b.c.d", ""},
        {"1.2.3.-4", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        std::array<uint8_t, 4> out{};
        const bool ok = detail::ParseIPv4(c.Text, out);
        // `*c.Hex != 0` turns the expected hex into the verdict: an empty string means the parser
        // must return false, and then out is not compared at all.
        EXPECT_EQ(ok, *c.Hex != 0);
        if (ok) {
            EXPECT_EQ(ToHex(std::string(out.begin(), out.end())), c.Hex);
        }
    }
}

// ParseIPv6 accepts brackets around the whole text, hex digits in either case, one "::" anywhere,
// and a dotted IPv4 tail filling the last four octets. It refuses nine groups, seven without "::",
// two "::", a five-digit group, a zone suffix, an unmatched bracket, and a plain IPv4 text.
TEST(ProxyAddress, IPv6) {
    struct TCase {
        const char* Text;
        const char* Hex;  // empty: refused
    };
    const TCase cases[] = {
        {"::", "00000000000000000000000000000000"},
        {"::1", "00000000000000000000000000000001"},
        {"[::1]", "00000000000000000000000000000001"},
        {"1::", "00010000000000000000000000000000"},
        {"2001:db8::7", "20010db8000000000000000000000007"},
        {"2001:DB8:0:0:1:0:0:1", "20010db8000000000001000000000001"},
        {"1:2:3:4:5:6:7::", "00010002000300040005000600070000"},
        {"::ffff:192.0.2.1", "00000000000000000000ffffc0000201"},
        {"1:2:3:4:5:6:192.0.2.1", "000100020003000400050006c0000201"},
        {"1:2:3:4:5:6:7:8:9", ""},
        {"1:2:3:4:5:6:7", ""},
        {"1::2::3", ""},
        {":::", ""},
        {":1::", ""},
        {"1:", ""},
        {"12345::", ""},
        {"fe80::1%eth0", ""},
        {"::1.2.3.4:5", ""},
        {"[::1", ""},
        {"g::", ""},
        {"", ""},
        {"10.0.0.1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        std::array<uint8_t, 16> out{};
        const bool ok = detail::ParseIPv6(c.Text, out);
        EXPECT_EQ(ok, *c.Hex != 0);
        if (ok) {
            EXPECT_EQ(ToHex(std::string(out.begin(), out.end())), c.Hex);
        }
    }
}

// Scheme names come back lowercased. A quoted value keeps its commas and loses the backslashes
// before escaped quotes. An unquoted value keeps '/' and '='. A comma followed by a new scheme
// rather than another name=value pair starts the next challenge.
TEST(ProxyChallenges, ParsesSeveralPerFieldAndQuotedValues) {
    std::vector<TAuthChallenge> out;
    ASSERT_TRUE(ParseChallenges(
        "Digest realm=\"a, \\\"b\\\"\", nonce=abc/def==,qop=\"auth,auth-int\" , Basic realm=r, NTLM", out));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].Scheme, "digest");
    ASSERT_NE(out[0].Param("realm"), nullptr);
    EXPECT_EQ(*out[0].Param("realm"), "a, \"b\"");
    EXPECT_EQ(*out[0].Param("nonce"), "abc/def==");
    EXPECT_EQ(*out[0].Param("qop"), "auth,auth-int");
    EXPECT_EQ(out[1].Scheme, "basic");
    EXPECT_EQ(*out[1].Param("realm"), "r");
    EXPECT_EQ(out[2].Scheme, "ntlm");
    // A scheme with no parameters still yields a challenge, with an empty Params list.
    EXPECT_TRUE(out[2].Params.empty());

    // A later field appends to the same list.
    ASSERT_TRUE(ParseChallenges("BASIC Realm=\"x\"", out));
    // out is not cleared, so the second field's challenge lands at index 3. Looking up "realm"
    // finds the parameter written "Realm".
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(*out[3].Param("realm"), "x");

    // Each of these fails the whole parse: a parameter with no scheme, an unclosed quote, a second
    // token after a value, a backslash ending a quoted value, and a quoted scheme name.
    for (const char* bad : {"realm=x", "Basic realm=\"x", "Basic realm=x y", "Digest nonce=\"a\\", "\"Basic\""}) {
        SCOPED_TRACE(bad);
        std::vector<TAuthChallenge> ignored;
        EXPECT_FALSE(ParseChallenges(bad, ignored));
    }
}

TEST(ProxyDigest, Rfc2617Example) {
    // RFC 2617, section 3.5: user "Mufasa", password "Circle Of Life".
    TDigestChallenge challenge;
    challenge.Realm = "testrealm@host.com";
    challenge.Nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    challenge.QopAuth = true;
    // Qop auth with client nonce "0a4f113b", nonce count 1, method GET and the given URI. The
    // expected result is the lowercase 32-digit MD5 response.
    EXPECT_EQ(DigestResponse(challenge, "Mufasa", "Circle Of Life", "GET", "/dir/index.html", "0a4f113b", 1),
              "6629fae49393a05397450978507c4ef1");
}

TEST(ProxyDigest, WhichChallengesCanBeAnswered) {
    struct TCase {
        const char* Field;
        bool Usable;
    };
    // Only MD5 and MD5-sess, in any case and quoted or not, are usable, with qop absent or "auth".
    // A SHA-256 algorithm, a qop offering only auth-int, a missing nonce or a nonce holding a CR
    // makes the challenge unusable.
    const TCase cases[] = {
        {"Digest realm=\"r\", nonce=\"n\"", true},
        {"Digest realm=\"r\", nonce=\"n\", algorithm=md5, qop=\"auth\"", true},
        {"Digest realm=\"r\", nonce=\"n\", algorithm=\"MD5-sess\"", true},
        {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", false},
        {"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", false},
        {"Digest realm=\"r\"", false},                  // no nonce
        {"Digest realm=\"r\", nonce=\"a\rb\"", false},  // cannot be echoed safely
        {"Basic realm=\"r\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Field);
        std::vector<TAuthChallenge> challenges;
        ASSERT_TRUE(ParseChallenges(c.Field, challenges));
        TDigestChallenge digest;
        // at(0) throws instead of reading past the end if the parse produced no challenge.
        EXPECT_EQ(ReadDigestChallenge(challenges.at(0), digest), c.Usable);
    }
}

TEST(ProxyErrors, EveryCodeHasItsOwnText) {
    std::vector<std::string> seen;
    // The loop treats the codes from PROXY_ERR_PROTOCOL to PROXY_ERR_TOO_LONG as one contiguous
    // range. Each text must differ from every earlier one and from the text for 0.
    for (int code = PROXY_ERR_PROTOCOL; code <= PROXY_ERR_TOO_LONG; ++code) {
        const std::string text(ProxyErrorText(code));
        EXPECT_NE(text, ProxyErrorText(0)) << code;
        for (const auto& other : seen) EXPECT_NE(text, other);
        seen.push_back(text);
    }
    // This wording is also the tail of the SOCKS5 refusal text for reply code 2.
    EXPECT_EQ(ProxyErrorText(PROXY_ERR_NOT_ALLOWED), "connection not allowed by ruleset");
}

}  // namespace
}  // namespace kavro::test
