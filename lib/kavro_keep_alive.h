// TKeepAliveTick: the once-a-second keep-alive tick of an API session, driven
// by one timer per thread for all sessions of that thread.
//
// Each session keeps its own second: its ticks come every 1000 ms counted
// from when it was enabled. The thread's clock (TKeepAliveClock) arms one
// event-loop timer for the earliest tick due and, when it fires, runs every
// tick due within the next kCoalesceMs as well, so that a thread with many
// sessions wakes at most about 1000 / kCoalesceMs times a second instead of
// once per session. A tick may thus come up to kCoalesceMs early; its
// session's next tick is still counted from its own second, so nothing
// drifts. A tick that comes late (a busy thread) is not made up for: the
// next one is a period later, as with the loop's own repeating timers.
//
// Everything runs on the thread that enabled the tick; nothing is locked.
#pragma once

#include <chrono>
#include <cstdint>
#include <queue>
#include <unordered_map>
#include <vector>

#include "core/sys/event_loop.h"

namespace kavro::api {

class TKeepAliveClock {
public:
    using Clock = std::chrono::steady_clock;
    using TFn = void (*)(void* Arg);
    static constexpr uint32_t kCoalesceMs = 20;

    // The calling thread's clock; null once the thread's clock is gone (the
    // thread is ending).
    static TKeepAliveClock* Current();

    ~TKeepAliveClock();

    // Fn(Arg) every PeriodMs from now on, until Remove; returns its id.
    uint64_t Add(uint32_t PeriodMs, TFn Fn, void* Arg);
    // Stops the ticks of Id (also from inside a tick).
    void Remove(uint64_t Id);
    // Ticks registered now.
    size_t Size() const { return ticks_.size(); }

private:
    TKeepAliveClock() = default;

    struct TTick {
        Clock::time_point Due;
        uint32_t PeriodMs;
        TFn Fn;
        void* Arg;
    };
    struct TEntry {
        Clock::time_point Due;
        uint64_t Id;
        bool operator>(const TEntry& o) const { return Due > o.Due || (Due == o.Due && Id > o.Id); }
    };

    // Arms the loop's timer for the earliest live tick (or cancels it).
    void Arm();
    void Fire();

    uint64_t next_ = 1;
    std::unordered_map<uint64_t, TTick> ticks_;
    std::priority_queue<TEntry, std::vector<TEntry>, std::greater<TEntry>> heap_;
    sys::TTimerId timer_ = 0;
    Clock::time_point armedFor_{};
};

// A session's tick: disabled until SetEnabled(true).
class TKeepAliveTick {
public:
    TKeepAliveTick(uint32_t PeriodMs, TKeepAliveClock::TFn Fn, void* Arg) : FPeriodMs(PeriodMs), FFn(Fn), FArg(Arg) {}
    ~TKeepAliveTick() { SetEnabled(false); }
    TKeepAliveTick(const TKeepAliveTick&) = delete;
    TKeepAliveTick& operator=(const TKeepAliveTick&) = delete;

    bool Enabled() const { return FId != 0; }
    // Enabling starts the session's second now; the same value does nothing.
    void SetEnabled(bool Value);

private:
    uint32_t FPeriodMs;
    TKeepAliveClock::TFn FFn;
    void* FArg;
    uint64_t FId = 0;
};

}  // namespace kavro::api
