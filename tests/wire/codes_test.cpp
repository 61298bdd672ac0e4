// Family and subtype tables.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/wire/u_kavro_codes.h"

namespace kavro {
namespace {

// Checks the family and subtype code tables. BexTypeName and BexSubName map known codes to their
// constant names and give nullptr for codes out of range, BexSubMax gives each family's subtype
// count, and BexSubDir gives each subtype's direction. The second test walks every family from 1
// to BEX_FAMILY_COUNT and every subtype up to its count, so a missing row, a repeated name or a
// direction left as None fails it.
TEST(Codes, NamesMatchConstants) {
    EXPECT_STREQ(BexTypeName(BEX_COM), "COM");
    EXPECT_STREQ(BexTypeName(BEX_TP), "TP");
    EXPECT_EQ(BexTypeName(0), nullptr);
    EXPECT_EQ(BexTypeName(9), nullptr);
    EXPECT_STREQ(BexSubName(BEX_COM, BEX_COM_REG_REPLY), "BEX_COM_REG_REPLY");
    EXPECT_STREQ(BexSubName(BEX_CL, BEX_CL_END_UPDATE), "BEX_CL_END_UPDATE");
    EXPECT_STREQ(BexSubName(BEX_IM, BEX_IM_MSG_IN), "BEX_IM_MSG_IN");
    EXPECT_STREQ(BexSubName(BEX_UD, BEX_UD_SECURE_UPD_REPLY), "BEX_UD_SECURE_UPD_REPLY");
    EXPECT_STREQ(BexSubName(BEX_TP, BEX_TP_AVATAR_HASH), "BEX_TP_AVATAR_HASH");
    EXPECT_EQ(BexSubName(BEX_COM, 0), nullptr);
    EXPECT_EQ(BexSubName(BEX_COM, 10), nullptr);
    EXPECT_EQ(BexSubName(42, 1), nullptr);
}

TEST(Codes, FamilySizesAndDirections) {
    // Expected BexSubMax for each family, indexed by type minus one. They sum to
    // 9+21+12+12+10+6+5+9 = 84, the count of distinct names checked below.
    const uint16_t sizes[] = {9, 21, 12, 12, 10, 6, 5, 9};
    std::set<std::string> names;
    for (uint16_t t = 1; t <= BEX_FAMILY_COUNT; ++t) {
        EXPECT_EQ(BexSubMax(t), sizes[t - 1]);
        for (uint16_t s = 1; s <= BexSubMax(t); ++s) {
            ASSERT_NE(BexSubName(t, s), nullptr);
            names.insert(BexSubName(t, s));
            EXPECT_NE(BexSubDir(t, s), TBexDir::None);
        }
        if (t > 1) {  // every family but COM starts with its parameters exchange
            EXPECT_EQ(BexSubDir(t, 1), TBexDir::Client);
            EXPECT_EQ(BexSubDir(t, 2), TBexDir::Server);
        }
    }
    EXPECT_EQ(names.size(), 84u);  // all distinct
    EXPECT_EQ(BexSubDir(BEX_COM, BEX_COM_PING), TBexDir::Both);
    EXPECT_EQ(BexSubDir(BEX_IM, BEX_IM_MULTI_MSG), TBexDir::Client);
    EXPECT_EQ(BexSubDir(BEX_FT, BEX_FT_FILE_CTRL), TBexDir::Both);
}

}  // namespace
}  // namespace kavro
