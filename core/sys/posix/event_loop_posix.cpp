#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/sys/posix/loop_posix.h"

namespace kavro::sys {

// ---- TPostQueue ------------------------------------------------------------

bool TPostQueue::Post(TTask Task) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    tasks_.push_back(std::move(Task));
    const uint64_t one = 1;
    // The counter only wakes the loop; a full counter is still a wake-up.
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
    return true;
}

std::deque<TTask> TPostQueue::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<TTask> out;
    out.swap(tasks_);
    return out;
}

void TPostQueue::Close() {
    std::deque<TTask> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        dropped.swap(tasks_);
    }
    // Destroyed outside the lock: a task's destructor may post again.
}

// ---- TEventLoopImpl --------------------------------------------------------

namespace {
// Epoll data of the two descriptors of the loop itself; a watch's data is
// the address of its record, never one of these.
constexpr uint64_t kWakeWatch = 0;
constexpr uint64_t kTimerWatch = UINT64_MAX;
}  // namespace

TEventLoopImpl::TEventLoopImpl() {
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (epollFd_ < 0 || wakeFd_ < 0 || timerFd_ < 0) std::abort();  // no loop, no library: nothing sensible to do
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeWatch;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev);
    // Makes the loop's descriptor readable when a timer is due, for hosts
    // that wait on Fd() in their own loop.
    ev.data.u64 = kTimerWatch;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, timerFd_, &ev);
    posts_ = std::make_shared<TPostQueue>(wakeFd_);
}

TEventLoopImpl::~TEventLoopImpl() {
    posts_->Close();
    close(timerFd_);
    close(wakeFd_);
    close(epollFd_);
}

// A watch's epoll data is the address of its record, so an event reaches
// its callback without a lookup; a record removed while events are
// dispatched is marked and kept until the dispatching ends, so an event of
// it fetched in the same batch finds the mark, not freed memory.
TWatchId TEventLoopImpl::AddWatch(int Fd, uint32_t Events, TWatchFn Fn) {
    auto w = std::make_unique<Watch>(Watch{Fd, std::move(Fn), false});
    epoll_event ev{};
    ev.events = Events;
    ev.data.ptr = w.get();
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, Fd, &ev) != 0) return 0;
    const TWatchId id = nextWatch_++;
    watches_[id] = std::move(w);
    return id;
}

void TEventLoopImpl::ModifyWatch(TWatchId Id, uint32_t Events) {
    auto it = watches_.find(Id);
    if (it == watches_.end()) return;
    epoll_event ev{};
    ev.events = Events;
    ev.data.ptr = it->second.get();
    epoll_ctl(epollFd_, EPOLL_CTL_MOD, it->second->Fd, &ev);
}

void TEventLoopImpl::RemoveWatch(TWatchId Id) {
    auto it = watches_.find(Id);
    if (it == watches_.end()) return;
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->second->Fd, nullptr);
    it->second->Removed = true;
    if (dispatching_ > 0) removed_.push_back(std::move(it->second));
    watches_.erase(it);
}

void TEventLoopImpl::Defer(TTask Task) {
    deferred_.push_back(std::move(Task));
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);  // Fd() shows there is work
}

TTimerId TEventLoopImpl::AddTimer(uint32_t Ms, bool Repeat, TTask Task) {
    const TTimerId id = timers_.Add(Ms, Repeat, std::move(Task));
    ArmTimerFd();
    return id;
}

void TEventLoopImpl::ArmTimerFd() {
    // Armed for a timer that will really run (cancelled ones are skipped),
    // and only when the earliest due time changed: a loop turn that left
    // the timers as they were costs no system call.
    const auto due = timers_.NextDue();
    if (due == armed_) return;
    armed_ = due;
    itimerspec spec{};
    if (due) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*due - Clock::now()).count();
        const long long wait = ns > 0 ? ns : 1;  // 0 would disarm
        spec.it_value.tv_sec = static_cast<time_t>(wait / 1000000000LL);
        spec.it_value.tv_nsec = static_cast<long>(wait % 1000000000LL);
    }
    timerfd_settime(timerFd_, 0, &spec, nullptr);
}

