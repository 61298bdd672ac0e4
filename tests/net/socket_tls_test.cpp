// TKavroSocket with TLS against openssl s_server (tests/peers/tls.sh):
// trusted chain, the trust question for untrusted certificates, the list of
// trusted keys, resumed sessions and handshake failures. The Windows build
// runs the same cases under wine over the libraries in Ssl\ beside it.
#include <gtest/gtest.h>

#include "core/net/u_sock_kavro.h"
#include "tests/net/socket_probe.h"
#include "tests/support/peers.h"
#include "tests/support/test_server.h"

namespace kavro {
namespace {

using test::PeerValue;
using test::TSocketProbe;

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Turns TLS on and takes the port as text from the TLS peers' value named by portKey; the server
// defaults to the name the trusted certificates are issued for in the test below.
void Configure(TKavroSocket& s, const char* portKey, const std::u16string& server = u"localhost") {
    s.SetSecureSSL(true);
    s.SetServer(server);
    s.SetPort(U16(PeerValue("tls", portKey)));
}

// Sends a line once connected and waits for its reversed echo (or the end).
void Exchange(TKavroSocket& s, TSocketProbe& p) {
    // Counts the connection in the handler itself and sends one line, which the TLS peer answers
    // with the line reversed ("abc\n" comes back as "cba\n").
    s.OnNetConnected = [&p](TKavroSocket& sock) {
        ++p.Connected;
        sock.SendNetPkt("abc\n");
    };
    s.Connect(false);
    // Stops on the echo or on the socket's end, so refused, failed and closed connections return
    // here as well and their errors are checked afterwards.
    p.RunUntil([&] { return p.Data == "cba\n" || p.Ended(); });
}

TEST(SocketTls, TrustedChainAndHostConnectWithoutQuestion) {
    // Both a name and an address must verify against the test CA, so the certificate is expected
    // to cover localhost and 127.0.0.1.
    for (const char16_t* server : {u"localhost", u"127.0.0.1"}) {
        TKavroSocket s;
        TSocketProbe p(s);
        s.SetSslCaFile(PeerValue("tls", "TLS_CA_FILE"));
        int questions = 0;
        s.OnSslVerifyFailed = [&](TKavroSocket&, const std::u16string&, bool, bool&, bool&) { ++questions; };
        Configure(s, "TLS_PORT_TRUSTED", server);
        Exchange(s, p);
        EXPECT_EQ(p.Data, "cba\n");
        EXPECT_EQ(questions, 0);
        EXPECT_TRUE(p.Errors.empty());
        s.Disconnect();
    }
}

// The server named "example.test" is found by its SRV record, whose target
// is "localhost": the certificate (for localhost) must name the configured
// server, not the target the unauthenticated DNS answer named. Without the
// host's consent the name mismatch goes to the trust question; with
// SslAcceptSrvTarget the target's name is accepted too.
TEST(SocketTls, CertificateIsCheckedAgainstTheConfiguredServerNotTheSrvTarget) {
    // The relay listens on the port the SRV record names and passes each connection on to the
    // trusted TLS peer, so the SRV target reaches a certificate issued for localhost rather than
    // for the configured SRV domain.
    const auto securePort = static_cast<uint16_t>(test::PeerPort("dns", "SRV_SECURE_PORT"));
    const auto tlsPort = static_cast<uint16_t>(test::PeerPort("tls", "TLS_PORT_TRUSTED"));
    test::TTestServer relay([tlsPort](test::TTestConn& c) { test::RelayTo(c, tlsPort); }, securePort);
    for (const bool acceptTarget : {false, true}) {
        SCOPED_TRACE(acceptTarget ? "target accepted by the host" : "default");
        TKavroSocket s;
        TSocketProbe p(s);
        s.SetSslCaFile(PeerValue("tls", "TLS_CA_FILE"));
        s.SetSslAcceptSrvTarget(acceptTarget);
        int questions = 0;
        bool badHost = false;
        s.OnSslVerifyFailed = [&](TKavroSocket&, const std::u16string&, bool BadHost, bool&, bool&) {
            ++questions;
            badHost = BadHost;
        };
        s.ListDns = {PeerValue("dns", "DNS_SERVER")};
        s.SetSecureSSL(true);
        s.SetServer(U16(PeerValue("dns", "SRV_DOMAIN")));
        // The configured port 5190 is not the record's port, so the record's port is taken, as in
        // the SRV tests.
        s.SetPort(u"5190");
        s.OnNetConnected = [&p](TKavroSocket& sock) {
            ++p.Connected;
            sock.SendNetPkt("abc\n");
        };
        s.Connect(true);
        p.RunUntil([&] { return p.Data == "cba\n" || p.Ended(); });
        // In both cases the socket reports the SRV target as its server after the lookup, while
        // the certificate check behaves differently.
        EXPECT_EQ(s.Server(), U16(PeerValue("dns", "SRV_SECURE_TARGET")));
        if (acceptTarget) {
            EXPECT_EQ(p.Data, "cba\n");
            EXPECT_EQ(questions, 0);
        } else {
            // The handler leaves anyway untouched, so the one question on the name mismatch ends
            // in a refusal reported as a single error.
            EXPECT_EQ(questions, 1);
            EXPECT_TRUE(badHost);
            ASSERT_EQ(p.Errors.size(), 1u);
            EXPECT_EQ(p.Errors[0].first, SOCK_ERR_CERT_REFUSED);
        }
        s.Disconnect();
    }
}

// Records what the verify handler received on its last call, for checks after the exchange.
struct Question {
    int asked = 0;
    std::u16string chain;
    bool badHost = false;
    // Whether WaitingUserActionSSL was set during the call; it must be true inside the handler and
    // false once the exchange has ended.
    bool waiting = false;
};

TEST(SocketTls, UntrustedCertificatesAreAskedAndRefusedWithoutConsent) {
    struct Case {
        const char* portKey;
        bool expectBadHost;
        const char* cnKey;
    };
    // Only the wrong-host certificate sets the name flag; the self-signed and expired ones fail
    // for their chain while their name matches localhost.
    const Case cases[] = {
        {"TLS_PORT_WRONGHOST", true, "TLS_CN_WRONGHOST"},
        {"TLS_PORT_SELFSIGNED", false, "TLS_CN_SELFSIGNED"},
        {"TLS_PORT_EXPIRED", false, "TLS_CN_EXPIRED"},
    };
    for (const Case& c : cases) {
        TKavroSocket s;
        TSocketProbe p(s);
        s.SetSslCaFile(PeerValue("tls", "TLS_CA_FILE"));
        Question q;
        s.OnSslVerifyFailed = [&](TKavroSocket& sock, const std::u16string& chain, bool badHost, bool& anyway, bool&) {
            ++q.asked;
            q.chain = chain;
            q.badHost = badHost;
            q.waiting = sock.WaitingUserActionSSL;
            anyway = false;
        };
        Configure(s, c.portKey);
        Exchange(s, p);
        EXPECT_EQ(q.asked, 1) << c.portKey;
        EXPECT_TRUE(q.waiting);
        EXPECT_FALSE(s.WaitingUserActionSSL);
        EXPECT_EQ(q.badHost, c.expectBadHost) << c.portKey;
        // The chain text is searched for the certificate's common name between "#" and a CRLF line
        // end.
        EXPECT_NE(q.chain.find(u"#" + U16(PeerValue("tls", c.cnKey)) + u"\r\n"), std::u16string::npos) << c.portKey;
        EXPECT_EQ(p.Connected, 0);
        ASSERT_EQ(p.Errors.size(), 1u) << c.portKey;
        EXPECT_EQ(p.Errors[0].first, SOCK_ERR_CERT_REFUSED);
        // After a refusal the socket is closed and OnNetConnected never ran.
        EXPECT_TRUE(s.IsClosed());
    }
    // No handler at all: refused the same way.
    TKavroSocket s;
    TSocketProbe p(s);
    Configure(s, "TLS_PORT_SELFSIGNED");
    Exchange(s, p);
    ASSERT_EQ(p.Errors.size(), 1u);
    EXPECT_EQ(p.Errors[0].first, SOCK_ERR_CERT_REFUSED);
}

TEST(SocketTls, AcceptedCertificateIsRememberedByItsTrustKey) {
    // The trust key for the self-signed certificate presented to localhost; the IP test below uses
    // a different key for the same certificate at 127.0.0.1.
    const std::string key = PeerValue("tls", "TLS_TRUSTKEY_SELFSIGNED_LOCALHOST");
    TKavroSocket s;
    TSocketProbe p(s);
    int loads = 0, saves = 0, asked = 0;
    s.OnSslLoadTrusted = [&](TKavroSocket&) { ++loads; };
    s.OnSslSaveTrusted = [&](TKavroSocket& sock) {
        ++saves;
        // The save handler runs once the accepted key is already in ListTrusted, so a handler that
        // stores the list stores the new key.
        EXPECT_EQ(sock.ListTrusted.count(key), 1u);
    };
    s.OnSslVerifyFailed = [&](TKavroSocket&, const std::u16string&, bool, bool& anyway, bool& save) {
        ++asked;
        anyway = true;
        save = true;
    };
    Configure(s, "TLS_PORT_SELFSIGNED");
    Exchange(s, p);
    EXPECT_EQ(p.Data, "cba\n");
    // First connection: the list is loaded once, the question asked once and the list saved once.
    EXPECT_EQ((std::vector<int>{loads, asked, saves}), (std::vector<int>{1, 1, 1}));
    s.Disconnect();

    // The key is known now: no question, and the list is not loaded again.
    s.SslCaFile();  // unchanged settings
    // A second probe on the same socket: ListTrusted keeps the key from the first connection, so
    // neither the question nor OnSslLoadTrusted is expected again.
    TSocketProbe p2(s);
    s.OnSslVerifyFailed = [&](TKavroSocket&, const std::u16string&, bool, bool&, bool&) { ++asked; };
    Configure(s, "TLS_PORT_SELFSIGNED");
    Exchange(s, p2);
    EXPECT_EQ(p2.Data, "cba\n");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(loads, 1);
    s.Disconnect();
}

TEST(SocketTls, LoadedTrustListAvoidsTheQuestion) {
    TKavroSocket s;
    TSocketProbe p(s);
    int asked = 0;
    s.OnSslLoadTrusted = [&](TKavroSocket& sock) {
        // Fills the list when the socket asks for it, before verification, so the certificate is
        // trusted without a question.
        sock.ListTrusted.insert(PeerValue("tls", "TLS_TRUSTKEY_SELFSIGNED_IP"));
    };
    s.OnSslVerifyFailed = [&](TKavroSocket&, const std::u16string&, bool, bool&, bool&) { ++asked; };
    Configure(s, "TLS_PORT_SELFSIGNED", u"127.0.0.1");
    Exchange(s, p);
    EXPECT_EQ(p.Data, "cba\n");
    EXPECT_EQ(asked, 0);
    s.Disconnect();
}

TEST(SocketTls, ResumedSessionSkipsTheCheck) {
    for (const char* portKey : {"TLS_PORT_RESUME", "TLS_PORT_RESUME12"}) {
        TKavroSocket s;
        int asked = 0;
        bool consent = true;
        s.OnSslVerifyFailed = [&](TKavroSocket& sock, const std::u16string&, bool, bool& anyway, bool&) {
            ++asked;
            anyway = consent;
            // Emptying the list after each question leaves the resumed session as the only way the
            // second connection can skip the check.
            sock.ListTrusted.clear();  // remembered only by the session from now on
        };
        // Without the test CA the certificate is untrusted: the first
        // connection asks; the second resumes the accepted session.
        {
            TSocketProbe p(s);
            Configure(s, portKey);
            Exchange(s, p);
            EXPECT_EQ(p.Data, "cba\n") << portKey;
            s.Disconnect();
        }
        // With consent withdrawn a second question would refuse the connection, so the echo
        // together with a count of one proves the check was skipped.
        consent = false;
        {
            TSocketProbe p(s);
            Configure(s, portKey);
            Exchange(s, p);
            EXPECT_EQ(p.Data, "cba\n") << portKey;
            s.Disconnect();
        }
        EXPECT_EQ(asked, 1) << portKey;
    }
}

TEST(SocketTls, VerificationSwitchedOffAcceptsAnyCertificate) {
    TKavroSocket s;
    TSocketProbe p(s);
    int asked = 0;
    s.OnSslVerifyFailed = [&](TKavroSocket&, const std::u16string&, bool, bool&, bool&) { ++asked; };
    // With peer verification off even the wrong-host certificate connects and the handler is never
    // called.
    s.SetSslVerifyPeer(false);
    Configure(s, "TLS_PORT_WRONGHOST");
    Exchange(s, p);
    EXPECT_EQ(p.Data, "cba\n");
    EXPECT_EQ(asked, 0);
    s.Disconnect();
}

TEST(SocketTls, HandshakeFailuresAreOneError) {
    // An outdated protocol and a server demanding a client certificate both fail inside the
    // handshake itself.
    for (const char* portKey : {"TLS_PORT_OLDPROTO", "TLS_PORT_CLIENTCERT"}) {
        TKavroSocket s;
        TSocketProbe p(s);
        s.SetSslCaFile(PeerValue("tls", "TLS_CA_FILE"));
        Configure(s, portKey);
        Exchange(s, p);
        ASSERT_EQ(p.Errors.size(), 1u) << portKey;
        EXPECT_EQ(p.Errors[0].first, SOCK_ERR_TLS_FAILED) << portKey;
        // The error text begins with "TLS", and the error is the only callback: Connected and
        // Closed both stay at zero.
        EXPECT_EQ(p.Errors[0].second.rfind(u"TLS", 0), 0u) << portKey;
        EXPECT_EQ(p.Connected, 0);
        EXPECT_EQ(p.Closed, 0);
    }
}

TEST(SocketTls, UnusableCaFileIsAnError) {
    TKavroSocket s;
    TSocketProbe p(s);
    // A CA file that does not exist must fail the connection rather than fall back to no CA.
    s.SetSslCaFile(PeerValue("tls", "TLS_CA_FILE") + ".missing");
    Configure(s, "TLS_PORT_TRUSTED");
    Exchange(s, p);
    ASSERT_EQ(p.Errors.size(), 1u);
    EXPECT_EQ(p.Errors[0].first, SOCK_ERR_TLS_FAILED);
    // The error message begins with "TLS CA file: ", which tells it apart from handshake failures
    // that share the same code.
    EXPECT_EQ(p.Errors[0].second.rfind(u"TLS CA file: ", 0), 0u);
}

TEST(SocketTls, PeerClosingAfterTheHandshakeIsAClose) {
    TKavroSocket s;
    TSocketProbe p(s);
    s.SetSslCaFile(PeerValue("tls", "TLS_CA_FILE"));
    Configure(s, "TLS_PORT_TRUSTED");
    s.OnNetConnected = [&](TKavroSocket& sock) {
        ++p.Connected;
        // The peer ends the connection when it reads this line, right after a completed handshake.
        sock.SendNetPkt("CLOSE\n");
    };
    s.Connect(false);
    p.RunUntil([&] { return p.Ended(); });
    EXPECT_EQ(p.Connected, 1);
    EXPECT_EQ(p.Closed, 1);
    // An orderly close from the peer counts as one close and is not reported as an error.
    EXPECT_TRUE(p.Errors.empty());
}

}  // namespace
}  // namespace kavro
