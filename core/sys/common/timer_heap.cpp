#include "core/sys/timer_heap.h"

namespace kavro::sys {

TTimerId TTimerHeap::Add(uint32_t Ms, bool Repeat, TTask Task) {
    const TTimerId id = next_++;
    const auto due = Clock::now() + std::chrono::milliseconds(Ms);
    timers_[id] = Timer{due, Ms, Repeat, std::make_shared<TTask>(std::move(Task))};
    heap_.push({due, id});
    return id;
}

std::optional<TTimerHeap::Clock::time_point> TTimerHeap::NextDue() {
    while (!heap_.empty()) {
        const auto it = timers_.find(heap_.top().Id);
        if (it != timers_.end() && it->second.Due == heap_.top().Due) return heap_.top().Due;
        heap_.pop();  // cancelled or re-armed
    }
    return std::nullopt;
}

int TTimerHeap::RunDue() {
    if (heap_.empty()) return 0;
    int ran = 0;
    const auto now = Clock::now();
    // Only timers due now run in this pass; a repeating timer re-armed with
    // a zero interval waits for the next pass.
    while (!heap_.empty() && heap_.top().Due <= now) {
        const Entry e = heap_.top();
        heap_.pop();
        auto it = timers_.find(e.Id);
        if (it == timers_.end() || it->second.Due != e.Due) continue;  // cancelled or re-armed
        std::shared_ptr<TTask> task = it->second.Task;
        if (it->second.Repeat) {
            it->second.Due = now + std::chrono::milliseconds(it->second.IntervalMs ? it->second.IntervalMs : 1);
            heap_.push({it->second.Due, e.Id});
        } else {
            timers_.erase(it);
        }
        ++ran;
        (*task)();
    }
    return ran;
}

}  // namespace kavro::sys
