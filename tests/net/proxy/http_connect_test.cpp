// The HTTP CONNECT handshake against scripted proxy replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/net/proxy/http_connect.h"
#include "tests/net/proxy/proxy_steps.h"

namespace kavro::test {
namespace {

using net::THttpConnectHandshake;

constexpr char kUser[] = "alice";
constexpr char kPass[] = "s3cret pass";
constexpr char kCnonce[] = "0123456789abcdef";
const std::string kRequest = "CONNECT chat.example.test:7023 HTTP/1.1\r\nHost: chat.example.test:7023\r\n";

THandshakeFactory Maker(std::string User = kUser, std::string Pass = kPass, std::string Host = "chat.example.test",
                        uint16_t Port = 7023) {
    return [=] {
        return std::make_unique<THttpConnectHandshake>(Host, Port, User, Pass, [] { return std::string(kCnonce); });
    };
}

// A 407 as a keep-alive proxy sends it: two challenges, a body to skip.
std::string KeepAlive407(const std::string& Challenges, const std::string& Body = "<html>access denied</html>\n") {
    return "HTTP/1.1 407 Proxy Authentication Required\r\n"
           "Server: test-proxy\r\n"
           "Content-Type: text/html\r\n"
           "Content-Length: " +
           std::to_string(Body.size()) + "\r\n" + Challenges +
           "Connection: keep-alive\r\n"
           "\r\n" +
           Body;
}

const std::string kDigestAndBasic =
    "Proxy-Authenticate: Digest realm=\"kavro-proxy\", nonce=\"4f8a1c2e9b7d\", qop=\"auth\", stale=false\r\n"
    "Proxy-Authenticate: Basic realm=\"kavro-proxy\"\r\n";

// The Digest answer to kDigestAndBasic for CONNECT chat.example.test:7023.
// response = MD5(HA1:nonce:00000001:cnonce:auth:HA2) with
// HA1 = MD5("alice:kavro-proxy:s3cret pass"), HA2 = MD5("CONNECT:chat.example.test:7023"); in python:
//   md5 = lambda s: hashlib.md5(s.encode()).hexdigest()
//   md5(f"{ha1}:4f8a1c2e9b7d:00000001:0123456789abcdef:auth:{ha2}") == "976768081c07648efc1a7f0d29ce81a7"
const std::string kDigestRequest =
    kRequest +
    "Proxy-Authorization: Digest username=\"alice\", realm=\"kavro-proxy\", nonce=\"4f8a1c2e9b7d\", "
    "uri=\"chat.example.test:7023\", response=\"976768081c07648efc1a7f0d29ce81a7\", qop=auth, nc=00000001, "
    "cnonce=\"0123456789abcdef\"\r\n\r\n";

// Basic: base64("alice:s3cret pass").
const std::string kBasicRequest = kRequest + "Proxy-Authorization: Basic YWxpY2U6czNjcmV0IHBhc3M=\r\n\r\n";

TEST(HttpConnect, RequestWithoutCredentialsAndTunnelAfterSuccess) {
    const auto make = Maker("", "");
    EXPECT_EQ(make()->Start().Send, kRequest + "\r\n");
    // Any 2xx opens the tunnel; octets after the head are the tunnel's,
    // whatever a Content-Length says (a CONNECT success has no body).
    const std::string replies[] = {
        "HTTP/1.0 200 Connection established\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nProxy-Agent: test\r\n\r\n",
        "HTTP/1.1 204\r\n\r\n",                                  // no reason phrase
        "HTTP/1.1 200 OK\nVia: 1.1 folded\n  more\n\n",          // bare LF line ends, a folded field
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",  // an interim reply first
    };
    for (const auto& reply : replies) {
        SCOPED_TRACE(reply);
        const TOutcome out = ExpectSplitInvariant(make, {}, reply + "\x17\x03\x03 tunnel\r\n\r\n");
        EXPECT_EQ(out.State, TProxyStep::Done);
        EXPECT_EQ(out.Tunnel, "\x17\x03\x03 tunnel\r\n\r\n");
        EXPECT_EQ(out.Send, "");
    }
}

TEST(HttpConnect, TargetForms) {
    struct TCase {
        const char* Host;
        uint16_t Port;
        const char* Authority;  // empty: Start fails
    };
    const TCase cases[] = {
        {"10.0.0.1", 443, "10.0.0.1:443"},
        {"2001:db8::1", 443, "[2001:db8::1]:443"},
        {"[::1]", 7023, "[::1]:7023"},
        {"chat.example.test", 0, ""},
        {"", 80, ""},
        {"evil.test\r\nX-Injected: 1", 80, ""},  // no header injection
        {"evil.test/path", 80, ""},
        {"user@evil.test", 80, ""},
        {"host:81", 80, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Host);
        THttpConnectHandshake h(c.Host, c.Port, "", "");
        const TProxyStep step = h.Start();
        if (*c.Authority) {
            EXPECT_EQ(step.State, TProxyStep::Continue);
            EXPECT_EQ(step.Send,
                      std::string("CONNECT ") + c.Authority + " HTTP/1.1\r\nHost: " + c.Authority + "\r\n\r\n");
        } else {
            EXPECT_EQ(step.State, TProxyStep::Failed);
            EXPECT_EQ(step.ErrCode, net::PROXY_ERR_BAD_SETTINGS);
        }
    }
}

// squid's way: keep-alive 407 with a body, Digest preferred over Basic,
// the retry on the same connection.
TEST(HttpConnect, DigestRetryOnTheSameConnection) {
    const auto make = Maker();
    EXPECT_EQ(make()->Start().Send, kRequest + "\r\n");  // no credentials before the proxy asks
    const std::string challenge = KeepAlive407(kDigestAndBasic);
    const TOutcome retry = ExpectSplitInvariant(make, {}, challenge);
    EXPECT_EQ(retry.State, TProxyStep::Continue);
    EXPECT_EQ(retry.Send, kDigestRequest);

    const TOutcome done = ExpectSplitInvariant(make, {challenge}, "HTTP/1.1 200 Connection established\r\n\r\nX");
    EXPECT_EQ(done.State, TProxyStep::Done);
    EXPECT_EQ(done.Tunnel, "X");

    // Digest is chosen whatever the order of the challenges.
    const TOutcome reversed = ExpectSplitInvariant(
        make, {},
        KeepAlive407("Proxy-Authenticate: Basic realm=\"kavro-proxy\", Digest realm=\"kavro-proxy\", "
                     "nonce=\"4f8a1c2e9b7d\", qop=\"auth-int, auth\"\r\n",
                     ""));
    EXPECT_EQ(reversed.Send, kDigestRequest);
}

// tinyproxy's way: an HTTP/1.0 407 that closes; credentials on a new connection.
TEST(HttpConnect, BasicOnANewConnection) {
    const auto make = Maker();
    const std::string challenges[] = {
        "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"Tinyproxy\"\r\n"
        "Connection: close\r\nContent-Type: text/html\r\n\r\n<html>...",
        // HTTP/1.1 but "close", or no length for the body, or a chunked body.
        "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=\"r\"\r\nConnection: close\r\nContent-Length: "
        "3\r\n\r\nabc",
        "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=\"r\"\r\n\r\nbody until close",
        "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=\"r\"\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n",
        "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=\"r\"\r\nProxy-Connection: close\r\nContent-Length: "
        "0\r\n\r\n",
        // A body too long to be worth reading.
        "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=\"r\"\r\nContent-Length: 1048577\r\n\r\n",
    };
    for (const auto& challenge : challenges) {
        SCOPED_TRACE(challenge);
        const TOutcome out = ExpectSplitInvariant(make, {}, challenge);
        EXPECT_EQ(out.State, TProxyStep::Reconnect);
        EXPECT_EQ(out.Send, "");

        auto h = make();
        h->Start();
        ASSERT_EQ(h->Feed(challenge).State, TProxyStep::Reconnect);
        EXPECT_EQ(h->Start().Send, kBasicRequest);
        const TProxyStep done = h->Feed("HTTP/1.0 200 Connection established\r\n\r\n");
        EXPECT_EQ(done.State, TProxyStep::Done);
    }
}

TEST(HttpConnect, DigestVariants) {
    struct TCase {
        const char* Challenge;
        const char* Expected;  // the Proxy-Authorization value
    };
    // Responses from the same python lines as above: no qop gives
    // md5(f"{ha1}:4f8a1c2e9b7d:{ha2}"); MD5-sess replaces ha1 with
    // md5(f"{ha1}:4f8a1c2e9b7d:0123456789abcdef").
    const TCase cases[] = {
        {"Digest realm=\"kavro-proxy\", nonce=\"4f8a1c2e9b7d\", algorithm=MD5, opaque=\"op \\\"q\\\"\"",
         "Digest username=\"alice\", realm=\"kavro-proxy\", nonce=\"4f8a1c2e9b7d\", uri=\"chat.example.test:7023\", "
         "algorithm=MD5, response=\"0174508eba16a7af4b6adea413564f43\", opaque=\"op \\\"q\\\"\""},
        {"Digest realm=\"kavro-proxy\", nonce=\"4f8a1c2e9b7d\", algorithm=MD5-sess, qop=\"auth\"",
         "Digest username=\"alice\", realm=\"kavro-proxy\", nonce=\"4f8a1c2e9b7d\", uri=\"chat.example.test:7023\", "
         "algorithm=MD5-sess, response=\"16a5f478ed498e976865582745e03a13\", qop=auth, nc=00000001, "
         "cnonce=\"0123456789abcdef\""},
        // Digest with an algorithm we do not answer falls back to Basic.
        {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256, Basic realm=\"r\"", "Basic YWxpY2U6czNjcmV0IHBhc3M="},
        {"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\", Basic realm=\"r\"", "Basic YWxpY2U6czNjcmV0IHBhc3M="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Challenge);
        const TOutcome out =
            ExpectSplitInvariant(Maker(), {}, KeepAlive407(std::string("Proxy-Authenticate: ") + c.Challenge + "\r\n"));
        EXPECT_EQ(out.State, TProxyStep::Continue);
        EXPECT_EQ(out.Send, kRequest + "Proxy-Authorization: " + c.Expected + "\r\n\r\n");
    }
}

TEST(HttpConnect, AuthenticationFailures) {
    struct TCase {
        const char* Name;
        std::string User, Pass;
        std::vector<std::string> Before;
        std::string Reply;
        int Code;
        std::string Text;
    };
    const std::string basic407 =
        "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"r\"\r\n\r\n";
    const TCase cases[] = {
        {"none set",
         "",
         "",
         {},
         basic407,
         net::PROXY_ERR_AUTH_REQUIRED,
         "HTTP proxy requires a user name and password, and none are set"},
        {"second 407",
         kUser,
         kPass,
         {KeepAlive407(kDigestAndBasic)},
         KeepAlive407(kDigestAndBasic),
         net::PROXY_ERR_AUTH_FAILED,
         "HTTP proxy authentication failed: 407 Proxy Authentication Required"},
        {"401 after credentials",
         kUser,
         kPass,
         {KeepAlive407(kDigestAndBasic)},
         "HTTP/1.0 401 Unauthorized\r\n\r\n",
         net::PROXY_ERR_AUTH_FAILED,
         "HTTP proxy authentication failed: 401 Unauthorized"},
        {"401 before credentials",
         kUser,
         kPass,
         {},
         "HTTP/1.0 401 Unauthorized\r\n\r\n",
         net::PROXY_ERR_HTTP_STATUS,
         "HTTP proxy refused the connection: 401 Unauthorized"},
        {"only unknown schemes",
         kUser,
         kPass,
         {},
         KeepAlive407("Proxy-Authenticate: NTLM\r\nProxy-Authenticate: Negotiate abc==\r\n"),
         net::PROXY_ERR_NO_METHOD,
         "HTTP proxy offers no supported authentication scheme (offered: ntlm, negotiate)"},
        {"no challenge",
         kUser,
         kPass,
         {},
         KeepAlive407(""),
         net::PROXY_ERR_NO_METHOD,
         "HTTP proxy offers no supported authentication scheme (offered: none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TOutcome out = ExpectSplitInvariant(Maker(c.User, c.Pass), c.Before, c.Reply);
        EXPECT_EQ(out.State, TProxyStep::Failed);
        EXPECT_EQ(out.ErrCode, c.Code);
        EXPECT_EQ(out.ErrText, c.Text);
        EXPECT_EQ(out.ErrText.find(kPass), std::string::npos);
    }
}

TEST(HttpConnect, StaleNonceGetsOneMoreTry) {
    const std::string first = KeepAlive407(kDigestAndBasic);
    const std::string stale =
        KeepAlive407("Proxy-Authenticate: Digest realm=\"kavro-proxy\", nonce=\"77aa\", qop=\"auth\", stale=true\r\n");
    auto h = Maker()();
    h->Start();
    EXPECT_EQ(h->Feed(first).Send, kDigestRequest);
    const TProxyStep again = h->Feed(stale);
    EXPECT_EQ(again.State, TProxyStep::Continue);
    EXPECT_NE(again.Send.find("nonce=\"77aa\""), std::string::npos);
    EXPECT_NE(again.Send.find("nc=00000001"), std::string::npos);  // a new nonce counts from 1
    EXPECT_EQ(h->Feed(stale).ErrCode, net::PROXY_ERR_AUTH_FAILED);
}

TEST(HttpConnect, RefusingStatuses) {
    const char* const replies[] = {
        "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.0 500 Unable to connect\r\n\r\n",
        "HTTP/1.1 503 Service Unavailable\r\n\r\n",
        "HTTP/1.1 101 Switching Protocols\r\n\r\n",
        "HTTP/1.1 302 Found\r\nLocation: http://x/\r\n\r\n",
    };
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        const TOutcome out = ExpectSplitInvariant(Maker(), {}, reply);
        EXPECT_EQ(out.State, TProxyStep::Failed);
        EXPECT_EQ(out.ErrCode, net::PROXY_ERR_HTTP_STATUS);
        const std::string line = std::string(reply).substr(9, std::string(reply).find('\r') - 9);
        EXPECT_EQ(out.ErrText, "HTTP proxy refused the connection: " + line);
    }
    // A proxy that echoes the password (it has seen it in Basic credentials)
    // does not get it into the text.
    const TOutcome echoed = FeedWhole(*Started(Maker()), "HTTP/1.1 403 No s3cret pass here\r\n\r\n");
    EXPECT_EQ(echoed.ErrText, "HTTP proxy refused the connection: 403 No *** here");
    // Control characters of a status line never reach the text.
    const TOutcome odd = FeedWhole(*Started(Maker()), "HTTP/1.1 403 No\x1b[2Jway\x01\r\n\r\n");
    EXPECT_EQ(odd.ErrText, "HTTP proxy refused the connection: 403 No?[2Jway?");
}

TEST(HttpConnect, MalformedReplies) {
    struct TCase {
        std::vector<std::string> Before;
        std::string Reply;
        int Code;
    };
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    const TCase cases[] = {
        {{}, "HTTP/1.1 20 OK\r\n\r\n", net::PROXY_ERR_PROTOCOL},
        {{}, "HTTP/2 200\r\n\r\n", net::PROXY_ERR_PROTOCOL},
        {{}, "HTTP/2.0 200 OK\r\n\r\n", net::PROXY_ERR_PROTOCOL},
        {{}, "SSH-2.0-OpenSSH\r\n\r\n", net::PROXY_ERR_PROTOCOL},
        {{}, "HTTP/1.1 200OK\r\n\r\n", net::PROXY_ERR_PROTOCOL},
        {{}, "\r\n\r\n", net::PROXY_ERR_PROTOCOL},
        {{}, "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", net::PROXY_ERR_PROTOCOL},
        {{}, "HTTP/1.1 200 OK\r\nName : value\r\n\r\n", net::PROXY_ERR_PROTOCOL},
        {{}, "HTTP/1.1 200 OK\r\n folded first\r\n\r\n", net::PROXY_ERR_PROTOCOL},
        {{},
         "HTTP/1.1 407 A\r\nProxy-Authenticate: Basic realm=\"r\"\r\nContent-Length: 12a\r\n\r\n",
         net::PROXY_ERR_PROTOCOL},
        {{},
         "HTTP/1.1 407 A\r\nProxy-Authenticate: Basic realm=\"r\"\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n",
         net::PROXY_ERR_PROTOCOL},
        {{},
         "HTTP/1.1 407 A\r\nProxy-Authenticate: Digest realm=\"unterminated\r\nContent-Length: 0\r\n\r\n",
         net::PROXY_ERR_PROTOCOL},
        {{}, "HTTP/1.1 407 A\r\nProxy-Authenticate: realm=\"r\"\r\nContent-Length: 0\r\n\r\n", net::PROXY_ERR_PROTOCOL},
        {{}, interim + interim + interim + interim + interim + "HTTP/1.1 200 OK\r\n\r\n", net::PROXY_ERR_PROTOCOL},
        {{}, "HTTP/1.1 200 OK\r\nX: " + std::string(THttpConnectHandshake::kMaxHead, 'x'), net::PROXY_ERR_TOO_LONG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Reply.substr(0, 80));
        const TOutcome out = ExpectSplitInvariant(Maker(), c.Before, c.Reply);
        EXPECT_EQ(out.State, TProxyStep::Failed);
        EXPECT_EQ(out.ErrCode, c.Code);
        EXPECT_FALSE(out.ErrText.empty());
    }
}

TEST(HttpConnect, NoAnswerBeforeTheRetry) {
    // The proxy cannot answer the repeated request before it was sent: a
    // reply in the same read as the 407 is a fault. (Split after the 407,
    // the same octets are a proper exchange, so this is checked whole.)
    const TOutcome out = FeedWhole(*Started(Maker()), KeepAlive407(kDigestAndBasic) + "HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_EQ(out.State, TProxyStep::Failed);
    EXPECT_EQ(out.ErrCode, net::PROXY_ERR_PROTOCOL);
}

TEST(HttpConnect, HeadLimitIsExact) {
    // A head of exactly kMaxHead octets passes; one more octet fails.
    const std::string start = "HTTP/1.1 200 OK\r\nX: ";
    const std::string end = "\r\n\r\n";
    const std::string fits =
        start + std::string(THttpConnectHandshake::kMaxHead - start.size() - end.size(), 'x') + end;
    ASSERT_EQ(fits.size(), THttpConnectHandshake::kMaxHead);
    EXPECT_EQ(FeedWhole(*Started(Maker()), fits + "T").Tunnel, "T");
    const std::string over = start + "x" + fits.substr(start.size());
    EXPECT_EQ(FeedWhole(*Started(Maker()), over).ErrCode, net::PROXY_ERR_TOO_LONG);
}

TEST(HttpConnect, ProxyClosing) {
    // Mid-head: the handshake fails.
    auto h = Maker()();
    h->Start();
    h->Feed("HTTP/1.1 200 Conn");
    EXPECT_EQ(h->Closed().ErrCode, net::PROXY_ERR_CLOSED);

    // After announcing keep-alive, while its body is read, or right after the
    // retry was sent: the credentials go out once more on a new connection.
    const std::string challenge = KeepAlive407(kDigestAndBasic);
    for (const bool inBody : {true, false}) {
        SCOPED_TRACE(inBody);
        auto k = Maker()();
        k->Start();
        k->Feed(inBody ? challenge.substr(0, challenge.size() - 1) : challenge);
        EXPECT_EQ(k->Closed().State, TProxyStep::Reconnect);
        EXPECT_NE(k->Start().Send.find("Proxy-Authorization: Digest"), std::string::npos);
        EXPECT_EQ(k->Closed().ErrCode, net::PROXY_ERR_CLOSED);  // but only once
    }
}

TEST(HttpConnect, UnquotableUserName) {
    // A Digest user name is sent in a quoted string: control characters cannot be.
    auto h = Maker("ali\r\nce", kPass)();
    h->Start();
    const TProxyStep step = h->Feed(KeepAlive407(kDigestAndBasic));
    EXPECT_EQ(step.State, TProxyStep::Failed);
    EXPECT_EQ(step.ErrCode, net::PROXY_ERR_BAD_SETTINGS);
    // Quotes and backslashes are escaped.
    auto q = Maker("a\"b\\c", kPass)();
    q->Start();
    EXPECT_NE(q->Feed(KeepAlive407(kDigestAndBasic)).Send.find("username=\"a\\\"b\\\\c\""), std::string::npos);
}

TEST(HttpConnect, FactoryMakesTheHttpHandshake) {
    auto h = TProxyHandshake::Create(net::TProxyKind::Http, "chat.example.test", 7023, "", "");
    EXPECT_EQ(h->Start().Send, kRequest + "\r\n");
    // Real client nonces differ between requests.
    EXPECT_NE(net::NewCnonce(), net::NewCnonce());
    EXPECT_EQ(net::NewCnonce().size(), 32u);
}

}  // namespace
}  // namespace kavro::test
