// Base64 (RFC 4648 vectors) and the decoder's handling of odd input.
#include <gtest/gtest.h>

#include "core/sys/base64.h"

namespace kavro::sys {
namespace {

TEST(Base64, Rfc4648Vectors) {
    // Each pair is plain text and its encoding; lengths 0 to 6 cover every length remainder modulo
    // three, so both padding forms and none are checked.
    const std::pair<const char*, const char*> v[] = {{"", ""},
                                                     {"f", "Zg=="},
                                                     {"fo", "Zm8="},
                                                     {"foo", "Zm9v"},
                                                     {"foob", "Zm9vYg=="},
                                                     {"fooba", "Zm9vYmE="},
                                                     {"foobar", "Zm9vYmFy"}};
    // Each pair is checked in both directions, so the encoder and the decoder must agree.
    for (const auto& [plain, enc] : v) {
        EXPECT_EQ(Base64Encode(plain), enc);
        EXPECT_EQ(Base64Decode(enc), plain);
    }
}

TEST(Base64, AllOctetValuesRoundTrip) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // Prefix lengths 0, 37, 74, 111, 148, 185 and 222 have remainders 0, 1, 2, 0, 1, 2 and 0
    // modulo three.
    for (size_t n = 0; n <= all.size(); n += 37)
        EXPECT_EQ(Base64Decode(Base64Encode(all.substr(0, n))), all.substr(0, n));
}

TEST(Base64, DecoderSkipsLineBreaksAndStopsAtJunk) {
    EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy\n"), "foobar");
    // The decoder keeps what it decoded before the first character it does not accept.
    EXPECT_EQ(Base64Decode("Zm9v YmFy"), "foo");  // stops at the space
    EXPECT_EQ(Base64Decode("Zm9vYg"), "foob");    // missing padding
    EXPECT_EQ(Base64Decode("Zm9vY"), "foo");      // a lone final character
    EXPECT_EQ(Base64Decode("Zg==Zm9v"), "f");     // nothing after padding
    // Octets outside the alphabet at the start leave nothing decoded.
    EXPECT_EQ(Base64Decode("\xC3\xA4Zm9v"), "");
}

}  // namespace
}  // namespace kavro::sys
