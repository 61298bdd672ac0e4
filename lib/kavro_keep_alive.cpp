#include "lib/kavro_keep_alive.h"

#include <memory>

namespace kavro::api {
namespace {
// Set when the thread's clock is destroyed (a plain flag, which outlives it):
// sessions freed later on that thread have nothing left to remove.
thread_local bool tClockGone = false;
}  // namespace

TKeepAliveClock* TKeepAliveClock::Current() {
    if (tClockGone) return nullptr;
    // After the thread's loop: destroyed before it.
    sys::TEventLoop::Current();
    thread_local std::unique_ptr<TKeepAliveClock> clock(new TKeepAliveClock());
    return clock.get();
}

TKeepAliveClock::~TKeepAliveClock() {
    tClockGone = true;
    if (timer_) sys::TEventLoop::Current().CancelTimer(timer_);
}

uint64_t TKeepAliveClock::Add(uint32_t PeriodMs, TFn Fn, void* Arg) {
    const uint64_t id = next_++;
    const Clock::time_point due = Clock::now() + std::chrono::milliseconds(PeriodMs);
    ticks_[id] = TTick{due, PeriodMs, Fn, Arg};
    heap_.push({due, id});
    Arm();
    return id;
}

void TKeepAliveClock::Remove(uint64_t Id) {
    // The heap entry stays until it comes up and is skipped then.
    ticks_.erase(Id);
    if (ticks_.empty()) {
        heap_ = {};
        Arm();
    }
}

void TKeepAliveClock::Arm() {
    while (!heap_.empty()) {
        const auto it = ticks_.find(heap_.top().Id);
        if (it != ticks_.end() && it->second.Due == heap_.top().Due) break;
        heap_.pop();  // removed, or re-armed
    }
    sys::TEventLoop& loop = sys::TEventLoop::Current();
    if (heap_.empty()) {
        if (timer_) loop.CancelTimer(timer_);
        timer_ = 0;
        return;
    }
    const Clock::time_point due = heap_.top().Due;
    if (timer_ && armedFor_ == due) return;
    if (timer_) loop.CancelTimer(timer_);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
    armedFor_ = due;
    timer_ = loop.AddTimer(wait > 0 ? static_cast<uint32_t>(wait) : 0, false, [this] { Fire(); });
}

void TKeepAliveClock::Fire() {
    timer_ = 0;  // a one-shot timer: gone once it ran
    const Clock::time_point now = Clock::now();
    const Clock::time_point horizon = now + std::chrono::milliseconds(kCoalesceMs);
    // Only ticks due by the horizon when this pass began; a tick re-armed
    // below is a period later and waits for a later pass.
    while (!heap_.empty() && heap_.top().Due <= horizon) {
        const TEntry e = heap_.top();
        heap_.pop();
        const auto it = ticks_.find(e.Id);
        if (it == ticks_.end() || it->second.Due != e.Due) continue;  // removed, or re-armed
        TTick& t = it->second;
        t.Due += std::chrono::milliseconds(t.PeriodMs);
        if (t.Due <= now) t.Due = now + std::chrono::milliseconds(t.PeriodMs);  // late: no burst
        heap_.push({t.Due, e.Id});
        // The tick may remove itself or others, or add ticks.
        const TFn fn = t.Fn;
        void* const arg = t.Arg;
        fn(arg);
    }
    Arm();
}

void TKeepAliveTick::SetEnabled(bool Value) {
    if (Value == Enabled()) return;
    TKeepAliveClock* clock = TKeepAliveClock::Current();
    if (Value) {
        if (clock) FId = clock->Add(FPeriodMs, FFn, FArg);
    } else {
        if (clock) clock->Remove(FId);
        FId = 0;
    }
}

}  // namespace kavro::api
