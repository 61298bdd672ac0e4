// Platform digests against the standards' test vectors.
#include <gtest/gtest.h>

#include "core/sys/digest.h"
#include "tests/test_util.h"

namespace kavro::sys {
namespace {

using test::ToHex;

TEST(Digest, Md5) {
    // Empty input still gives a full digest, computed over the padding alone.
    EXPECT_EQ(ToHex(Md5("")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(ToHex(Md5("message digest")), "f96b697d7cb7938d525a2f31aaf161d0");
    // A million octets span many blocks, which checks that state carries from block to block.
    EXPECT_EQ(ToHex(Md5(std::string(1000000, 'a'))), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Digest, Sha1) {
    EXPECT_EQ(ToHex(Sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(ToHex(Sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

}  // namespace
}  // namespace kavro::sys
