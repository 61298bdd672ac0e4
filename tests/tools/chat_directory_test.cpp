// `kavro chat`'s user-directory pieces: /set fields and their values, the
// details as shown, and the /search criteria.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/kavro/chat/chat_directory.h"

// Expected records are written with designated initializers naming only the
// fields that are set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kavro::tools::chat {
namespace {

TEST(ChatDirectory, SetFieldsAndRefusals) {
    TKavroUser u;
    std::string error;
    // Field names are matched without regard to case: "CITY" sets City, while the other names are
    // given in lower case.
    ASSERT_TRUE(SetDetailField(u, "CITY", "São Paulo", error));
    ASSERT_TRUE(SetDetailField(u, "country", "55", error));
    ASSERT_TRUE(SetDetailField(u, "gender", "2", error));
    ASSERT_TRUE(SetDetailField(u, "birthday", "1970-01-02", error));
    ASSERT_TRUE(SetDetailField(u, "hidestatus", "Yes", error));
    ASSERT_TRUE(SetDetailField(u, "department", "R&D", error));
    EXPECT_EQ(u.City, u"São Paulo");
    EXPECT_EQ(u.CountryCode, 55);
    EXPECT_EQ(u.Gender, 2);
    // The birthday is kept as a day number, and 1970-01-02 becomes 25570.0; "Yes" for hidestatus
    // sets the flag and is shown back as "yes".
    EXPECT_EQ(u.Birthday, 25570.0);
    EXPECT_TRUE(u.DontShowStatus);
    EXPECT_EQ(u.DivDept, u"R&D");
    // The details come out in a fixed order (gender, birthday, country, city, department,
    // hidestatus), not in the order they were set.
    EXPECT_EQ(FormatDetails(u),
              (std::vector<std::string>{"  gender: 2", "  birthday: 1970-01-02", "  country: 55", "  city: São Paulo",
                                        "  department: R&D", "  hidestatus: yes"}));
    // An empty value clears.
    ASSERT_TRUE(SetDetailField(u, "country", "", error));
    ASSERT_TRUE(SetDetailField(u, "birthday", "", error));
    // Cleared numeric fields read as 0.
    EXPECT_EQ(u.CountryCode, 0);
    EXPECT_EQ(u.Birthday, 0);

    struct {
        const char* field;
        const char* value;
    } refused[] = {{"colour", "red"},          {"country", "65536"},      {"country", "-1"},      {"gender", "x"},
                   {"birthday", "1990-02-30"}, {"birthday", "17.5.1990"}, {"hidestatus", "maybe"}};
    // Each case must fail and leave a message: an unknown field, the country codes 65536 and -1,
    // the date 1990-02-30 that does not exist, a date not written as YYYY-MM-DD, and a flag word
    // other than yes or no.
    for (const auto& r : refused) {
        // The error is emptied first so the check below sees only this call's message.
        error.clear();
        EXPECT_FALSE(SetDetailField(u, r.field, r.value, error)) << r.field << " " << r.value;
        EXPECT_FALSE(error.empty());
    }
}

// A lone word is the account name, "email" takes the next word, "age=-40" sets only the upper
// bound and "age=33" sets both bounds to 33.
TEST(ChatDirectory, SearchCriteria) {
    struct {
        std::vector<std::string> words;
        TSearchRequest want;
    } cases[] = {
        {{"bob"}, {.AccountName = u"bob"}},
        {{"email", "b@x"}, {.Email = u"b@x"}},
        {{"online"}, {.OnlineOnly = true}},
        {{"nick=Bo", "city=Rome", "age=20-30", "gender=1", "online"},
         {.NickName = u"Bo", .City = u"Rome", .Gender = 1, .AgeMin = 20, .AgeMax = 30, .OnlineOnly = true}},
        {{"age=-40", "lang=7"}, {.Language = 7, .AgeMax = 40}},
        {{"age=33", "country=49", "zodiac=5", "interests=chess", "first=A", "last=B"},
         {.FirstName = u"A",
          .LastName = u"B",
          .Country = 49,
          .AgeMin = 33,
          .AgeMax = 33,
          .Zodiac = 5,
          .Interests = u"chess"}},
    };
    for (const auto& c : cases) {
        TSearchRequest got;
        std::string error;
        ASSERT_TRUE(ParseSearch(c.words, got, error)) << error;
        EXPECT_EQ(got, c.want) << c.words[0];
    }
    // These lists are refused: an unknown key, an empty value, a non-numeric age, two bare words,
    // an out-of-range country and no words at all.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"colour=red"}, {"nick="}, {"age=x-3"}, {"bob", "alice"}, {"country=70000"}, {}}) {
        TSearchRequest got;
        std::string error;
        // The empty list has no bad[0], so "(nothing)" labels it.
        EXPECT_FALSE(ParseSearch(bad, got, error)) << (bad.empty() ? "(nothing)" : bad[0]);
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace kavro::tools::chat
