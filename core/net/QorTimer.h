// TBestTimer: a small periodic timer that needs no owner. It ticks on the
// event loop of the thread that armed it, until it is disabled.
#pragma once

#include <cstdint>
#include <functional>

#include "core/sys/event_loop.h"

namespace kavro {

class TBestTimer {
public:
    using TNotifyEvent = std::function<void(TBestTimer& Sender)>;

    // Disabled, interval 1000 ms, no handler.
    TBestTimer() = default;
    // Stops the timer.
    ~TBestTimer();
    TBestTimer(const TBestTimer&) = delete;
    TBestTimer& operator=(const TBestTimer&) = delete;

    bool Enabled() const { return FEnabled; }
    // Changing the value re-evaluates the timer; the same value does nothing.
    void SetEnabled(bool Value);

    uint32_t Interval() const { return FInterval; }
    // A new value restarts the period; the current value does not.
    void SetInterval(uint32_t Value);

    const TNotifyEvent& OnTimer() const { return FOnTimer; }
    // Always re-evaluates the timer (restarting the period when it runs).
    void SetOnTimer(TNotifyEvent Value);

    // True while a system timer is armed (enabled, interval not 0, handler
    // assigned).
    bool Armed() const { return FTimerId != 0; }

private:
    // Stops the running timer, then arms a new one on the calling thread's
    // loop when enabled with a non-zero interval and a handler.
    void UpdateTimer();
    void Tick();

    uint32_t FInterval = 1000;
    TNotifyEvent FOnTimer;
    bool FEnabled = false;
    sys::TEventLoop* FLoop = nullptr;  // loop of the arming thread
    sys::TTimerId FTimerId = 0;
};

}  // namespace kavro
