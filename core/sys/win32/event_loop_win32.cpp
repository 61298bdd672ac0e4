#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/sys/win32/loop_win32.h"

namespace kavro::sys {
namespace {

// Private messages of the loop's window (the window is ours alone, so the
// WM_APP range cannot collide with anybody else's messages).
constexpr UINT kMsgPosted = WM_APP + 1;    // work queued by Post
constexpr UINT kMsgDeferred = WM_APP + 2;  // work queued by Defer
constexpr UINT kMsgTimers = WM_APP + 3;    // a timer is already due
// WSAAsyncSelect messages: every socket gets the next number of this range,
// so a message still queued for a closed socket is not taken for a new
// socket that reuses the handle.
constexpr UINT kSocketMsgFirst = WM_APP + 0x100;
constexpr UINT kSocketMsgLast = 0xBFFF;

constexpr UINT_PTR kWindowTimerId = 1;
// Messages one RunOnce dispatches at most, so that a steady stream of new
// messages cannot keep it from returning.
constexpr int kMaxMessagesPerPass = 64;

LRESULT CALLBACK LoopWindowProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) {
    auto* loop = reinterpret_cast<TEventLoopImpl*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
    if (!loop) return DefWindowProcW(Window, Msg, WParam, LParam);
    // An exception must not unwind through the system's message dispatch.
    try {
        return loop->HandleMessage(Window, Msg, WParam, LParam);
    } catch (...) {
        loop->KeepException(std::current_exception());
        return 0;
    }
}

// The module holding this code (the DLL when the core is linked into one).
HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&LoopWindowProc), &module);
    return module;
}

// Registers the window class once per process. The name carries the
// module's address: a DLL unloaded and loaded again elsewhere registers a
// class of its own instead of finding one whose procedure is gone.
const wchar_t* LoopWindowClass() {
    static wchar_t name[64];
    static std::once_flag once;
    std::call_once(once, [] {
        const HINSTANCE module = ThisModule();
        std::swprintf(name, sizeof name / sizeof name[0], L"KavroLoopWindow_%p", static_cast<void*>(module));
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = LoopWindowProc;
        wc.hInstance = module;
        wc.lpszClassName = name;
        RegisterClassExW(&wc);  // an existing registration of this module is just as good
    });
    return name;
}

// Windows Sockets is started once per process and left running: sockets
// may be used until the process ends.
void StartWinsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

}  // namespace

// ---- TPostQueue ------------------------------------------------------------

bool TPostQueue::Post(TTask Task) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    tasks_.push_back(std::move(Task));
    // One wake-up message while the queue has work. If the thread's queue
    // is full, the next Post tries again and RunOnce looks for the work.
    if (!wakePending_) {
        wakePending_ = PostMessageW(window_, wakeMessage_, 0, 0) != FALSE;
        wakeLost_ = !wakePending_;
    }
    return true;
}

bool TPostQueue::TakeLostWake() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(wakeLost_, false);
}

std::deque<TTask> TPostQueue::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<TTask> out;
    out.swap(tasks_);
    wakePending_ = false;
    wakeLost_ = false;
    return out;
}

void TPostQueue::Requeue(std::deque<TTask> Tasks) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || Tasks.empty()) return;
    for (auto& t : tasks_) Tasks.push_back(std::move(t));
    tasks_.swap(Tasks);
    if (!wakePending_) {
        wakePending_ = PostMessageW(window_, wakeMessage_, 0, 0) != FALSE;
        wakeLost_ = !wakePending_;
    }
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

