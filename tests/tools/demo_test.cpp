// `kavro demo` in-process: it reports success only when every step of the
// session happened, and its transcript shows them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tools/kavro/demo.h"

TEST(Demo, EveryStepHappens) {
    // RunDemo writes its transcript to a temporary file that is rewound before reading, because
    // writing leaves the position at the end.
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(kavro::tools::RunDemo(out), 0);
    std::rewind(out);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
    std::fclose(out);
    // Each phrase marks one step of the demo session; a missing phrase is reported together with
    // the whole transcript.
    for (const char* line :
         {"contact list received", "authorization request from alice", "granted", "sees bob online, status 2",
          "delivery report from bob", "(stored while offline)", "city \"Lisbon\"", "search result (code 0): alice",
          "message from parrot: \"Hello, echo!\"", "avatar change confirmed", "avatar received, code 0",
          "received minutes.txt", "MD5 checked", "demo complete"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // No step may report FAILED, even if every expected phrase is present.
    EXPECT_EQ(text.find("FAILED"), std::string::npos) << text;
}
