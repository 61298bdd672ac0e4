// Locale lower-casing: the cases that must agree on every platform.
#include <gtest/gtest.h>

#include "core/sys/case_map.h"
#include "core/wire/QorUtils.h"

namespace kavro::sys {
namespace {

TEST(LowerCaseLocale, CommonScripts) {
    // Each pair is an input and its expected lower case; digits, punctuation and the emoji's
    // surrogate pair must pass through unchanged.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"", u""},
        {u"Alice.Smith-99_X", u"alice.smith-99_x"},
        {u"ÄÖÜ ÀÉÎÕÇ Ñ", u"äöü àéîõç ñ"},
        {u"ВАСЯ Пупкин", u"вася пупкин"},
        {u"ΑΒΓ", u"αβγ"},
        {u"already lower 123", u"already lower 123"},
        {u"\U0001F600 Emoji", u"\U0001F600 emoji"},
    };
    // LowerCaseLocale and LocaleLowerCase must give the same result for every case.
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(LowerCaseLocale(in), out);
        EXPECT_EQ(LocaleLowerCase(in), out);
    }
}

TEST(LowerCaseLocale, KeepsEmbeddedNul) {
    // The length-taking constructor keeps the NUL, which the plain literal would end the string
    // at.
    const std::u16string in(u"A\0B", 3);
    EXPECT_EQ(LowerCaseLocale(in), std::u16string(u"a\0b", 3));
}

}  // namespace
}  // namespace kavro::sys
