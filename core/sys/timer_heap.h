// The timers of one event loop: a min-heap of due times over a table of
// live timers, shared by the posix and win32 backends.
//
// Cancelling erases the timer from the table at once; its heap entry stays
// until it comes up and is then skipped, so cancelling (even from inside a
// timer's own callback, or a timer due in the same pass) is O(1) and safe.
#pragma once

#include <chrono>
#include <optional>
#include <queue>
#include <unordered_map>
#include <vector>

#include "core/sys/event_loop.h"

namespace kavro::sys {

class TTimerHeap {
public:
    using Clock = std::chrono::steady_clock;

    // Task runs after Ms milliseconds (and every Ms while Repeat).
    TTimerId Add(uint32_t Ms, bool Repeat, TTask Task);
    void Cancel(TTimerId Id) { timers_.erase(Id); }

    // When the earliest live timer is due; nothing when no timer runs.
    // Drops the entries of cancelled timers on the way.
    std::optional<Clock::time_point> NextDue();

    // Runs every timer due now, in due order, and returns how many ran. A
    // repeating timer is re-armed (counted from now, so a late tick causes
    // no burst) before its callback, which may cancel it.
    int RunDue();

private:
    struct Timer {
        Clock::time_point Due;
        uint32_t IntervalMs;
        bool Repeat;
        std::shared_ptr<TTask> Task;  // kept alive while it runs
    };
    struct Entry {
        Clock::time_point Due;
        TTimerId Id;
        bool operator>(const Entry& o) const { return Due > o.Due || (Due == o.Due && Id > o.Id); }
    };

    TTimerId next_ = 1;
    std::unordered_map<TTimerId, Timer> timers_;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap_;
};

}  // namespace kavro::sys
