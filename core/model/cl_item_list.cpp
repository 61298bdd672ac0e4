#include "core/model/cl_item_list.h"

#include <algorithm>
#include <utility>

namespace kavro {

TKavroItem* TCLItemList::Find(uint32_t ItemID) const { return FIndex.Find(ItemID); }

bool TCLItemList::Contains(const TKavroItem* Item) const {
    // By address only: Item may already be gone, so it is never read.
    return Item && std::any_of(FItems.begin(), FItems.end(), [Item](const auto& p) { return p.get() == Item; });
}

TKavroItem* TCLItemList::Append(std::unique_ptr<TKavroItem> Item) {
    TKavroItem* raw = Item.get();
    // Whatever may run out of memory runs first; the list and its index
    // then change together.
    if (FItems.size() == FItems.capacity()) FItems.reserve(FItems.size() < 8 ? 16 : FItems.size() * 2);
    // An earlier item with the same ItemID stays the first match.
    FIndex.Insert(raw->ItemID, raw);
    FItems.push_back(std::move(Item));
    return raw;
}

void TCLItemList::Replace(TKavroItem& Item, const TKavroItem& Value) {
    const uint32_t oldID = Item.ItemID;
    Item = Value;
    // The store replaces only items it found by the new content's ItemID, so
    // the index normally stays right; a changed ItemID is rare enough to
    // rebuild for.
    if (Item.ItemID != oldID) RebuildIndex();
}

bool TCLItemList::Remove(const TKavroItem* Item) {
    if (!Item) return false;
    const auto pos = std::find_if(FItems.begin(), FItems.end(), [Item](const auto& p) { return p.get() == Item; });
    if (pos == FItems.end()) return false;
    std::unique_ptr<TKavroItem> owned = std::move(*pos);
    const auto next = FItems.erase(pos);
    const uint32_t id = owned->ItemID;
    if (FIndex.Find(id) == owned.get()) {
        // It was the first match: the next one with that ItemID, if any, can
        // only come after it.
        const auto later = std::find_if(next, FItems.end(), [id](const auto& p) { return p->ItemID == id; });
        if (later == FItems.end())
            FIndex.Erase(id);
        else
            FIndex.Set(id, later->get());
    }
    Retire(std::move(owned));
    return true;
}

void TCLItemList::Clear() {
    FIndex.Clear();
    TItems items = std::move(FItems);
    FItems.clear();
    while (!items.empty()) {
        Retire(std::move(items.back()));
        items.pop_back();
    }
}

void TCLItemList::Assign(TItems Items) {
    Clear();
    FItems = std::move(Items);
    RebuildIndex();
}

void TCLItemList::Retire(std::unique_ptr<TKavroItem> Item) {
    // Otherwise Item goes out of scope here and is freed.
    if (FDeferDepth > 0) FParked.push_back(std::move(Item));
}

void TCLItemList::RebuildIndex() {
    FIndex.Reset(FItems.size());
    for (const auto& p : FItems) FIndex.Insert(p->ItemID, p.get());
}

void TCLItemList::EndDefer() {
    if (--FDeferDepth == 0) {
        // Settle the list's state before any item's destructor runs.
        TItems parked = std::move(FParked);
        FParked.clear();
    }
}

}  // namespace kavro
