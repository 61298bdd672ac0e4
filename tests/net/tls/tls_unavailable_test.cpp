// Without the TLS libraries every connection fails with a clear reason, and
// nothing else happens.
#include <gtest/gtest.h>

#include "core/net/tls/tls_filter.h"

namespace kavro::net {
namespace {

TEST(TlsUnavailable, FiltersFailAtStartWithAClearReason) {
    TTlsContext ctx;
    EXPECT_EQ(ctx.UnavailableReason(), "TLS libraries not found");
    std::string error;
    EXPECT_FALSE(ctx.SetCaFile("ca.pem", &error));
    EXPECT_EQ(error, "TLS libraries not found");

    TTlsFilter filter(ctx);
    EXPECT_FALSE(filter.Failed());
    EXPECT_FALSE(filter.Start("localhost", 443));
    EXPECT_TRUE(filter.Failed());
    EXPECT_EQ(filter.ErrorText(), "TLS libraries not found");
    EXPECT_FALSE(filter.FeedNetwork("\x16\x03\x03"));
    EXPECT_FALSE(filter.WritePlain("data"));
    EXPECT_FALSE(filter.HasNetworkOutput());
    EXPECT_EQ(filter.TakeNetworkOutput(), "");
    EXPECT_FALSE(filter.HandshakeDone());
    EXPECT_FALSE(filter.PeerInfo().HostMatches("localhost"));
}

}  // namespace
}  // namespace kavro::net
