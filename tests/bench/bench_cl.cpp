// Contact-list store: parsing and writing the binary form at 1,000, 10,000
// and 100,000 items (time per item should stay flat: both are linear), and
// the lookup by ItemID on the largest list.
//
//   build/bench/tests/bench/bench_cl
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/model/u_kavro_cl_client.h"
#include "core/wire/u_im_utils.h"

namespace {

using namespace kavro;

// A list like a real one: a group per 50 items, otherwise contacts with an
// account, a name, a privacy type and sometimes the authorization flag and
// an unknown property, plus a transport and some notes. ItemIDs are
// scattered, as servers hand them out.
TBytes MakeList(uint32_t Count, std::vector<uint32_t>& IDs) {
    std::mt19937 rng(Count);
    TBytes out;
    AppendDWord(out, Count);
    IDs.clear();
    for (uint32_t i = 0; i < Count; ++i) {
        const uint32_t id = (i * 2654435761u) ^ 0x5bd1e995u;
        IDs.push_back(id);
        TBytes block;
        uint16_t type = CL_ITEM_CONTACT;
        if (i % 50 == 0) {
            type = CL_ITEM_GROUP;
            AppendSTLD(block, sTLD_0001_GROUP_NAME, "Group " + std::to_string(i / 50));
        } else if (i % 997 == 1) {
            type = CL_ITEM_TRANSPORT;
            AppendSTLD(block, sTLD_1002_TP_UUID, TBytes(16, '\x42'));
            AppendSTLD(block, sTLD_1003_TP_ACC_NAME, "gateway" + std::to_string(i) + "@example.org");
            AppendSTLD(block, sTLD_1004_TP_FRLY_NAME, "Gateway");
        } else if (i % 101 == 2) {
            type = CL_ITEM_NOTE;
            AppendSTLD(block, sTLD_2001_NOTE_NAME, "note " + std::to_string(i));
            AppendSTLD(block, sTLD_2002_NOTE_TYPE, "\x02");
            AppendSTLD(block, sTLD_2003_NOTE_TEXT, "some text of a note, a line or two long");
            AppendSTLD(block, sTLD_2004_NOTE_DATE, PackQWord(1700000000));
            AppendSTLD(block, sTLD_2005_NOTE_MD5, TBytes(16, '\x17'));
        } else {
            AppendSTLD(block, sTLD_0002_ACCOUNT_NAME, "contact" + std::to_string(i) + "@example.org");
            AppendSTLD(block, sTLD_0003_CONTACT_NAME, "Contact Name " + std::to_string(i));
            AppendSTLD(block, sTLD_0004_PRIVACY_TYPE, "\x01");
            if (rng() % 4 == 0) AppendSTLD(block, sTLD_0005_AUTH_FLAG, {});
            if (rng() % 8 == 0) AppendSTLD(block, 0x7001, "extra");
        }
        AppendWord(out, type);
        AppendDWord(out, id);
        AppendDWord(out, IDs[(i / 50) * 50]);
        AppendDWord(out, static_cast<uint32_t>(block.size()));
        out += block;
    }
    return out;
}

// Seconds per item, shown with an SI prefix ("85n" is 85 ns).
void SetTimePerItem(benchmark::State& State) {
    State.counters["time/item"] = benchmark::Counter(static_cast<double>(State.iterations() * State.range(0)),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ParseContactList(benchmark::State& State) {
    std::vector<uint32_t> ids;
    const TBytes bin = MakeList(static_cast<uint32_t>(State.range(0)), ids);
    TKavroCL cl;
    for (auto _ : State) {
        cl.ParseContactList(bin);
        benchmark::DoNotOptimize(cl.GetItemsCount());
    }
    State.SetItemsProcessed(State.iterations() * State.range(0));
    State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(bin.size()));
    SetTimePerItem(State);
}
BENCHMARK(BM_ParseContactList)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_GetContactListBin(benchmark::State& State) {
    std::vector<uint32_t> ids;
    TKavroCL cl;
    cl.ParseContactList(MakeList(static_cast<uint32_t>(State.range(0)), ids));
    for (auto _ : State) {
        const TBytes out = cl.GetContactListBin();
        benchmark::DoNotOptimize(out.data());
    }
    State.SetItemsProcessed(State.iterations() * State.range(0));
    SetTimePerItem(State);
}
BENCHMARK(BM_GetContactListBin)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The floor under BM_ParseContactList: allocating as many items with two
// heap strings each and freeing the previous set, without reading anything.
// Time per item grows with the list here too (caches, the allocator's
// consolidation of freed chunks); what parsing adds is the difference.
void BM_AllocItemsBaseline(benchmark::State& State) {
    std::vector<std::unique_ptr<TKavroItem>> items;
    for (auto _ : State) {
        std::vector<std::unique_ptr<TKavroItem>> next;
        next.reserve(static_cast<size_t>(State.range(0)));
        for (int64_t i = 0; i < State.range(0); ++i) {
            auto item = std::make_unique<TKavroItem>();
            item->ItemData.sTLD_0002_ACCOUNT_NAME = u"contact12345@example.org";
            item->ItemData.sTLD_0003_CONTACT_NAME = u"Contact Name 12345";
            next.push_back(std::move(item));
        }
        items = std::move(next);
        benchmark::DoNotOptimize(items.data());
    }
    SetTimePerItem(State);
}
BENCHMARK(BM_AllocItemsBaseline)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Lookups by ItemID on the 100,000-item list, in random order: half hits,
// half misses.
void BM_GetItem(benchmark::State& State) {
    std::vector<uint32_t> ids;
    TKavroCL cl;
    cl.ParseContactList(MakeList(100000, ids));
    std::mt19937 rng(7);
    std::vector<uint32_t> keys;
    for (int i = 0; i < 4096; ++i) keys.push_back(i % 2 ? ids[rng() % ids.size()] : static_cast<uint32_t>(rng()));
    size_t k = 0;
    for (auto _ : State) {
        benchmark::DoNotOptimize(cl.GetItem(keys[k]));
        k = (k + 1) & 4095;
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_GetItem);

}  // namespace
