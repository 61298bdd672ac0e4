#include "core/net/QorTimer.h"

namespace kavro {

TBestTimer::~TBestTimer() {
    FEnabled = false;
    if (FTimerId) UpdateTimer();
}

void TBestTimer::SetEnabled(bool Value) {
    if (Value == FEnabled) return;
    FEnabled = Value;
    UpdateTimer();
}

void TBestTimer::SetInterval(uint32_t Value) {
    if (Value == FInterval) return;
    FInterval = Value;
    UpdateTimer();
}

void TBestTimer::SetOnTimer(TNotifyEvent Value) {
    FOnTimer = std::move(Value);
    UpdateTimer();
}

void TBestTimer::UpdateTimer() {
    if (FTimerId) {
        FLoop->CancelTimer(FTimerId);
        FTimerId = 0;
        FLoop = nullptr;
    }
    if (FInterval != 0 && FEnabled && FOnTimer) {
        FLoop = &sys::TEventLoop::Current();
        FTimerId = FLoop->AddTimer(FInterval, true, [this] { Tick(); });
    }
}

void TBestTimer::Tick() {
    // A copy: the handler may replace itself or destroy this timer.
    TNotifyEvent handler = FOnTimer;
    if (!handler) return;
    try {
        handler(*this);
    } catch (...) {
        // A failing handler must not stop later ticks.
    }
}

}  // namespace kavro
