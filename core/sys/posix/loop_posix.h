// The posix event loop's internals, shared by the posix socket backends.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <unordered_map>
#include <vector>

#include "core/sys/event_loop.h"
#include "core/sys/timer_heap.h"

namespace kavro::sys {

// Readiness callback; Events holds EPOLLIN / EPOLLOUT / EPOLLERR / EPOLLHUP.
using TWatchFn = std::function<void(uint32_t Events)>;

// Work queued by other threads, shared with the posters handed out so that
// posting after the loop is gone drops the work instead of touching freed
// memory.
class TPostQueue : public TLoopPoster {
public:
    explicit TPostQueue(int WakeFd) : wakeFd_(WakeFd) {}
    bool Post(TTask Task) override;
    // Takes everything queued so far.
    std::deque<TTask> Take();
    // Called by the loop when it ends: later posts are dropped.
    void Close();

private:
    std::mutex mutex_;
    std::deque<TTask> tasks_;
    int wakeFd_;
    bool closed_ = false;
};

class TEventLoopImpl {
public:
    TEventLoopImpl();
    ~TEventLoopImpl();

    // Watches Fd for the epoll events in Events (level-triggered).
    TWatchId AddWatch(int Fd, uint32_t Events, TWatchFn Fn);
    void ModifyWatch(TWatchId Id, uint32_t Events);
    // The watch is never called again, even for events already fetched.
    void RemoveWatch(TWatchId Id);

    // Runs Task on this thread at the next turn of the loop (after the
    // current callback returns). Not thread-safe: use Post for that.
    void Defer(TTask Task);

    TTimerId AddTimer(uint32_t Ms, bool Repeat, TTask Task);
    void CancelTimer(TTimerId Id);

    int RunOnce(uint32_t TimeoutMs);
    // The last RunOnce waited its whole time-out and nothing woke it.
    bool LastWaitExpired() const { return waitExpired_; }
    void Quit() { quit_ = true; }
    bool QuitRequested() const { return quit_; }
    void ClearQuit() { quit_ = false; }
    int Fd() const { return epollFd_; }
    std::shared_ptr<TPostQueue> Posts() const { return posts_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Watch {
        int Fd;
        TWatchFn Fn;
        bool Removed;  // by RemoveWatch during a dispatch; freed when it ends
    };

    void ArmTimerFd();
    int RunDeferred();
    int RunPosted();

    int epollFd_ = -1;
    int wakeFd_ = -1;
    int timerFd_ = -1;
    bool quit_ = false;
    bool waitExpired_ = false;
    std::shared_ptr<TPostQueue> posts_;
    TWatchId nextWatch_ = 1;
    std::unordered_map<TWatchId, std::unique_ptr<Watch>> watches_;
    // Watches removed while events are dispatched: a callback may remove
    // its own watch (or one whose event comes later in the pass), so they
    // are freed when the outermost dispatching ends.
    std::vector<std::unique_ptr<Watch>> removed_;
    int dispatching_ = 0;
    TTimerHeap timers_;
    std::optional<Clock::time_point> armed_;  // what the timer descriptor is set for
    std::deque<TTask> deferred_;
    std::deque<TTask> ready_;  // posted tasks taken from the queue, not yet run
};

}  // namespace kavro::sys
