// The win32 event loop's internals, shared by the win32 socket backends.
//
// Each thread's loop owns a message-only window. Everything reaches the
// loop as a message to that window, so any message pump on the thread (the
// host's own GetMessage/DispatchMessage loop or Run/RunFor/RunOnce) drives
// it:
//   - posted work: a locked queue plus one wake-up message while the queue
//     is not empty (a Windows queue holds at most 10000 posted messages, so
//     one message per task could overflow it);
//   - timers: a timer heap of our own, with one window timer (SetTimer) set
//     for the earliest due time, so timers fire in due order and a timer
//     cancelled by an earlier callback of the same pass never runs;
//   - sockets: WSAAsyncSelect notifications, each socket with a message
//     number of its own, looked up again for every message.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <unordered_map>
#include <vector>

#include "core/sys/event_loop.h"
#include "core/sys/timer_heap.h"

namespace kavro::sys {

// Receives the WSAAsyncSelect notifications of one socket.
class TSocketSink {
public:
    // Event is one FD_* bit, Error 0 or a Windows Sockets code. The sink may
    // destroy itself (and unwatch its socket) from inside.
    virtual void OnSocketEvent(long Event, int Error) = 0;

protected:
    ~TSocketSink() = default;
};

// Work queued by any thread, shared with the posters handed out so that
// posting after the loop is gone drops the work instead of touching freed
// memory.
class TPostQueue : public TLoopPoster {
public:
    TPostQueue(HWND Window, UINT WakeMessage) : window_(Window), wakeMessage_(WakeMessage) {}
    bool Post(TTask Task) override;
    // Takes everything queued so far (loop thread).
    std::deque<TTask> Take();
    // Puts tasks that were taken but not run back in front (loop thread).
    void Requeue(std::deque<TTask> Tasks);
    // True (once) when work is queued whose wake-up message could not be
    // posted because the thread's message queue was full.
    bool TakeLostWake();
    // Called by the loop when it ends: later posts are dropped.
    void Close();

private:
    std::mutex mutex_;
    std::deque<TTask> tasks_;
    HWND window_;
    UINT wakeMessage_;
    bool wakePending_ = false;
    bool wakeLost_ = false;
    bool closed_ = false;
};

class TEventLoopImpl {
public:
    TEventLoopImpl();
    ~TEventLoopImpl();
    TEventLoopImpl(const TEventLoopImpl&) = delete;
    TEventLoopImpl& operator=(const TEventLoopImpl&) = delete;

    // Makes Socket non-blocking and delivers its Events (FD_* bits) to
    // Sink until UnwatchSocket. Returns 0 or a Windows Sockets code. Sink
    // is not owned and must unwatch before it is destroyed.
    int WatchSocket(SOCKET Socket, long Events, TSocketSink* Sink);
    // Stops the notifications of Socket (call before closesocket); messages
    // for it still in the queue are dropped.
    void UnwatchSocket(SOCKET Socket);

    // Runs Task on this thread at the next turn of the loop (after the
    // current callback returns). Not thread-safe: use Post for that.
    void Defer(TTask Task);

    // TEventLoop's timers (see event_loop.h).
    TTimerId AddTimer(uint32_t Ms, bool Repeat, TTask Task);
    void CancelTimer(TTimerId Id);

    // Waits at most TimeoutMs for a message, dispatches what is queued (a
    // bounded number of messages), then runs due timers and deferred work.
    // Returns how many of the loop's callbacks ran.
    int RunOnce(uint32_t TimeoutMs);
    // The last RunOnce waited its whole time-out and nothing woke it.
    bool LastWaitExpired() const { return waitExpired_; }
    // Makes Run / RunFor return once this pass is over.
    void Quit() { quit_ = true; }
    // True after Quit, or after a WM_QUIT that one of our pumps took out of
    // the queue (it is posted again for the host's loop).
    bool QuitRequested() const { return quit_ || quitMessage_; }
    // Run and RunFor call this when they return.
    void ClearQuit() {
        quit_ = false;
        quitMessage_ = false;
    }

    // The queue behind Post and the posters handed out.
    std::shared_ptr<TPostQueue> Posts() const { return posts_; }
    // The thread's message queue is the signal; there is no descriptor.
    int Fd() const { return -1; }

    // The window procedure's entry (any message of the loop's window).
    LRESULT HandleMessage(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam);
    // Keeps an exception thrown by a callback: our own pumps rethrow it
    // after DispatchMessage returns (it must not unwind through the
    // system's window code); under a host's loop it ends the process, as
    // any uncaught exception would.
    void KeepException(std::exception_ptr E);

private:
    using Clock = std::chrono::steady_clock;
    struct Watch {
        TSocketSink* Sink;
        UINT Message;  // the WSAAsyncSelect message number of this socket
    };

    void RunPosted();
    void RunDeferred();
    // Sets the window timer (or a wake-up message) for the earliest due time.
    void ArmTimer();
    // Milliseconds until the earliest timer is due (0 when overdue), or
    // Limit when that is later or there is no timer.
    uint32_t MsUntilDue(uint32_t Limit);
    void RethrowKept();

    HWND window_ = nullptr;
    std::shared_ptr<TPostQueue> posts_;
    bool quit_ = false;
    bool waitExpired_ = false;
    bool quitMessage_ = false;
    unsigned ran_ = 0;
    int pumpDepth_ = 0;
    std::exception_ptr kept_;

    std::unordered_map<SOCKET, Watch> watches_;
    UINT nextSocketMessage_;

    TTimerHeap timers_;
    bool timerArmed_ = false;
    Clock::time_point armedDue_;
    bool timerWakePending_ = false;

    std::deque<TTask> deferred_;
    bool deferredWakePending_ = false;
};

}  // namespace kavro::sys
