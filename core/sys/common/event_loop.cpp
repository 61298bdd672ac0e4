// The platform-independent part of TEventLoop: it forwards to the
// backend's TEventLoopImpl and builds Run and RunFor on RunOnce.
#include <chrono>

#include "core/sys/event_loop.h"
#ifdef _WIN32
#include "core/sys/win32/loop_win32.h"
#else
#include "core/sys/posix/loop_posix.h"
#endif

namespace kavro::sys {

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
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    // A pass may wake for nothing (a timer rounded up, a wake-up whose work
    // was already done): wait again for the time that is left.
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        const int ran = impl_->RunOnce(left > 0 ? static_cast<uint32_t>(left) : 0);
        if (ran > 0 || left <= 0) return ran;
    }
}

void TEventLoop::Quit() { impl_->Quit(); }
int TEventLoop::Fd() const { return impl_->Fd(); }

}  // namespace kavro::sys
