// Transport catalogue: parsing the server's block at 10, 1,000 and 100,000
// entries (time per entry should stay flat: parsing is linear), and the
// lookup by UUID that the feature queries make.
//
//   build/bench/tests/bench/bench_tp
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/model/u_kavro_tp.h"
#include "core/wire/u_im_utils.h"

namespace {

using namespace kavro;

// Entries like a real server's: names, a host and port, ten statuses,
// picture addresses and every flag written (the block writer writes them
// all, as a full server does). UUIDs differ per entry.
TBytes MakeCatalogue(uint32_t Count) {
    std::vector<TTranspItem> items(Count);
    for (uint32_t i = 0; i < Count; ++i) {
        TTranspItem& t = items[i];
        t.UUID = TBytes(12, 'u') + PackDWord(i);
        t.TransportFullName = u"Gateway network " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26));
        t.TransportShortName = u"gw";
        t.AccountIDsName = u"Gateway id";
        t.DefServerHostIP = u"gateway.example.org";
        t.DefServerPortNum = 5222;
        for (uint32_t s = 0; s < TP_PRES_STATUSES_COUNT; ++s) t.PresStatusesArray[s] = s;
        t.AddAccsSupport = t.DelAccsSupport = t.MsgAcksSupport = (i % 2) == 0;
        t.PngRc.StatusPicsURLs = u"https://pics.example.org/status/";
        t.DetsFields.NickNameField = t.DetsFields.CityField = true;
        t.SrchFields.AccountField = true;
    }
    return BuildTransportItems(items);
}

// Seconds per entry, shown with an SI prefix ("850n" is 850 ns).
void SetTimePerEntry(benchmark::State& State) {
    State.counters["time/entry"] = benchmark::Counter(static_cast<double>(State.iterations() * State.range(0)),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ParseTransportItems(benchmark::State& State) {
    const TBytes block = MakeCatalogue(static_cast<uint32_t>(State.range(0)));
    TKavroTP tp;
    for (auto _ : State) {
        tp.ParseTransportItems(block);
        benchmark::DoNotOptimize(tp.GetTransportItemsCount());
    }
    State.SetItemsProcessed(State.iterations() * State.range(0));
    State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(block.size()));
    SetTimePerEntry(State);
}
BENCHMARK(BM_ParseTransportItems)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A hostile block: a count of 4294967295 in front of one entry. Parsing
// stops when the block is exhausted, so this costs what one entry costs.
void BM_ParseHugeCount(benchmark::State& State) {
    TBytes block = MakeCatalogue(1);
    block.replace(0, 4, PackDWord(0xFFFFFFFFu));
    TKavroTP tp;
    for (auto _ : State) {
        tp.ParseTransportItems(block);
        benchmark::DoNotOptimize(tp.GetTransportItemsCount());
    }
}
BENCHMARK(BM_ParseHugeCount);

// Supports on a catalogue of State.range(0) entries, for the last entry
// (the lookup walks the catalogue; real catalogues hold a handful).
void BM_Supports(benchmark::State& State) {
    const uint32_t n = static_cast<uint32_t>(State.range(0));
    TKavroTP tp;
    tp.ParseTransportItems(MakeCatalogue(n));
    const TBytes last = TBytes(12, 'u') + PackDWord(n - 1);
    for (auto _ : State) benchmark::DoNotOptimize(tp.Supports(last, TP_SUPPORT_ADD_ACCS));
}
BENCHMARK(BM_Supports)->Arg(10)->Arg(1000);

}  // namespace