void TEventLoopImpl::CancelTimer(TTimerId Id) { timers_.Cancel(Id); }

int TEventLoopImpl::RunDeferred() {
    int ran = 0;
    // Only what was deferred before this pass; work deferred by these
    // callbacks runs in the next pass.
    size_t n = deferred_.size();
    while (n-- > 0 && !deferred_.empty()) {
        TTask t = std::move(deferred_.front());
        deferred_.pop_front();
        t();
        ++ran;
    }
    return ran;
}

int TEventLoopImpl::RunPosted() {
    uint64_t count;
    while (read(wakeFd_, &count, sizeof count) > 0) {}
    for (TTask& t : posts_->Take()) ready_.push_back(std::move(t));
    int ran = 0;
    // One at a time from the member queue: if a task throws, the tasks
    // after it stay queued for the next pass.
    while (!ready_.empty()) {
        TTask t = std::move(ready_.front());
        ready_.pop_front();
        t();
        ++ran;
    }
    return ran;
}

int TEventLoopImpl::RunOnce(uint32_t TimeoutMs) {
    const int limit = static_cast<int>(TimeoutMs > 0x7FFFFFFF ? 0x7FFFFFFF : TimeoutMs);
    int wait = limit;
    if (!deferred_.empty() || !ready_.empty()) wait = 0;
    // While the timer descriptor is armed it wakes the wait itself: the
    // clock is read only when it is not (a timer nothing armed yet).
    const auto due = armed_ ? std::nullopt : timers_.NextDue();
    if (due && wait > 0) {
        const auto untilDue = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
        if (untilDue < wait) wait = untilDue < 0 ? 0 : static_cast<int>(untilDue);
    }
    epoll_event events[64];
    int n;
    do {
        n = epoll_wait(epollFd_, events, 64, wait);
    } while (n < 0 && errno == EINTR);
    waitExpired_ = n == 0 && wait == limit;
    int ran = 0;
    bool timerFired = false;
    struct TDispatching {
        TEventLoopImpl& Loop;
        explicit TDispatching(TEventLoopImpl& L) : Loop(L) { ++Loop.dispatching_; }
        ~TDispatching() {
            if (--Loop.dispatching_ == 0 && !Loop.removed_.empty()) Loop.removed_.clear();
        }
    } dispatching(*this);
    for (int i = 0; i < n; ++i) {
        const TWatchId id = events[i].data.u64;
        if (id == kWakeWatch) {
            ran += RunPosted();
            continue;
        }
        if (id == kTimerWatch) {
            uint64_t expirations;
            [[maybe_unused]] const ssize_t r = read(timerFd_, &expirations, sizeof expirations);
            armed_.reset();  // expired: armed again for whatever is due next
            timerFired = true;
            continue;  // the timers themselves run below
        }
        // An earlier callback of this pass may have removed this watch (and
        // freed its owner): its record is still there, marked.
        Watch* const w = static_cast<Watch*>(events[i].data.ptr);
        if (w->Removed) continue;
        w->Fn(events[i].events);
        ++ran;
    }
    if (!ready_.empty()) ran += RunPosted();
    // Nothing is due before the armed descriptor expires, so a turn woken
    // by the network alone neither reads the clock nor looks at the timers
    // (AddTimer arms for a new earliest timer itself).
    const bool timersDue = timerFired || !armed_;
    if (timersDue) ran += timers_.RunDue();
    ran += RunDeferred();
    if (timersDue) ArmTimerFd();
    return ran;
}

// ---- TEventLoop ------------------------------------------------------------

TEventLoop& TEventLoop::Current() {
    thread_local std::unique_ptr<TEventLoop> loop;
    if (!loop) loop.reset(new TEventLoop());
    return *loop;
}

TWatchId TEventLoop::AddReadWatch(int Fd, TTask OnReadable) {
    return impl_->AddWatch(Fd, EPOLLIN, [Fn = std::move(OnReadable)](uint32_t) { Fn(); });
}

void TEventLoop::RemoveReadWatch(TWatchId Id) { impl_->RemoveWatch(Id); }

}  // namespace kavro::sys
