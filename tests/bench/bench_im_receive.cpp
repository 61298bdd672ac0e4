// Inbound instant messages per second: 1,000,000 messages of 100 octets of
// text through the engine's whole receive path (socket data callback,
// receive buffer, dispatch, message handler, OnMsgRcvd) in 16 KiB reads,
// beside a bare parser that builds one record per packet. Instruction
// counts per message come from im_receive_once under callgrind.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/bench/im_receive_common.h"

namespace {

constexpr size_t kMessages = 1000000;

const std::string& Stream() {
    static const std::string stream = kavro::bench::ImStream(kMessages);
    return stream;
}

void BM_ImEngineReceive(benchmark::State& state) {
    const std::string& stream = Stream();
    for (auto _ : state) {
        kavro::bench::TImEngine e;  // microseconds, beside the stream's milliseconds
        kavro::bench::FeedInReads(e, stream);
        if (e.messages != kMessages) state.SkipWithError("messages lost");
        benchmark::DoNotOptimize(e.octets);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kMessages));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_ImEngineReceive)->Unit(benchmark::kMillisecond);

void BM_ImPlainParser(benchmark::State& state) {
    const std::string& stream = Stream();
    for (auto _ : state) {
        kavro::bench::TPlainImParser p;
        kavro::bench::FeedInReads(p, stream);
        if (p.messages != kMessages) state.SkipWithError("messages lost");
        benchmark::DoNotOptimize(p.octets);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kMessages));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_ImPlainParser)->Unit(benchmark::kMillisecond);

}  // namespace
