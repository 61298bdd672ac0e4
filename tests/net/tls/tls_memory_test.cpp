// The TLS filter fed by hand, without a network: what it sends first, how
// it fails on input that is not TLS, and how it refuses misuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/net/tls/tls_filter.h"
#include "tests/test_util.h"

namespace kavro::net {
namespace {

using test::Hex;

// Feeds Input whole or in pieces of Chunk octets; stops at a failure.
void Feed(TTlsFilter& Filter, const std::string& Input, size_t Chunk) {
    for (size_t at = 0; at < Input.size(); at += Chunk) {
        if (!Filter.FeedNetwork(std::string_view(Input).substr(at, Chunk))) return;
    }
}

TEST(TlsFilterMemory, StartSendsClientHelloWithServerNameForNamesOnly) {
    struct Case {
        const char* Name;
        std::string Sni;  // the name announced, "" for none
    };
    const std::vector<Case> cases = {
        {"localhost", "localhost"},
        {"kavro.example.test.", "kavro.example.test"},  // without the trailing dot
        {"127.0.0.1", ""},
        {"::1", ""},
        {"", ""},
    };
    TTlsContext ctx;
    for (const auto& c : cases) {
        TTlsFilter filter(ctx);
        ASSERT_TRUE(filter.Start(c.Name, 443)) << filter.ErrorText();
        ASSERT_TRUE(filter.HasNetworkOutput());
        const std::string hello = filter.TakeNetworkOutput();
        EXPECT_FALSE(filter.HasNetworkOutput());
        // Record header: handshake (22), then the handshake type ClientHello (1).
        ASSERT_GT(hello.size(), 9u) << c.Name;
        EXPECT_EQ(hello[0], '\x16') << c.Name;
        EXPECT_EQ(hello[5], '\x01') << c.Name;
        if (c.Sni.empty()) {
            // No server_name extension; an address never appears in clear.
            if (*c.Name) {
                EXPECT_EQ(hello.find(c.Name), std::string::npos) << c.Name;
            }
        } else {
            // server_name entry: type host_name (0), 2-octet length, the name,
            // and nothing of a trailing dot.
            const std::string entry =
                std::string(1, '\0') + std::string(1, '\0') + static_cast<char>(c.Sni.size()) + c.Sni;
            EXPECT_NE(hello.find(entry), std::string::npos) << c.Name;
            EXPECT_EQ(hello.find(c.Sni + "."), std::string::npos) << c.Name;
        }
        EXPECT_FALSE(filter.HandshakeDone());
        EXPECT_FALSE(filter.Failed());
    }
}

// A server that answers with something else than TLS, or with a fatal
// alert: the handshake fails with the library's reason, however the octets
// are split, and the filter takes nothing more.
TEST(TlsFilterMemory, HandshakeFailsOnAnswersThatAreNotAServerHello) {
    struct Case {
        const char* What;
        std::string Input;
        const char* Reason;
    };
    const std::vector<Case> cases = {
        {"HTTP answer", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", "wrong version number"},
        {"fatal alert", Hex("15 0303 0002  02 28"), "alert handshake failure"},  // level 2, handshake_failure
        {"record too long", Hex("16 0303 ffff") + std::string(64, 'x'), "packet length too long"},
    };
    for (const auto& c : cases) {
        for (const size_t chunk : {c.Input.size(), size_t{1}}) {
            TTlsContext ctx;
            TTlsFilter filter(ctx);
            ASSERT_TRUE(filter.Start("localhost", 443));
            filter.TakeNetworkOutput();
            Feed(filter, c.Input, chunk);
            EXPECT_TRUE(filter.Failed()) << c.What << " chunk " << chunk;
            EXPECT_EQ(filter.ErrorText().rfind("TLS handshake failed: ", 0), 0u) << filter.ErrorText();
            EXPECT_NE(filter.ErrorText().find(c.Reason), std::string::npos) << filter.ErrorText();
            EXPECT_FALSE(filter.HandshakeDone());
            EXPECT_FALSE(filter.FeedNetwork(Hex("16 0303 0000")));
            EXPECT_FALSE(filter.WritePlain("late"));
            EXPECT_TRUE(filter.TakePlaintext().empty());
        }
    }
}

// Megabytes of junk end at the first record header: nothing is kept.
TEST(TlsFilterMemory, JunkFailsAtOnce) {
    TTlsContext ctx;
    TTlsFilter filter(ctx);
    ASSERT_TRUE(filter.Start("localhost", 443));
    filter.TakeNetworkOutput();
    const std::string junk(4 << 20, '\xee');
    EXPECT_FALSE(filter.FeedNetwork(junk));
    EXPECT_TRUE(filter.Failed());
}

TEST(TlsFilterMemory, ServerClosingDuringHandshakeFails) {
    TTlsContext ctx;
    TTlsFilter filter(ctx);
    ASSERT_TRUE(filter.Start("localhost", 443));
    filter.FeedNetworkEnd();
    EXPECT_TRUE(filter.Failed());
    EXPECT_EQ(filter.ErrorText(), "TLS handshake failed: the server closed the connection");
}

TEST(TlsFilterMemory, RefusesMisuse) {
    TTlsContext ctx;
    {
        TTlsFilter filter(ctx);
        EXPECT_FALSE(filter.WritePlain("before start"));
        EXPECT_FALSE(filter.FeedNetwork("before start"));
        filter.Shutdown();
        EXPECT_FALSE(filter.HasNetworkOutput());
        EXPECT_FALSE(filter.Failed());
        EXPECT_FALSE(filter.PeerInfo().HostMatches("localhost"));
    }
    {
        TTlsFilter filter(ctx);
        ASSERT_TRUE(filter.Start("localhost", 443));
        // Data written during the handshake waits for it; Shutdown before
        // the handshake has nothing to say.
        EXPECT_TRUE(filter.WritePlain("early"));
        filter.TakeNetworkOutput();
        filter.Shutdown();
        EXPECT_FALSE(filter.HasNetworkOutput());
        filter.AcceptPeer();  // nothing to accept yet
        EXPECT_FALSE(filter.Start("localhost", 443));
        EXPECT_TRUE(filter.Failed());
        EXPECT_EQ(filter.ErrorText(), "TLS handshake failed: the connection was already started");
    }
}

TEST(TlsContext, SettingsAndCaFileErrors) {
    TTlsContext ctx;
    EXPECT_EQ(ctx.UnavailableReason(), "");
    EXPECT_TRUE(ctx.VerifyPeer());
    ctx.SetVerifyPeer(false);
    EXPECT_FALSE(ctx.VerifyPeer());
    std::string error;
    EXPECT_FALSE(ctx.SetCaFile("/nonexistent/kavro-ca.pem", &error));
    EXPECT_NE(error.find("/nonexistent/kavro-ca.pem"), std::string::npos) << error;
    // A failed load leaves the context usable.
    TTlsFilter filter(ctx);
    EXPECT_TRUE(filter.Start("localhost", 443)) << filter.ErrorText();
}

}  // namespace
}  // namespace kavro::net
