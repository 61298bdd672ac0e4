// Password hash and the reversible password encoding.
#include <gtest/gtest.h>

#include "core/wire/u_im_utils.h"
#include "tests/test_util.h"

namespace kavro {
namespace {

using test::ToHex;

TEST(MakePassHash, KnownDigestAndCaseOfAccount) {
    // MD5("alice" "TARNEVILO" "secret")
    EXPECT_EQ(ToHex(MakePassHash(u"alice", u"secret")), "935e53eb4450d9d8652cb078e76d3f90");
    EXPECT_EQ(MakePassHash(u"ALICE", u"secret"), MakePassHash(u"aLiCe", u"secret"));
    EXPECT_NE(MakePassHash(u"alice", u"Secret"), MakePassHash(u"alice", u"secret"));
    // Empty password: the lower-cased account followed by the salt alone.
    EXPECT_EQ(ToHex(MakePassHash(u"Alice", u"")), "635ffe9effc57d9d31d150c035eb5695");
    EXPECT_EQ(MakePassHash(u"ÄÖÜ", u"x"), MakePassHash(u"äöü", u"x"));
}

TEST(EncodePass, KnownValues) {
    EXPECT_EQ(EncodePass(u""), u"VEFSTkVWSUxPVEFSTkVWSUxP");
    EXPECT_EQ(EncodePass(u"").size(), 24u);
    EXPECT_EQ(EncodePass(u"pässwörd€"), u"VEFSTkVWSUxPY01Pa2MzTjN3N1p5Wk9LQ3JBPT1UQVJORVZJTE8=");
}

TEST(DecodePass, InvertsEncodeAndToleratesJunk) {
    for (const std::u16string& p : {std::u16string(u""), std::u16string(u"secret"), std::u16string(u"pässwörd€"),
                                    std::u16string(u"\U0001F511 ключ"), std::u16string(300, u'z')}) {
        EXPECT_EQ(DecodePass(EncodePass(p)), p);
    }
    EXPECT_EQ(DecodePass(u""), u"");
    EXPECT_EQ(DecodePass(u"c2hvcnQ="), u"");  // "short": fewer than 18 octets
    EXPECT_EQ(DecodePass(u"ключ"), u"");      // not Base64 at all
    // Line breaks in the stored value are skipped.
    std::u16string wrapped = EncodePass(u"secret");
    wrapped.insert(10, u"\r\n");
    EXPECT_EQ(DecodePass(wrapped), u"secret");
}

}  // namespace
}  // namespace kavro
