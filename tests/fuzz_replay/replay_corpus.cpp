// A fuzz target's committed seed corpus, replayed through the target as a
// unit test, so that an input that once broke a parser is run again in
// every build (native, sanitizers, Windows under wine), not only in the
// fuzz build. The target's own checks end the program on a violation.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

namespace {

TEST(FuzzCorpus, EveryInputRunsThroughTheTarget) {
    namespace fs = std::filesystem;
    size_t inputs = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(KAVRO_CORPUS_DIR))) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(e.path().filename().string());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        ++inputs;
    }
    EXPECT_GT(inputs, 0u) << "no seed inputs in " << KAVRO_CORPUS_DIR;
}

}  // namespace
