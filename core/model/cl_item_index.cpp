#include "core/model/cl_item_index.h"

#include <algorithm>
#include <utility>

namespace kavro {

namespace {
// The smallest table: a short contact list keeps a small one (the table
// doubles as the list grows).
constexpr size_t kMinCapacity = 4;
constexpr int kMinBits = 2;  // kMinCapacity == 1 << kMinBits
}  // namespace

size_t TCLItemIndex::Home(uint32_t ItemID) const {
    // Fibonacci hashing: the high bits of the product spread ItemIDs that
    // differ only in their low bits (servers hand them out in sequence).
    return static_cast<size_t>((ItemID * 0x9E3779B97F4A7C15ull) >> FShift);
}

size_t TCLItemIndex::Probe(uint32_t ItemID) const {
    size_t i = Home(ItemID);
    while (FSlots[i].Item && FSlots[i].ID != ItemID) i = (i + 1) & FMask;
    return i;
}

TKavroItem* TCLItemIndex::Find(uint32_t ItemID) const {
    if (FCount == 0) return nullptr;
    return FSlots[Probe(ItemID)].Item;
}

bool TCLItemIndex::Insert(uint32_t ItemID, TKavroItem* Item) {
    if ((FCount + 1) * 2 > FSlots.size()) Grow((FCount + 1) * 2);
    TSlot& slot = FSlots[Probe(ItemID)];
    if (slot.Item) return false;
    slot.ID = ItemID;
    slot.Item = Item;
    ++FCount;
    return true;
}

void TCLItemIndex::Set(uint32_t ItemID, TKavroItem* Item) {
    if (FCount == 0) return;
    TSlot& slot = FSlots[Probe(ItemID)];
    if (slot.Item) slot.Item = Item;
}

void TCLItemIndex::Erase(uint32_t ItemID) {
    if (FCount == 0) return;
    size_t hole = Probe(ItemID);
    if (!FSlots[hole].Item) return;
    // Backward shift: move each following entry of the run into the hole
    // unless its home lies cyclically in (hole, j], where it must stay.
    for (size_t j = (hole + 1) & FMask; FSlots[j].Item; j = (j + 1) & FMask) {
        const size_t home = Home(FSlots[j].ID);
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (stays) continue;
        FSlots[hole] = FSlots[j];
        hole = j;
    }
    FSlots[hole] = TSlot{};
    --FCount;
}

void TCLItemIndex::Reset(size_t Count) {
    int bits = 0;
    const size_t capacity = Count > 0 ? CapacityFor(Count * 2, bits) : 0;
    if (capacity != FSlots.size()) {
        std::vector<TSlot> slots(capacity);
        FSlots.swap(slots);
        FMask = capacity > 0 ? capacity - 1 : 0;
        FShift = 64 - bits;
    }
    Clear();
}

void TCLItemIndex::Clear() {
    std::fill(FSlots.begin(), FSlots.end(), TSlot{});
    FCount = 0;
}

size_t TCLItemIndex::CapacityFor(size_t MinCapacity, int& Bits) {
    size_t capacity = kMinCapacity;
    Bits = kMinBits;
    while (capacity < MinCapacity) {
        capacity *= 2;
        ++Bits;
    }
    return capacity;
}

void TCLItemIndex::Grow(size_t MinCapacity) {
    int bits = 0;
    const size_t capacity = CapacityFor(MinCapacity, bits);
    // Allocate before touching anything, so that running out of memory
    // leaves the table as it was.
    std::vector<TSlot> slots(capacity);
    slots.swap(FSlots);
    FMask = capacity - 1;
    FShift = 64 - bits;
    for (const TSlot& s : slots)
        if (s.Item) FSlots[Probe(s.ID)] = s;
}

}  // namespace kavro
