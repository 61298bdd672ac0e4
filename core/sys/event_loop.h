// One event loop per thread: sockets, timers and posted work are delivered
// as callbacks on the thread that owns the loop.
//
// posix: epoll with a timer heap; hosts run it (Run, RunFor, RunOnce) or
// watch Fd() in their own loop and call RunOnce(0) when it is readable.
// win32: a message-only window owned by the thread; sockets arrive through
// WSAAsyncSelect, timers through SetTimer, posted work through PostMessage,
// so the host's ordinary GetMessage/DispatchMessage loop drives everything.
// Run, RunFor and RunOnce pump that same message queue.
//
// Callbacks may destroy the object that raised them or any other object of
// the same loop: every registration is looked up again before each call,
// and a cancelled timer or removed watch is never called afterwards.
//
// Only Post (and TLoopPoster::Post) may be called from other threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace kavro::sys {

using TTask = std::function<void()>;
using TTimerId = uint64_t;  // 0 is never a valid id
using TWatchId = uint64_t;  // 0 is never a valid id

// A handle that posts work to one loop from any thread, and keeps working
// (dropping the work) after the loop is gone.
class TLoopPoster {
public:
    virtual ~TLoopPoster() = default;
    // Queues Task to run on the loop's thread; returns false (and drops
    // Task) when the loop no longer exists.
    virtual bool Post(TTask Task) = 0;
};

class TEventLoopImpl;

class TEventLoop {
public:
    // The calling thread's loop, created on first use; it lives until the
    // thread ends.
    static TEventLoop& Current();

    TEventLoop(const TEventLoop&) = delete;
    TEventLoop& operator=(const TEventLoop&) = delete;
    ~TEventLoop();

    // Thread-safe. Task runs on the loop's thread, in posting order.
    void Post(TTask Task);
    // A poster for worker threads that may outlive the loop.
    std::shared_ptr<TLoopPoster> Poster();

    // Calls Task after Ms milliseconds (and every Ms milliseconds while
    // Repeat). Returns the timer's id.
    TTimerId AddTimer(uint32_t Ms, bool Repeat, TTask Task);
    // Stops a timer; unknown or finished ids are ignored. Safe from inside
    // the timer's own callback.
    void CancelTimer(TTimerId Id);

    // Runs until Quit.
    void Run();
    // Runs for about Ms milliseconds or until Quit; false if Quit ended it.
    bool RunFor(uint32_t Ms);
    // Waits at most TimeoutMs for events, handles what is ready, returns
    // how many callbacks ran.
    int RunOnce(uint32_t TimeoutMs);
    // Runs until at least one callback ran or TimeoutMs passed; returns how
    // many ran (0 on time-out). With 0 it looks once, without waiting.
    // Called from inside a callback it runs, it returns 0 at once: the
    // loop does not run inside its own callbacks that way.
    int RunUntilHandled(uint32_t TimeoutMs);
    // Makes Run / RunFor return once the callbacks already due in this pass
    // have run.
    void Quit();

    // posix: the epoll descriptor, readable when RunOnce(0) has work.
    // win32: -1 (the thread's message queue is the signal).
    int Fd() const;

#ifndef _WIN32
    // posix only: calls OnReadable on the loop's thread whenever Fd is
    // readable, at its end or on an error (the callback's own read tells
    // which), until RemoveReadWatch. Level-triggered: a callback that
    // leaves data unread is called again. The loop does not own Fd.
    // Returns 0 when Fd cannot be watched (a regular file, a closed
    // descriptor, one already watched).
    TWatchId AddReadWatch(int Fd, TTask OnReadable);
    // The watch is never called again, even from inside its own callback;
    // unknown ids are ignored.
    void RemoveReadWatch(TWatchId Id);
#endif

    TEventLoopImpl& Impl() { return *impl_; }

private:
    TEventLoop();
    std::unique_ptr<TEventLoopImpl> impl_;
    bool inRunUntilHandled_ = false;
};

}  // namespace kavro::sys
