// Text as octets of the ANSI code page: Windows-1252 natively, the
// system's code page on Windows (checked where that is Windows-1252 too).
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <string>

#include "core/sys/ansi_code_page.h"

namespace kavro::sys {
namespace {

bool CodePageIs1252() {
#ifdef _WIN32
    return GetACP() == 1252;
#else
    return true;
#endif
}

TEST(AnsiOctets, Windows1252) {
    EXPECT_EQ(AnsiOctets(u""), "");
    EXPECT_EQ(AnsiOctets(u"kavro.example.test"), "kavro.example.test");
    if (!CodePageIs1252()) GTEST_SKIP() << "the system's ANSI code page is not Windows-1252";
    struct TCase {
        std::u16string text;
        std::string octets;
    };
    const TCase cases[] = {
        {u"Gr\u00FC\u00DFe",
         "Gr\xFC\xDF"
         "e"},                                                    // Latin-1 letters keep their value
        {u"\u20AC \u201Cq\u201D \u2122", "\x80 \x93q\x94 \x99"},  // the 0x80-0x9F range of the code page
        {u"\u0152\u0153\u0178", "\x8C\x9C\x9F"},
        {u"\u0081\u008D", "\x81\x8D"},  // unassigned octets: the C1 control of that value
    };
    for (const TCase& c : cases) EXPECT_EQ(AnsiOctets(c.text), c.octets);
}

#ifndef _WIN32
// What the code page cannot hold. (Windows converts such characters its own
// way, with "best fit" letters; the library leaves that to the system.)
TEST(AnsiOctets, OutsideTheCodePageIsAQuestionMarkPerCharacter) {
    EXPECT_EQ(AnsiOctets(u"\u0100\u4E2D"), "??");
    EXPECT_EQ(AnsiOctets(u"a\U0001F600b"), "a?b");  // a surrogate pair is one character
    EXPECT_EQ(AnsiOctets(u"\u0080\u009F"), "??");   // C1 controls the code page gives letters to
}
#endif

}  // namespace
}  // namespace kavro::sys
