// The platform-independent part of TEventLoop: it forwards to the
// backend's TEventLoopImpl and builds Run and RunFor on RunOnce.
#include <chrono>

#include "core/sys/event_loop.h"
#ifdef _WIN32
#include "core/sys/win32/loop_win32.h"
#else
#include <time.h>

#include "core/sys/posix/loop_posix.h"
#endif

namespace kavro::sys {

namespace {
// Milliseconds of a monotonic clock that advances in the system's tick
// (a few milliseconds) and costs a fraction of a precise reading.
uint64_t CoarseMonotonicMs() {
#ifdef _WIN32
    return GetTickCount64();
#else
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
#endif
}
}  // namespace

TEventLoop::TEventLoop() : impl_(std::make_unique<TEventLoopImpl>()) {}
TEventLoop::~TEventLoop() = default;

void TEventLoop::Post(TTask Task) { impl_->Posts()->Post(std::move(Task)); }
std::shared_ptr<TLoopPoster> TEventLoop::Poster() { return impl_->Posts(); }
TTimerId TEventLoop::AddTimer(uint32_t Ms, bool Repeat, TTask Task) {
    return impl_->AddTimer(Ms, Repeat, std::move(Task));
}
void TEventLoop::CancelTimer(TTimerId Id) { impl_->CancelTimer(Id); }

void TEventLoop::Run() {
    while (!impl_->QuitRequested()) impl_->RunOnce(0x7FFFFFFF);
    impl_->ClearQuit();
}

bool TEventLoop::RunFor(uint32_t Ms) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(Ms);
    while (!impl_->QuitRequested()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        impl_->RunOnce(static_cast<uint32_t>(left));
    }
    const bool quit = impl_->QuitRequested();
    impl_->ClearQuit();
    return !quit;
}

int TEventLoop::RunOnce(uint32_t TimeoutMs) { return impl_->RunOnce(TimeoutMs); }

int TEventLoop::RunUntilHandled(uint32_t TimeoutMs) {
    // Nearly every pass handles something, and a pass whose wait ran out
    // says so: the deadline is needed only after a pass that woke early for
    // nothing (a cancelled timer, a wake-up whose work was already done).
    // It is kept on the cheap coarse clock, so a pass costs no precise
    // clock reading; the coarse clock's tick bounds the error of that rare
    // case.
    if (inRunUntilHandled_) return 0;
    struct TInside {
        bool& Flag;
        explicit TInside(bool& F) : Flag(F) { Flag = true; }
        ~TInside() { Flag = false; }
    } inside(inRunUntilHandled_);
    const uint64_t start = CoarseMonotonicMs();
    uint32_t wait = TimeoutMs;
    for (;;) {
        const int ran = impl_->RunOnce(wait);
        if (ran > 0 || wait == 0 || impl_->LastWaitExpired()) return ran;
        const uint64_t spent = CoarseMonotonicMs() - start;
        wait = spent >= TimeoutMs ? 0 : static_cast<uint32_t>(TimeoutMs - spent);
    }
}

void TEventLoop::Quit() { impl_->Quit(); }
int TEventLoop::Fd() const { return impl_->Fd(); }

}  // namespace kavro::sys
