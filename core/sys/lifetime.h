// TLifetime and TLifeWatch: "is the object still there?" for code that
// raises events whose handlers may destroy the object that raised them.
//
// An object holds one TLifetime. Before raising an event (or posting work
// that runs later) it takes a TLifeWatch; after the handler returns it
// checks the watch once and touches nothing of itself when Ended() says
// the object is gone. A watch is a weak reference: it may outlive the
// object, be copied into posted tasks and to other threads, and is checked
// in O(1).
//
// Renew() ends every watch taken so far while the object lives on: work
// posted for an earlier connection then sees that connection as ended.
// One thread owns the object: it alone takes watches, renews and ends.
//
// A lifetime is a slot holding a generation number; a watch is the slot
// and the generation it saw. Ending bumps the generation. Slots come from a
// pool that is never freed and are reused after their object is gone, with
// the generation still counting up, so a watch of a gone object never
// matches again. Taking, copying, dropping and checking a watch cost a
// load and a store: no allocation, no atomic read-modify-write (the hot
// path raises an event per received packet).
#pragma once

#include <atomic>
#include <cstdint>

namespace kavro::sys {

using TLifeSlot = std::atomic<uintptr_t>;

class TLifeWatch {
public:
    TLifeWatch() = default;
    // True once the watched object was destroyed (or renewed or ended).
    bool Ended() const { return !slot_ || slot_->load(std::memory_order_acquire) != gen_; }

private:
    friend class TLifetime;
    TLifeWatch(const TLifeSlot* Slot, uintptr_t Gen) : slot_(Slot), gen_(Gen) {}
    const TLifeSlot* slot_ = nullptr;
    uintptr_t gen_ = 0;
};

class TLifetime {
public:
    TLifetime();
    // Ends every watch and gives the slot back.
    ~TLifetime();
    // Copies and moves would share or steal the owner's identity.
    TLifetime(const TLifetime&) = delete;
    TLifetime& operator=(const TLifetime&) = delete;

    TLifeWatch Watch() const {
        return ended_ ? TLifeWatch() : TLifeWatch(slot_, slot_->load(std::memory_order_relaxed));
    }
    // Ends every watch now, for a destructor that must look gone to the
    // events its own clean-up raises. Watches taken afterwards are ended too.
    void End() {
        Bump();
        ended_ = true;
    }
    // Ends every watch taken so far; later watches see the object alive.
    void Renew() {
        Bump();
        ended_ = false;
    }

private:
    // Only the owner writes the slot: a plain store of the next number.
    void Bump() { slot_->store(slot_->load(std::memory_order_relaxed) + 1, std::memory_order_release); }

    TLifeSlot* slot_;
    bool ended_ = false;
};

}  // namespace kavro::sys
