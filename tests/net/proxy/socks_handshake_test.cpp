// SOCKS4, SOCKS4A and SOCKS5 handshakes against scripted proxy replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/net/proxy/proxy_handshake.h"
#include "tests/net/proxy/proxy_steps.h"
#include "tests/test_util.h"

namespace kavro::test {
namespace {

using net::TProxyKind;

// Nine octets long, so the PLEN octet of the user/password request is 09. Failure texts are also
// checked never to contain it.
constexpr char kPass[] = "pa55-w0rd";

// The factory captures copies of its arguments, so ExpectSplitInvariant can build as many
// identical fresh handshakes as it needs. Empty User and Pass mean no credentials.
THandshakeFactory Maker(TProxyKind Kind, std::string Host, uint16_t Port, std::string User = "",
                        std::string Pass = "") {
    return [=] { return TProxyHandshake::Create(Kind, Host, Port, User, Pass); };
}

// ---- SOCKS4 / SOCKS4A ---------------------------------------------------------

TEST(Socks4, RequestAndGrantedReplyKeepTunnelOctets) {
    const auto make = Maker(TProxyKind::Socks4, "192.0.2.10", 7023, "alice");
    // On a fresh handshake, Start returns the whole CONNECT request at once and stays Continue
    // while it waits for the eight-octet reply.
    const TProxyStep start = make()->Start();
    EXPECT_EQ(start.State, TProxyStep::Continue);
    // 7023 is 0x1b6f in network order. The user id goes out raw, ended by a single NUL.
    EXPECT_EQ(ToHex(start.Send), ToHex(Hex("04 01"          // VN 4, CD 1 = CONNECT
                                           "1b6f"           // DSTPORT 7023
                                           "c000020a"       // DSTIP 192.0.2.10
                                           "616c696365 00"  // USERID "alice", NUL
                                           )));
    // The seven octets after the eight-octet reply arrive in the same read. They must come back as
    // Tunnel, not be dropped or parsed.
    const std::string reply = Hex("00 5a"      // VN 0, CD 90 = granted
                                  "0000"       // DSTPORT (ignored)
                                  "00000000")  // DSTIP (ignored)
                              + "\x01tunnel";
    // Every split must give the same outcome. A granted reply sends nothing further.
    const TOutcome out = ExpectSplitInvariant(make, {}, reply);
    EXPECT_EQ(out.State, TProxyStep::Done);
    EXPECT_EQ(out.Tunnel, "\x01tunnel");
    EXPECT_EQ(out.Send, "");
}

TEST(Socks4, SocksFourAPutsTheHostNameAfterTheUserId) {
    // A target that is not a dotted IPv4 address makes SOCKS4A send the name; 443 is 0x01bb.
    const auto make = Maker(TProxyKind::Socks4A, "chat.example.test", 443, "bob");
    EXPECT_EQ(ToHex(make()->Start().Send), ToHex(Hex("04 01 01bb"    // VN, CONNECT, DSTPORT 443
                                                     "00000001"      // DSTIP 0.0.0.1: a name follows
                                                     "626f62 00") +  // USERID "bob", NUL
                                                 "chat.example.test" +
                                                 std::string(1, '\0')));
    // A numeric target goes in the plain SOCKS4 form, without a user id here.
    EXPECT_EQ(ToHex(Maker(TProxyKind::Socks4A, "10.1.2.3", 80)()->Start().Send),
              "04010050"
              "0a010203"
              "00");

    // The SOCKS4A reply has the SOCKS4 eight-octet form. Its port and address, here non-zero, are
    // ignored, and the trailing "x" is tunnel.
    const TOutcome out = ExpectSplitInvariant(make, {}, Hex("00 5a 01bb 7f000001") + "x");
    EXPECT_EQ(out.State, TProxyStep::Done);
    EXPECT_EQ(out.Tunnel, "x");
}

TEST(Socks4, RefusalsAndMalformedReplies) {
    struct TCase {
        const char* Reply;  // hex
        int Code;
        const char* Text;
    };
    // Statuses 91 to 93 map to their own codes and texts. Any other status is a protocol error
    // quoting the number in decimal. A first octet other than 0 fails on the two-octet "05 ff"
    // without waiting for eight octets, and version 5 adds the SOCKS5-only hint.
    const TCase cases[] = {
        {"00 5b 0000 00000000", net::PROXY_ERR_GENERAL,
         "SOCKS4 proxy refused the connection: request rejected or failed"},
        {"00 5c 0000 00000000", net::PROXY_ERR_AUTH_FAILED,
         "SOCKS4 proxy refused the connection: it cannot reach the identd service of this client"},
        {"00 5d 0000 00000000", net::PROXY_ERR_AUTH_FAILED,
         "SOCKS4 proxy refused the connection: identd does not confirm the user id"},
        {"00 00 0000 00000000", net::PROXY_ERR_PROTOCOL, "malformed reply from the SOCKS4 proxy (status 0)"},
        // A SOCKS5-only proxy answers a SOCKS4 request with "no acceptable method".
        {"05 ff", net::PROXY_ERR_PROTOCOL,
         "malformed reply from the SOCKS4 proxy (version 5: it may speak SOCKS5 only)"},
        {"04 5a 0000 00000000", net::PROXY_ERR_PROTOCOL, "malformed reply from the SOCKS4 proxy (version 4)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Reply);
        // The failure code and text must not depend on how the reply is cut across reads.
        const TOutcome out = ExpectSplitInvariant(Maker(TProxyKind::Socks4, "192.0.2.1", 80, "u"), {}, Hex(c.Reply));
        EXPECT_EQ(out.State, TProxyStep::Failed);
        EXPECT_EQ(out.ErrCode, c.Code);
        EXPECT_EQ(out.ErrText, c.Text);
    }
}

TEST(Socks4, SettingsThatCannotBeSent) {
    struct TCase {
        TProxyKind Kind;
        std::string Host;
        uint16_t Port;
        std::string User;
    };
    // Start refuses each of these with PROXY_ERR_BAD_SETTINGS. The cases are a name in SOCKS4,
    // IPv6 in either kind, an empty host, port 0, a NUL inside the user id, a 256-octet user id or
    // name, and an IPv4 field above 255.
    const TCase cases[] = {
        {TProxyKind::Socks4, "chat.example.test", 80, ""},  // SOCKS4 has no host names
        {TProxyKind::Socks4, "::1", 80, ""},
        {TProxyKind::Socks4A, "::1", 80, ""},  // nor IPv6
        {TProxyKind::Socks4A, "", 80, ""},
        {TProxyKind::Socks4A, "x", 0, ""},                             // no port 0
        {TProxyKind::Socks4, "10.0.0.1", 80, std::string("a\0b", 3)},  // the user id ends at NUL
        {TProxyKind::Socks4, "10.0.0.1", 80, std::string(256, 'u')},
        {TProxyKind::Socks4A, std::string(256, 'h'), 80, ""},
        {TProxyKind::Socks4, "256.0.0.1", 80, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Host.substr(0, 20));
        auto h = TProxyHandshake::Create(c.Kind, c.Host, c.Port, c.User, "");
        const TProxyStep step = h->Start();
        EXPECT_EQ(step.State, TProxyStep::Failed);
        EXPECT_EQ(step.ErrCode, net::PROXY_ERR_BAD_SETTINGS);
        // Failing before any octet is produced means the proxy never sees a partial request.
        EXPECT_TRUE(step.Send.empty());
    }
}

// ---- SOCKS5 ------------------------------------------------------------------

TEST(Socks5, NoAuthenticationToAHostName) {
    const auto make = Maker(TProxyKind::Socks5, "chat.example.test", 7023);
    EXPECT_EQ(ToHex(make()->Start().Send), "050100");  // VER 5, NMETHODS 1, METHOD 0 = no authentication

    // Method 0 leads straight to the CONNECT request, with no authentication exchange in between.
    const TOutcome method = ExpectSplitInvariant(make, {}, Hex("05 00"));  // VER 5, METHOD 0
    EXPECT_EQ(method.State, TProxyStep::Continue);
    EXPECT_EQ(ToHex(method.Send), ToHex(Hex("05 01 00"  // VER, CMD CONNECT, RSV
                                            "03 11") +  // ATYP domain, length 17
                                        "chat.example.test" +
                                        Hex("1b6f")));  // the name, port 7023

    // Replies with each address type, then tunnel octets that must pass exactly.
    const std::string replies[] = {
        Hex("05 00 00 01 7f000001 d431"),                          // IPv4 127.0.0.1:54321
        Hex("05 00 00 04 20010db8000000000000000000000001 0050"),  // IPv6 2001:db8::1:80
        Hex("05 00 00 03 09") + "proxy.lan" + Hex("1f90"),         // a name, 9 octets, port 8080
        Hex("05 00 00 03 00 0000"),                                // an empty name
    };
    for (const auto& reply : replies) {
        SCOPED_TRACE(ToHex(reply));
        // Before replays the method reply, so each handshake is waiting for the CONNECT reply. The
        // bound address is skipped by its type's length: 4, 16, or a length octet plus name, then
        // two port octets. What follows, even after an empty name, must be tunnel.
        const TOutcome out = ExpectSplitInvariant(make, {Hex("05 00")}, reply + Hex("0501") + "hello");
        EXPECT_EQ(out.State, TProxyStep::Done);
        EXPECT_EQ(ToHex(out.Tunnel), ToHex(Hex("0501") + "hello"));
    }
}

TEST(Socks5, UserAndPasswordToAnIPv6Target) {
    // The brackets are stripped, and ATYP 4 carries the 16 address octets.
    const auto make = Maker(TProxyKind::Socks5, "[2001:db8::7]", 443, "alice", kPass);
    EXPECT_EQ(ToHex(make()->Start().Send), "05020002");  // VER, NMETHODS 2: none, user/password

    // Choosing method 2 makes the handshake send version 1, then the user and the password, each
    // after its one-octet length (5 and 9).
    const TOutcome method = ExpectSplitInvariant(make, {}, Hex("05 02"));  // user/password chosen
    EXPECT_EQ(ToHex(method.Send), ToHex(Hex("01 05") + "alice" +           // VER 1, ULEN, UNAME
                                        Hex("09") + kPass));               // PLEN, PASSWD

    // Before replays the method choice, so "01 00" is read as the authentication status. Status 0
    // triggers the CONNECT request.
    const TOutcome auth = ExpectSplitInvariant(make, {Hex("05 02")}, Hex("01 00"));  // VER 1, success
    EXPECT_EQ(ToHex(auth.Send),
              "05010004"  // CONNECT, ATYP IPv6
              "20010db8000000000000000000000007"
              "01bb");  // address, port 443

    // A reply whose bound address is all zeros still completes the handshake, with no tunnel
    // octets.
    const TOutcome done = ExpectSplitInvariant(make, {Hex("05 02"), Hex("01 00")}, Hex("05 00 00 01 00000000 0000"));
    EXPECT_EQ(done.State, TProxyStep::Done);
    EXPECT_EQ(done.Tunnel, "");

    // The proxy may also pick "no authentication" although credentials are set.
    const TOutcome none = ExpectSplitInvariant(make, {}, Hex("05 00"));
    // Only the request header is compared. The handshake skips authentication and goes to CONNECT
    // as soon as method 0 is chosen.
    EXPECT_EQ(ToHex(none.Send).substr(0, 8), "05010004");
}

TEST(Socks5, NumericIPv4Target) {
    const auto make = Maker(TProxyKind::Socks5, "127.0.0.1", 7023);
    const TOutcome method = ExpectSplitInvariant(make, {}, Hex("05 00"));
    EXPECT_EQ(ToHex(method.Send),
              "05010001"
              "7f000001"
              "1b6f");
}

TEST(Socks5, RefusalsAndMalformedReplies) {
    struct TCase {
        const char* Name;
        bool Auth;                        // credentials set
        std::vector<std::string> Before;  // earlier replies (hex)
        const char* Reply;                // hex
        int Code;
        const char* Text;
    };
    // toConnect is the method reply for no authentication. Replayed as Before, it makes each
    // case's Reply be read as the CONNECT reply.
    const std::string toConnect = "05 00";
    // Method 0xff maps to AUTH_REQUIRED without credentials and to NO_METHOD with them. Picking a
    // method that was not offered is a protocol error. Replies of only "05 0x" fail as soon as the
    // reply code is known. Unknown code 9 becomes a general failure naming the number.
    const TCase cases[] = {
        {"no method, none set",
         false,
         {},
         "05 ff",
         net::PROXY_ERR_AUTH_REQUIRED,
         "SOCKS5 proxy requires authentication, and no user name and password are set"},
        {"no method, credentials set",
         true,
         {},
         "05 ff",
         net::PROXY_ERR_NO_METHOD,
         "SOCKS5 proxy accepts none of the offered authentication methods"},
        {"user/password not offered",
         false,
         {},
         "05 02",
         net::PROXY_ERR_PROTOCOL,
         "malformed reply from the SOCKS5 proxy (method 2 was not offered)"},
        {"GSSAPI never offered",
         true,
         {},
         "05 01",
         net::PROXY_ERR_PROTOCOL,
         "malformed reply from the SOCKS5 proxy (method 1 was not offered)"},
        {"SOCKS4 reply",
         false,
         {},
         "00 5b",
         net::PROXY_ERR_PROTOCOL,
         "malformed reply from the SOCKS5 proxy (version 0)"},
        {"wrong password",
         true,
         {"05 02"},
         "01 01",
         net::PROXY_ERR_AUTH_FAILED,
         "SOCKS5 proxy rejected the user name or password (status 1)"},
        {"auth version",
         true,
         {"05 02"},
         "05 00",
         net::PROXY_ERR_PROTOCOL,
         "malformed reply from the SOCKS5 proxy (authentication version 5)"},
        {"rep 1",
         false,
         {toConnect},
         "05 01 00 01 00000000 0000",
         net::PROXY_ERR_GENERAL,
         "SOCKS5 proxy refused the connection: general failure of the proxy"},
        {"rep 2",
         false,
         {toConnect},
         "05 02 00 01 00000000 0000",
         net::PROXY_ERR_NOT_ALLOWED,
         "SOCKS5 proxy refused the connection: connection not allowed by ruleset"},
        {"rep 3",
         false,
         {toConnect},
         "05 03",
         net::PROXY_ERR_NET_UNREACHABLE,
         "SOCKS5 proxy refused the connection: network unreachable"},
        {"rep 4",
         false,
         {toConnect},
         "05 04",
         net::PROXY_ERR_HOST_UNREACHABLE,
         "SOCKS5 proxy refused the connection: host unreachable"},
        {"rep 5",
         false,
         {toConnect},
         "05 05 00 01 00000000 0000",
         net::PROXY_ERR_CONN_REFUSED,
         "SOCKS5 proxy refused the connection: connection refused"},
        {"rep 6",
         false,
         {toConnect},
         "05 06",
         net::PROXY_ERR_TTL_EXPIRED,
         "SOCKS5 proxy refused the connection: TTL expired"},
        {"rep 7",
         false,
         {toConnect},
         "05 07",
         net::PROXY_ERR_CMD_UNSUPPORTED,
         "SOCKS5 proxy refused the connection: command not supported"},
        {"rep 8",
         false,
         {toConnect},
         "05 08",
         net::PROXY_ERR_ADDR_UNSUPPORTED,
         "SOCKS5 proxy refused the connection: address type not supported"},
        {"rep 9",
         false,
         {toConnect},
         "05 09",
         net::PROXY_ERR_GENERAL,
         "SOCKS5 proxy refused the connection: unassigned reply code 9"},
        {"reply version",
         false,
         {toConnect},
         "04 00 00 01 00000000 0000",
         net::PROXY_ERR_PROTOCOL,
         "malformed reply from the SOCKS5 proxy (version 4)"},
        {"reserved octet",
         false,
         {toConnect},
         "05 00 01 01 00000000 0000",
         net::PROXY_ERR_PROTOCOL,
         "malformed reply from the SOCKS5 proxy (reserved octet 1)"},
        {"address type",
         false,
         {toConnect},
         "05 00 00 02 00000000 0000",
         net::PROXY_ERR_PROTOCOL,
         "malformed reply from the SOCKS5 proxy (address type 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> before;
        for (const auto& b : c.Before) before.push_back(Hex(b));
        // Credentials change both what is offered and how 0xff is read, so each case picks its
        // factory by Auth.
        const auto make = c.Auth ? Maker(TProxyKind::Socks5, "chat.example.test", 7023, "alice", kPass)
                                 : Maker(TProxyKind::Socks5, "chat.example.test", 7023);
        const TOutcome out = ExpectSplitInvariant(make, before, Hex(c.Reply));
        EXPECT_EQ(out.State, TProxyStep::Failed);
        EXPECT_EQ(out.ErrCode, c.Code);
        EXPECT_EQ(out.ErrText, c.Text);
        // No failure text may reveal the password.
        EXPECT_EQ(out.ErrText.find(kPass), std::string::npos);
    }
}

TEST(Socks5, NoAnswerBeforeTheRequest) {
    // Octets after a reply, in the same read, answer a request not sent yet.
    // (Split after the reply they would be a proper exchange: checked whole.)
    const auto plain = Maker(TProxyKind::Socks5, "name.test", 80);
    const auto auth = Maker(TProxyKind::Socks5, "name.test", 80, "alice", kPass);
    // The trailing 05 arrives before the CONNECT request was even produced, so it cannot be its
    // reply.
    const TOutcome afterMethod = FeedWhole(*Started(plain), Hex("05 00 05"));
    auto h = Started(auth);
    h->Feed(Hex("05 02"));
    // After choosing method 2, the status and two extra octets come in one read. The extra octets
    // precede the CONNECT request sent in response to that status.
    const TOutcome afterAuth = FeedWhole(*h, Hex("01 00 05 00"));
    // Both cases must fail with the same text.
    for (const auto& out : {afterMethod, afterAuth}) {
        EXPECT_EQ(out.State, TProxyStep::Failed);
        EXPECT_EQ(out.ErrText, "malformed reply from the SOCKS5 proxy (data before the next request)");
    }
}

TEST(Socks5, SettingsThatCannotBeSent) {
    const std::string longName(256, 'n');
    const std::string longSecret(256, 's');
    // Each setting is refused: a name over 255 octets, an empty host, port 0, and a user or
    // password longer than its one-octet length field allows.
    const THandshakeFactory cases[] = {
        Maker(TProxyKind::Socks5, longName, 80),
        Maker(TProxyKind::Socks5, "", 80),
        Maker(TProxyKind::Socks5, "host", 0),
        Maker(TProxyKind::Socks5, "host", 80, longSecret, "p"),
        Maker(TProxyKind::Socks5, "host", 80, "u", longSecret),
    };
    for (const auto& make : cases) {
        const TProxyStep step = make()->Start();
        EXPECT_EQ(step.State, TProxyStep::Failed);
        EXPECT_EQ(step.ErrCode, net::PROXY_ERR_BAD_SETTINGS);
        // Even the oversized secret must not be echoed in the failure text.
        EXPECT_EQ(step.ErrText.find(longSecret), std::string::npos);
    }
    // 255 octets is the longest name a domain address can carry.
    const TProxyStep ok = Maker(TProxyKind::Socks5, std::string(255, 'n'), 80)()->Start();
    // Continue shows that the 255-octet limit is inclusive.
    EXPECT_EQ(ok.State, TProxyStep::Continue);
}

// A proxy that closes the connection mid-reply, and what comes after the end.
TEST(SocksAll, ClosedMidReplyAndAfterTheEnd) {
    struct TCase {
        TProxyKind Kind;
        const char* Host;
        std::vector<std::string> Before;
        const char* Partial;
    };
    // Each Partial stops short of a complete reply. SOCKS4 gets three of eight octets and SOCKS4A
    // an empty feed. SOCKS5 gets only the version of the method reply, or a CONNECT reply
    // promising an 8-octet name of which two arrived.
    const TCase cases[] = {
        {TProxyKind::Socks4, "10.0.0.1", {}, "00 5a 00"},
        {TProxyKind::Socks4A, "name.test", {}, ""},
        {TProxyKind::Socks5, "name.test", {}, "05"},
        {TProxyKind::Socks5, "name.test", {Hex("05 00")}, "05 00 00 03 08 6162"},
    };
    for (const auto& c : cases) {
        auto h = TProxyHandshake::Create(c.Kind, c.Host, 80, "", "");
        h->Start();
        for (const auto& b : c.Before) h->Feed(b);
        // Incomplete input, even an empty feed, only waits for more.
        EXPECT_EQ(h->Feed(Hex(c.Partial)).State, TProxyStep::Continue);
        // A close before the reply is complete fails with PROXY_ERR_CLOSED.
        const TProxyStep closed = h->Closed();
        EXPECT_EQ(closed.State, TProxyStep::Failed);
        EXPECT_EQ(closed.ErrCode, net::PROXY_ERR_CLOSED);
        // The failure sticks.
        EXPECT_EQ(h->Feed(Hex("00")).ErrCode, net::PROXY_ERR_CLOSED);
    }
    // After Done every octet belongs to the tunnel.
    auto h = TProxyHandshake::Create(TProxyKind::Socks4, "10.0.0.1", 80, "", "");
    h->Start();
    // The reply is exactly eight octets, so nothing is left over as tunnel here.
    EXPECT_EQ(h->Feed(Hex("00 5a 0000 00000000")).State, TProxyStep::Done);
    // Once Done, each later Feed returns Done and hands all of its octets back as Tunnel.
    const TProxyStep more = h->Feed("later");
    EXPECT_EQ(more.State, TProxyStep::Done);
    EXPECT_EQ(more.Tunnel, "later");
}

// A new connection starts the handshake over.
TEST(SocksAll, StartAgainBeginsAfresh) {
    auto h = TProxyHandshake::Create(TProxyKind::Socks5, "name.test", 80, "", "");
    EXPECT_EQ(ToHex(h->Start().Send), "050100");
    // The method reply completes and the CONNECT request goes out, yet an extra octet arrived in
    // the same read, so the handshake fails.
    h->Feed(Hex("05 00 00"));  // fails: data before the request
    // Start clears the failure and resends the greeting, so a new connection runs the whole
    // exchange again.
    EXPECT_EQ(ToHex(h->Start().Send), "050100");
    EXPECT_EQ(h->Feed(Hex("05 00")).State, TProxyStep::Continue);
    EXPECT_EQ(h->Feed(Hex("05 00 00 01 00000000 0000")).State, TProxyStep::Done);
}

}  // namespace
}  // namespace kavro::test