TEventLoopImpl::TEventLoopImpl() : nextSocketMessage_(kSocketMsgFirst) {
    StartWinsock();
    window_ = CreateWindowExW(0, LoopWindowClass(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ThisModule(), nullptr);
    if (!window_) std::abort();  // no loop, no library: nothing sensible to do
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    posts_ = std::make_shared<TPostQueue>(window_, kMsgPosted);
}

TEventLoopImpl::~TEventLoopImpl() {
    posts_->Close();
    // Messages still queued for the window are discarded with it.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
}

int TEventLoopImpl::WatchSocket(SOCKET Socket, long Events, TSocketSink* Sink) {
    const UINT msg = nextSocketMessage_;
    nextSocketMessage_ = msg == kSocketMsgLast ? kSocketMsgFirst : msg + 1;
    if (WSAAsyncSelect(Socket, window_, msg, Events) == SOCKET_ERROR) return WSAGetLastError();
    watches_[Socket] = Watch{Sink, msg};
    return 0;
}

void TEventLoopImpl::UnwatchSocket(SOCKET Socket) {
    if (watches_.erase(Socket) == 0) return;
    WSAAsyncSelect(Socket, window_, 0, 0);
}

void TEventLoopImpl::Defer(TTask Task) {
    deferred_.push_back(std::move(Task));
    if (!deferredWakePending_) deferredWakePending_ = PostMessageW(window_, kMsgDeferred, 0, 0) != FALSE;
}

TTimerId TEventLoopImpl::AddTimer(uint32_t Ms, bool Repeat, TTask Task) {
    const TTimerId id = timers_.Add(Ms, Repeat, std::move(Task));
    ArmTimer();
    return id;
}

// The heap entry stays until it comes up; the window timer set for it only
// wakes the loop once for nothing.
void TEventLoopImpl::CancelTimer(TTimerId Id) { timers_.Cancel(Id); }

void TEventLoopImpl::ArmTimer() {
    // Cancelled or re-armed timers need no wake-up.
    const auto next = timers_.NextDue();
    if (!next) {
        if (timerArmed_) KillTimer(window_, kWindowTimerId);
        timerArmed_ = false;
        return;
    }
    const auto due = *next;
    if (timerArmed_ && armedDue_ <= due) return;  // it fires in time and re-arms then
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
    if (ms <= 0) {
        if (!timerWakePending_) timerWakePending_ = PostMessageW(window_, kMsgTimers, 0, 0) != FALSE;
        return;
    }
    // SetTimer raises shorter elapses to its own minimum (10 ms); our own
    // pumps wait for the exact time instead.
    const UINT elapse = ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<UINT>(ms);
    timerArmed_ = SetTimer(window_, kWindowTimerId, elapse, nullptr) != 0;
    armedDue_ = due;
}

uint32_t TEventLoopImpl::MsUntilDue(uint32_t Limit) {
    const auto due = timers_.NextDue();
    if (!due) return Limit;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
    if (ms <= 0) return 0;
    return static_cast<uint64_t>(ms) < Limit ? static_cast<uint32_t>(ms) : Limit;
}

void TEventLoopImpl::RunDeferred() {
    // Only what was deferred before this pass; work deferred by these
    // callbacks runs in the next pass.
    size_t n = deferred_.size();
    while (n-- > 0 && !deferred_.empty()) {
        TTask t = std::move(deferred_.front());
        deferred_.pop_front();
        ++ran_;
        t();
    }
}

void TEventLoopImpl::RunPosted() {
    std::deque<TTask> tasks = posts_->Take();
    try {
        while (!tasks.empty()) {
            TTask t = std::move(tasks.front());
            tasks.pop_front();
            ++ran_;
            t();
        }
    } catch (...) {
        // What was not run yet keeps its place for the next pass.
        posts_->Requeue(std::move(tasks));
        throw;
    }
}

LRESULT TEventLoopImpl::HandleMessage(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) {
    switch (Msg) {
        case kMsgPosted:
            RunPosted();
            // A steady stream of posted messages keeps WM_TIMER from ever
            // being generated: due timers run here as well.
            ran_ += static_cast<unsigned>(timers_.RunDue());
            ArmTimer();
            return 0;
        case kMsgDeferred:
            deferredWakePending_ = false;
            RunDeferred();
            return 0;
        case kMsgTimers:
            timerWakePending_ = false;
            ran_ += static_cast<unsigned>(timers_.RunDue());
            ArmTimer();
            return 0;
        case WM_TIMER:
            if (WParam != kWindowTimerId) break;
            KillTimer(window_, kWindowTimerId);
            timerArmed_ = false;
            ran_ += static_cast<unsigned>(timers_.RunDue());
            ArmTimer();
            return 0;
        default:
            if (Msg >= kSocketMsgFirst && Msg <= kSocketMsgLast) {
                // Looked up again for every message: the socket may have
                // been closed (and its owner freed) since this was queued.
                auto it = watches_.find(static_cast<SOCKET>(WParam));
                if (it == watches_.end() || it->second.Message != Msg) return 0;
                ++ran_;
                it->second.Sink->OnSocketEvent(WSAGETSELECTEVENT(LParam), WSAGETSELECTERROR(LParam));
                return 0;
            }
            break;
    }
    return DefWindowProcW(Window, Msg, WParam, LParam);
}

void TEventLoopImpl::KeepException(std::exception_ptr E) {
    if (pumpDepth_ == 0) std::terminate();  // no caller of ours to hand it to
    if (!kept_) kept_ = E;
}

void TEventLoopImpl::RethrowKept() {
    if (!kept_) return;
    std::exception_ptr e = kept_;
    kept_ = nullptr;
    std::rethrow_exception(e);
}

int TEventLoopImpl::RunOnce(uint32_t TimeoutMs) {
    const unsigned before = ran_;
    quitMessage_ = false;
    // A Quit raised by a callback of this pass ends the dispatching; one
    // left over from before does not keep RunOnce from working.
    const bool quitBefore = quit_;
    struct TDepth {
        int& Depth;
        explicit TDepth(int& D) : Depth(D) { ++Depth; }
        ~TDepth() { --Depth; }
    } depth(pumpDepth_);

    const uint32_t limit = TimeoutMs > 0x7FFFFFFF ? 0x7FFFFFFF : TimeoutMs;
    const DWORD wait = deferred_.empty() ? MsUntilDue(limit) : 0;
    // Returns at once when messages are queued, seen or not.
    const DWORD woke = MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    waitExpired_ = woke == WAIT_TIMEOUT && wait == limit;

    MSG msg;
    for (int i = 0; i < kMaxMessagesPerPass && (quitBefore || !quit_) && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
         ++i) {
        if (msg.message == WM_QUIT) {
            // The host's loop must still see it.
            PostQuitMessage(static_cast<int>(msg.wParam));
            quitMessage_ = true;
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        RethrowKept();
    }
    if (posts_->TakeLostWake()) RunPosted();
    ran_ += static_cast<unsigned>(timers_.RunDue());
    ArmTimer();
    RunDeferred();
    return static_cast<int>(ran_ - before);
}

// ---- TEventLoop ------------------------------------------------------------

namespace {

// Each thread's loop lives until the thread ends. It is not held by a
// thread_local object with a destructor: with the mingw-w64 runtime such an
// object's storage can be freed before its destructor runs (seen as heap
// corruption when threads end). It sits in a fiber-local slot whose
// callback the system calls on the thread as it ends. (A thread that runs
// fibers gets a loop per fiber; their windows share the thread's queue.)
void WINAPI DestroyThreadLoop(void* Loop) { delete static_cast<TEventLoop*>(Loop); }

DWORD LoopSlot() {
    static const DWORD slot = FlsAlloc(DestroyThreadLoop);
    return slot;
}

}  // namespace

TEventLoop& TEventLoop::Current() {
    const DWORD slot = LoopSlot();
    if (slot == FLS_OUT_OF_INDEXES) {
        // No slot left in the process: the loop is never destroyed (a
        // leak), but no loop disappears under the objects using it.
        thread_local TEventLoop* leaked = nullptr;
        if (!leaked) leaked = new TEventLoop();
        return *leaked;
    }
    auto* loop = static_cast<TEventLoop*>(FlsGetValue(slot));
    if (!loop) {
        loop = new TEventLoop();
        FlsSetValue(slot, loop);
    }
    return *loop;
}

}  // namespace kavro::sys
