// TCLItemList: the ordered, owned items of the contact-list store with an
// index by ItemID.
//
// The list keeps the server's order (additions appended). The index maps
// each ItemID to the first item in list order that carries it, so that
// Find gives the same answer as a scan from the front, in O(1) on average,
// also when ItemIDs repeat (the server may add an item whose ItemID is
// already taken). Every change goes through this class, which keeps the
// index in step.
//
// Item addresses are stable: an item never moves while it is in the list,
// and replacing its content keeps its address.
//
// Deferred frees: between BeginDefer and the matching EndDefer (nestable),
// removed items are parked instead of freed and are freed when the
// outermost EndDefer comes. The store brackets every operation that raises
// events and then goes on working with item pointers, so that
// - a pointer a handler received stays valid until that operation returns,
//   even if the handler removed the item, and
// - an address seen before a handler ran cannot be reused by an item that
//   the handler added, which makes "is this exact item still in the list?"
//   a sound question after the handler (see Contains and Remove).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/model/cl_item_index.h"
#include "core/model/u_cl_const.h"

namespace kavro {

class TCLItemList {
public:
    using TItems = std::vector<std::unique_ptr<TKavroItem>>;

    TCLItemList() = default;
    TCLItemList(const TCLItemList&) = delete;
    TCLItemList& operator=(const TCLItemList&) = delete;

    size_t Count() const { return FItems.size(); }
    bool Empty() const { return FItems.empty(); }
    // The item at list position Index (< Count()).
    TKavroItem* At(size_t Index) const { return FItems[Index].get(); }
    const TItems& Items() const { return FItems; }

    // The first item in list order with this ItemID, or null.
    TKavroItem* Find(uint32_t ItemID) const;
    // True while Item is one of the list's items. Compares addresses and
    // never reads Item, which may already be gone; O(n).
    bool Contains(const TKavroItem* Item) const;

    // Appends Item and returns its address.
    TKavroItem* Append(std::unique_ptr<TKavroItem> Item);
    // Replaces the content of Item, which must be in the list, by Value
    // (which may alias any item); the address stays.
    void Replace(TKavroItem& Item, const TKavroItem& Value);
    // Removes this exact item (found by address) and frees it, or parks it
    // while frees are deferred. Returns false when it is not in the list
    // (already removed, or the list was emptied).
    bool Remove(const TKavroItem* Item);
    // Empties the list; its items are freed from the last to the first, or
    // parked while frees are deferred.
    void Clear();
    // Replaces the content of an empty list by Items, in their order.
    void Assign(TItems Items);

    // Opens and closes a bracket of deferred frees (see above).
    void BeginDefer() { ++FDeferDepth; }
    void EndDefer();

private:
    // Frees Item now, or parks it while frees are deferred.
    void Retire(std::unique_ptr<TKavroItem> Item);
    void RebuildIndex();

    TItems FItems;
    TCLItemIndex FIndex;  // ItemID -> its first item in list order
    TItems FParked;
    int FDeferDepth = 0;
};

}  // namespace kavro
