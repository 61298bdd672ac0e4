// TCLItemIndex: ItemID -> item, for the contact-list item list.
//
// An open-addressing hash table with linear probing in one flat array: no
// allocation per entry and one or two cache lines per lookup, which matters
// when a list of 100,000 items is rebuilt on every contact-list reply. The
// table is at most half full; erasing shifts the following entries back,
// so lookups never meet tombstones. Which item an ItemID should map to
// (the first in list order) is the list's business, not the table's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/model/u_cl_const.h"

namespace kavro {

class TCLItemIndex {
public:
    // The item stored for ItemID, or null.
    TKavroItem* Find(uint32_t ItemID) const;
    // Stores Item for ItemID unless ItemID is already present; returns
    // whether it stored. Item must not be null.
    bool Insert(uint32_t ItemID, TKavroItem* Item);
    // Replaces the item stored for ItemID, which must be present.
    void Set(uint32_t ItemID, TKavroItem* Item);
    void Erase(uint32_t ItemID);
    // Empties the table and makes room for Count entries. Storage of the
    // right size is kept: a list rebuilt at the same size allocates nothing.
    void Reset(size_t Count);
    // Empties the table, keeping its storage for the next Reset.
    void Clear();
    size_t Size() const { return FCount; }

private:
    struct TSlot {
        uint32_t ID = 0;
        TKavroItem* Item = nullptr;  // null: the slot is free
    };

    static size_t CapacityFor(size_t Count, int& Bits);
    size_t Home(uint32_t ItemID) const;
    // The slot holding ItemID, or the free slot where it would go.
    size_t Probe(uint32_t ItemID) const;
    void Grow(size_t MinCapacity);

    std::vector<TSlot> FSlots;
    size_t FMask = 0;
    int FShift = 64;
    size_t FCount = 0;
};

}  // namespace kavro
