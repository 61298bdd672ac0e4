// Cost of the wire-format layer: walking TLD bodies, cutting packets from a
// receive stream, and converting message text between UTF-8 and UTF-16.
//
// The body walk is run for 100 to 100000 elements and fitted to O(N): the
// walk must stay linear in the number of elements (each reader is O(1) on
// the body view), so the per-element cost is the same at every size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/wire/u_im_utils.h"
#include "core/wire/utf.h"
#include "tests/support/packets.h"

namespace kavro {
namespace {

// Element types of the benchmark body, one per kind of value.
enum : uint32_t { kDWord = 1, kWord = 2, kText = 3, kRaw = 4, kFlag = 5 };

// A body of N elements cycling through every kind: dword, word, text
// (mixed scripts, 20 octets), raw (16 octets) and flag.
TBytes MakeBody(int64_t N) {
    const std::string text = Utf16ToUtf8(u"Grüße, мир 🙂");
    const std::string raw(16, '\xA5');
    TBytes body;
    for (int64_t i = 0; i < N; ++i) {
        switch (i % 5) {
            case 0: AppendTLD(body, kDWord, PackDWord(static_cast<uint32_t>(i))); break;
            case 1: AppendTLD(body, kWord, PackWord(static_cast<uint16_t>(i))); break;
            case 2: AppendTLD(body, kText, text); break;
            case 3: AppendTLD(body, kRaw, raw); break;
            default: AppendTLD(body, kFlag, ""); break;
        }
    }
    return body;
}

// The walk of a family handler: each known type with its kind's reader.
void BM_WalkTlds(benchmark::State& state) {
    const int64_t n = state.range(0);
    const TBytes bytes = MakeBody(n);
    for (auto _ : state) {
        std::string_view body = bytes;
        uint64_t sum = 0;
        uint32_t type, len;
        while (NextTLD(body, type, len)) {
            switch (type) {
                case kDWord: sum += ReadDWord(body, len); break;
                case kWord: sum += ReadWord(body, len); break;
                case kText: sum += ReadUtf8(body, len).size(); break;
                case kRaw: sum += ReadRaw(body, len).size(); break;
                case kFlag: ++sum; break;
                default: Skip(body, len); break;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetComplexityN(n);
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_WalkTlds)->RangeMultiplier(10)->Range(100, 100000)->Complexity(benchmark::oN);

// Cutting a receive buffer of 10000 small packets (bodies of 0 to 63
// octets) into packets, as the connection's read loop does.
void BM_ParseHeaderStream(benchmark::State& state) {
    constexpr int kPackets = 10000;
    std::string stream;
    for (int i = 0; i < kPackets; ++i)
        stream += test::RawPacket(static_cast<uint16_t>(1 + i % 8), static_cast<uint16_t>(i % 20), 0,
                                  std::string(static_cast<size_t>(i % 64), 'x'), static_cast<uint32_t>(i));
    for (auto _ : state) {
        std::string_view rest = stream;
        TKavroPacketView packet;
        uint64_t sum = 0;
        while (ParseHeader(rest, packet)) {
            sum += packet.BexType + packet.Data.size();
            rest.remove_prefix(KAVRO_HEADER_LEN + packet.DataLen);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kPackets);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_ParseHeaderStream);

// Message texts of about 100 octets of UTF-8: ASCII only, and mixed
// scripts with characters of every encoded length.
const std::u16string& Text(int64_t Which) {
    static const std::u16string ascii =
        u"The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs, 0123456789!";
    static const std::u16string mixed =
        u"Grüße aus Köln! Привет, как дела? 你好，世界。 🙂👍 Bis später, ça va?";
    return Which == 0 ? ascii : mixed;
}

void BM_Utf8ToUtf16(benchmark::State& state) {
    const std::string utf8 = Utf16ToUtf8(Text(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(Utf8ToUtf16(utf8));
    state.SetLabel(state.range(0) == 0 ? "ascii" : "mixed");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(utf8.size()));
}
BENCHMARK(BM_Utf8ToUtf16)->Arg(0)->Arg(1);

void BM_Utf16ToUtf8(benchmark::State& state) {
    const std::u16string& text = Text(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(Utf16ToUtf8(text));
    state.SetLabel(state.range(0) == 0 ? "ascii" : "mixed");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Utf8Length(text)));
}
BENCHMARK(BM_Utf16ToUtf8)->Arg(0)->Arg(1);

}  // namespace
}  // namespace kavro

BENCHMARK_MAIN();
