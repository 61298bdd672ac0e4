#include "core/sys/lifetime.h"

#include <mutex>
#include <vector>

namespace kavro::sys {
namespace {

// Slots of the lifetimes of the process. Never freed: a watch may outlive
// its object and the static objects of the program (a task still queued
// at exit), and must still read its slot. The pool grows to the largest
// number of lifetimes alive at once.
struct TSlotPool {
    static constexpr size_t kChunk = 256;
    std::mutex mutex;
    std::vector<TLifeSlot*> free;

    TLifeSlot* Take() {
        std::lock_guard<std::mutex> lock(mutex);
        if (free.empty()) {
            auto* chunk = new TLifeSlot[kChunk];
            free.reserve(free.size() + kChunk);
            for (size_t i = kChunk; i-- > 0;) {
                chunk[i].store(0, std::memory_order_relaxed);
                free.push_back(&chunk[i]);
            }
        }
        TLifeSlot* slot = free.back();
        free.pop_back();
        return slot;
    }

    void Give(TLifeSlot* Slot) {
        std::lock_guard<std::mutex> lock(mutex);
        free.push_back(Slot);
    }
};

TSlotPool& Pool() {
    static TSlotPool* pool = new TSlotPool;
    return *pool;
}

}  // namespace

TLifetime::TLifetime() : slot_(Pool().Take()) {}

TLifetime::~TLifetime() {
    Bump();
    // A slot whose number would wrap is not used again: no generation of a
    // slot ever repeats, so no old watch can match a later object.
    if (slot_->load(std::memory_order_relaxed) != UINTPTR_MAX) Pool().Give(slot_);
}

}  // namespace kavro::sys
