// The engine's receive buffer: cutting a stream of message-sized packets.
// The cost per packet must not grow with the number of packets waiting in
// the buffer, and a long stream delivered in 64 KiB reads is cut in one
// linear pass.
#include <benchmark/benchmark.h>

#include <string>

#include "core/engine/packet_buffer.h"
#include "core/engine/u_kavro_proto.h"
#include "tests/bench/im_receive_common.h"
#include "tests/support/memory_transport.h"
#include "core/wire/u_im_utils.h"

namespace {

// A stream of N inbound message packets of about 100 octets of text each.
// N inbound messages of 100 text octets (the stream the message benchmarks use).
std::string Stream(size_t n) { return kavro::bench::ImStream(n); }

// N packets handed over as one buffer.
void BM_CutOneBuffer(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const std::string stream = Stream(n);
    for (auto _ : state) {
        kavro::TPacketBuffer buf;
        buf.Append(stream);
        kavro::TKavroPacketView v;
        size_t got = 0;
        while (buf.Next(v)) got += v.DataLen;
        benchmark::DoNotOptimize(got);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_CutOneBuffer)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// 1,000,000 packets delivered in 64 KiB reads, as the socket delivers them.
void BM_CutStreamIn64KiBReads(benchmark::State& state) {
    const std::string stream = Stream(1000000);
    for (auto _ : state) {
        kavro::TPacketBuffer buf;
        kavro::TKavroPacketView v;
        size_t got = 0;
        for (size_t at = 0; at < stream.size(); at += 65536) {
            buf.Append(std::string_view(stream).substr(at, 65536));
            while (buf.Next(v)) ++got;
            buf.Trim();
        }
        benchmark::DoNotOptimize(got);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 1000000));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_CutStreamIn64KiBReads)->Unit(benchmark::kMillisecond);

// The engine's whole receive path (buffer, cut, header record, dispatch):
// 1,000,000 packets in 64 KiB reads, or N packets handed over as one read.
void FeedEngine(const std::string& stream, size_t read) {
    // Connected in memory (the hello written), not logged in: the packets
    // go through the buffer, the cut and the dispatch.
    kavro::TKavroClient engine(
        std::make_unique<kavro::test::TMemoryTransport>(std::make_shared<kavro::test::TMemoryLink>()));
    engine.SetLoginServer(u"bench.test");
    engine.Login();
    for (size_t at = 0; at < stream.size(); at += read)
        engine.TransportReceived(std::string_view(stream).substr(at, read));
}

void BM_EngineReceive64KiBReads(benchmark::State& state) {
    const std::string stream = Stream(1000000);
    for (auto _ : state) FeedEngine(stream, 65536);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 1000000));
}
BENCHMARK(BM_EngineReceive64KiBReads)->Unit(benchmark::kMillisecond);

void BM_EngineReceiveOneBuffer(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const std::string stream = Stream(n);
    for (auto _ : state) FeedEngine(stream, stream.size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_EngineReceiveOneBuffer)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
