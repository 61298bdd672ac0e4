// The thread's event loop: posted work (same thread, other threads, after
// the loop is gone), timers, RunFor / RunOnce / Quit, and callbacks that
// destroy their owner. The same body runs natively and under wine.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <poll.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <string>

#include <chrono>
#include <functional>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "core/sys/event_loop.h"
#include "core/sys/tcp_socket.h"
#include "tests/sys/loopback_peer.h"

namespace kavro::sys {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::RunUntil;

// Adds timers and cancels them when the test leaves, so that a failed test
// cannot leave a timer behind that calls into its dead stack frame.
class TTimers {
public:
    explicit TTimers(TEventLoop& Loop) : loop_(Loop) {}
    ~TTimers() {
        for (TTimerId id : ids_) loop_.CancelTimer(id);
    }
    TTimers(const TTimers&) = delete;
    TTimers& operator=(const TTimers&) = delete;

    TTimerId Add(uint32_t Ms, bool Repeat, TTask Task) {
        ids_.push_back(loop_.AddTimer(Ms, Repeat, std::move(Task)));
        return ids_.back();
    }

private:
    TEventLoop& loop_;
    std::vector<TTimerId> ids_;
};

// Pumps the thread the way a host with its own loop does, until Done()
// holds or about LimitMs passed: on win32 the ordinary GetMessage /
// DispatchMessage loop; on posix poll() on Fd() without a time-out of its
// own, then RunOnce(0).
void HostLoop(TEventLoop& Loop, const std::function<bool()>& Done, uint32_t LimitMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(LimitMs);
#ifdef _WIN32
    (void)Loop;
    // A thread timer of the host ends GetMessage's wait at the limit.
    const UINT_PTR limit = SetTimer(nullptr, 0, LimitMs, nullptr);
    MSG msg;
    while (!Done() && Clock::now() < end && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    KillTimer(nullptr, limit);
#else
    pollfd p{Loop.Fd(), POLLIN, 0};
    while (!Done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        if (poll(&p, 1, static_cast<int>(left)) > 0) Loop.RunOnce(0);
    }
#endif
}

TEST(EventLoop, PostedWorkRunsInPostingOrder) {
    TEventLoop& loop = TEventLoop::Current();
    auto order = std::make_shared<std::vector<int>>();
    for (int i = 0; i < 100; ++i) loop.Post([order, i] { order->push_back(i); });
    // Work posted by posted work queues behind what was posted before it.
    loop.Post([&loop, order] {
        loop.Post([order] { order->push_back(1000); });
        order->push_back(100);
    });
    loop.Post([order] { order->push_back(101); });

    ASSERT_TRUE(RunUntil(loop, [&] { return order->size() == 103; }));
    std::vector<int> expected(102);
    std::iota(expected.begin(), expected.end(), 0);
    expected.push_back(1000);
    EXPECT_EQ(*order, expected);
}

TEST(EventLoop, WorkPostedFromOtherThreadsKeepsEachThreadsOrder) {
    TEventLoop& loop = TEventLoop::Current();
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    struct TSeen {
        std::vector<int> ByThread[kThreads];
        int Total = 0;
    };
    auto seen = std::make_shared<TSeen>();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Half the threads use a poster handle, half the loop itself.
        threads.emplace_back([&loop, seen, t] {
            std::shared_ptr<TLoopPoster> poster = t % 2 ? loop.Poster() : nullptr;
            for (int i = 0; i < kEach; ++i) {
                TTask task = [seen, t, i] {
                    seen->ByThread[t].push_back(i);
                    ++seen->Total;
                };
                if (poster)
                    EXPECT_TRUE(poster->Post(std::move(task)));
                else
                    loop.Post(std::move(task));
            }
        });
    }
    for (auto& th : threads) th.join();

    ASSERT_TRUE(RunUntil(loop, [&] { return seen->Total == kThreads * kEach; }));
    std::vector<int> expected(kEach);
    std::iota(expected.begin(), expected.end(), 0);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen->ByThread[t], expected) << "thread " << t;
}

TEST(EventLoop, PosterDropsWorkOnceTheLoopThreadEnded) {
    TEventLoop& mainLoop = TEventLoop::Current();
    std::shared_ptr<TLoopPoster> poster;
    bool ran = false;
    auto unrun = std::make_shared<int>(0);
    std::thread([&] {
        TEventLoop& own = TEventLoop::Current();
        EXPECT_NE(&own, &mainLoop);  // one loop per thread
        poster = own.Poster();
        EXPECT_TRUE(poster->Post([&ran] { ran = true; }));
        EXPECT_TRUE(RunUntil(own, [&] { return ran; }));
        // Queued but never run: destroyed with the loop when the thread ends.
        own.Post([unrun] {});
    }).join();

    EXPECT_TRUE(ran);
    EXPECT_EQ(unrun.use_count(), 1);
    auto token = std::make_shared<int>(0);
    EXPECT_FALSE(poster->Post([token] {}));
    EXPECT_EQ(token.use_count(), 1);  // the dropped work was not kept
}

TEST(EventLoopTimers, OneShotFiresOnceAndNotEarly) {
    TEventLoop& loop = TEventLoop::Current();
    int fired = 0;
    const auto start = Clock::now();
    Clock::time_point at;
    TTimers timers(loop);
    EXPECT_NE(timers.Add(30, false,
                         [&] {
                             ++fired;
                             at = Clock::now();
                         }),
              0u);
    ASSERT_TRUE(RunUntil(loop, [&] { return fired > 0; }));
    EXPECT_GE(at - start, 30ms);
    loop.RunFor(100);
    EXPECT_EQ(fired, 1);
}

TEST(EventLoopTimers, RepeatingTimerCancelledFromItsOwnCallback) {
    TEventLoop& loop = TEventLoop::Current();
    int ticks = 0;
    TTimerId id = 0;
    TTimers timers(loop);
    id = timers.Add(5, true, [&] {
        if (++ticks == 3) loop.CancelTimer(id);
    });
    ASSERT_TRUE(RunUntil(loop, [&] { return ticks >= 3; }));
    loop.RunFor(100);
    EXPECT_EQ(ticks, 3);
}

TEST(EventLoopTimers, TimerCancelledByAnotherDueInTheSamePassNeverRuns) {
    TEventLoop& loop = TEventLoop::Current();
    std::string log;
    TTimerId second = 0;
    TTimers timers(loop);
    timers.Add(1, false, [&] {
        log += 'a';
        loop.CancelTimer(second);
    });
    second = timers.Add(1, false, [&] { log += 'b'; });
    // Both are overdue before the loop looks at them.
    std::this_thread::sleep_for(30ms);
    loop.RunFor(100);
    EXPECT_EQ(log, "a");
}

TEST(EventLoopTimers, ManyTimersFireInDueOrder) {
    TEventLoop& loop = TEventLoop::Current();
    constexpr int kTimers = 40;
    constexpr uint32_t kGapMs = 4;
    // Whether the timers come due one by one while the loop runs, or are
    // all overdue when it first looks, they run in the order they are due.
    for (const bool overdue : {false, true}) {
        SCOPED_TRACE(overdue ? "all overdue" : "one by one");
        // A timer is due somewhere between the clock before AddTimer and
        // the clock after it, plus its delay; the order is checked against
        // these bounds, so a test thread delayed while adding cannot make
        // the check fail.
        struct TDue {
            Clock::time_point Earliest, Latest;
        };
        std::vector<TDue> due(kTimers);
        std::vector<int> fired;
        TTimers timers(loop);
        for (int i = 0; i < kTimers; ++i) {
            const auto delay = std::chrono::milliseconds((i * 7) % kTimers * kGapMs);  // a fixed shuffle
            due[i].Earliest = Clock::now() + delay;
            timers.Add(static_cast<uint32_t>(delay.count()), false, [&fired, i] { fired.push_back(i); });
            due[i].Latest = Clock::now() + delay;
        }
        if (overdue) std::this_thread::sleep_for(std::chrono::milliseconds(kTimers * kGapMs + 20));
        ASSERT_TRUE(RunUntil(loop, [&] { return fired.size() == kTimers; }));
        for (size_t k = 1; k < fired.size(); ++k) {
            // The timer that ran later was not surely due before the one before it.
            EXPECT_GE(due[fired[k]].Latest, due[fired[k - 1]].Earliest)
                << "timer " << fired[k] << " ran after timer " << fired[k - 1];
        }
    }
}

TEST(EventLoopTimers, OwnerDestroyedFromItsTick) {
    TEventLoop& loop = TEventLoop::Current();
    // Owns a repeating timer and cancels it when destroyed, as engines do.
    struct TTicker {
        TEventLoop& Loop;
        TTimerId Id = 0;
        ~TTicker() { Loop.CancelTimer(Id); }
    };
    int ticks = 0;
    std::unique_ptr<TTicker> ticker(new TTicker{loop});
    ticker->Id = loop.AddTimer(5, true, [&] {
        ++ticks;
        ticker.reset();
    });
    ASSERT_TRUE(RunUntil(loop, [&] { return !ticker; }));
    loop.RunFor(60);
    EXPECT_EQ(ticks, 1);
}

TEST(EventLoop, RunForReturnsAfterAboutTheTime) {
    TEventLoop& loop = TEventLoop::Current();
    const auto start = Clock::now();
    EXPECT_TRUE(loop.RunFor(100));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 5s);  // only against a loop that never returns
}

TEST(EventLoop, QuitFromACallbackEndsRunAndRunFor) {
    TEventLoop& loop = TEventLoop::Current();
    bool safetyFired = false;
    TTimers timers(loop);
    timers.Add(20000, false, [&] {
        safetyFired = true;
        loop.Quit();
    });

    loop.Post([&loop] { loop.Quit(); });
    loop.Run();
    EXPECT_FALSE(safetyFired);

    timers.Add(10, false, [&loop] { loop.Quit(); });
    const auto start = Clock::now();
    EXPECT_FALSE(loop.RunFor(15000));  // false: Quit ended it
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_FALSE(safetyFired);

    // Quit does not stick: the next RunFor runs its whole time.
    EXPECT_TRUE(loop.RunFor(30));
}

TEST(EventLoop, RunOnceRunsWhatIsReadyAndCountsIt) {
    TEventLoop& loop = TEventLoop::Current();
    loop.RunFor(20);  // nothing left over from earlier tests
    int ran = 0;
    for (int i = 0; i < 3; ++i) loop.Post([&ran] { ++ran; });
    EXPECT_EQ(loop.RunOnce(1000), 3);
    EXPECT_EQ(ran, 3);

    const auto start = Clock::now();
    EXPECT_EQ(loop.RunOnce(50), 0);
    EXPECT_LT(Clock::now() - start, 5s);
}

TEST(EventLoop, RunUntilHandledWaitsForTheFirstCallback) {
    TEventLoop& loop = TEventLoop::Current();
    loop.RunFor(20);  // nothing left over from earlier tests
    int fired = 0;
    loop.AddTimer(30, false, [&fired] { ++fired; });
    const auto start = Clock::now();
    EXPECT_EQ(loop.RunUntilHandled(60000), 1);  // returns with the timer, not at the limit
    EXPECT_EQ(fired, 1);
    EXPECT_LT(Clock::now() - start, 30s);
    EXPECT_EQ(loop.RunUntilHandled(20), 0);  // nothing left: time-out
    EXPECT_EQ(loop.RunUntilHandled(0), 0);

    // A wake-up that handles nothing (a timer cancelled after the wait was
    // armed for it) does not end the wait: the whole time passes.
    const TTimerId cancelled = loop.AddTimer(20, false, [&fired] { ++fired; });
    loop.Post([&loop, cancelled] { loop.CancelTimer(cancelled); });
    EXPECT_EQ(loop.RunUntilHandled(0), 1);  // the post
    const auto waitStart = Clock::now();
    EXPECT_EQ(loop.RunUntilHandled(300), 0);
    EXPECT_GE(Clock::now() - waitStart, 250ms);
    EXPECT_EQ(fired, 1);

    // From inside one of its callbacks it does not run the loop again.
    int inner = -1, posted = 0;
    loop.AddTimer(0, false, [&] {
        loop.Post([&posted] { ++posted; });
        inner = loop.RunUntilHandled(1000);
    });
    EXPECT_GE(loop.RunUntilHandled(1000), 1);
    EXPECT_EQ(inner, 0);  // at once, without running the post
    if (posted == 0) loop.RunUntilHandled(1000);
    EXPECT_EQ(posted, 1);
}

// Posted work, a timer and a socket all reach callbacks when the host
// drives the thread with its own loop instead of Run.
TEST(EventLoop, HostsOwnLoopDrivesEverything) {
    TEventLoop& loop = TEventLoop::Current();
    test::TLoopbackListener listener;
    ASSERT_TRUE(listener.Valid());
    bool posted = false;
    bool timer = false;
    int connected = -1;
    TTcpSocket sock(loop);
    sock.OnConnected = [&](int e) { connected = e; };
    TTimers timers(loop);
    timers.Add(20, false, [&] { timer = true; });
    loop.Post([&] { posted = true; });
    ASSERT_EQ(sock.Connect(listener.Addr()), 0);

    HostLoop(
        loop, [&] { return posted && timer && connected != -1; }, 5000);
    EXPECT_TRUE(posted);
    EXPECT_TRUE(timer);
    EXPECT_EQ(connected, 0);
    loop.RunFor(20);  // what the host loop left is not carried into other tests
}

#ifndef _WIN32
// A read watch on a pipe: called while data waits (level-triggered), at the
// end of the stream, and never after it removed itself; a regular file
// cannot be watched.
TEST(EventLoop, ReadWatchFollowsAPipeToItsEnd) {
    TEventLoop& loop = TEventLoop::Current();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string got;
    bool ended = false;
    int callsAfterEnd = 0;
    TWatchId id = 0;
    id = loop.AddReadWatch(fds[0], [&] {
        if (ended) {
            ++callsAfterEnd;
            return;
        }
        char c;  // one octet per call: the rest must bring another call
        const ssize_t n = read(fds[0], &c, 1);
        if (n > 0) {
            got += c;
        } else {
            ended = true;
            loop.RemoveReadWatch(id);
        }
    });
    ASSERT_NE(id, 0u);
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    EXPECT_TRUE(RunUntil(
        loop, [&] { return got == "abc"; }, 5000));
    close(fds[1]);
    EXPECT_TRUE(RunUntil(
        loop, [&] { return ended; }, 5000));
    loop.RunFor(30);
    EXPECT_EQ(callsAfterEnd, 0);
    close(fds[0]);

    char path[] = "/tmp/kavro-watch-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    unlink(path);
    EXPECT_EQ(loop.AddReadWatch(file, [] {}), 0u);
    close(file);
}
#endif

#ifdef _WIN32
// A WM_QUIT that Run or RunFor takes out of the thread's queue ends it and
// is posted again, so that the host's own loop still ends.
TEST(EventLoop, QuitMessageEndsRunForAndStaysForTheHost) {
    TEventLoop& loop = TEventLoop::Current();
    PostQuitMessage(7);
    const auto start = Clock::now();
    EXPECT_FALSE(loop.RunFor(10000));
    EXPECT_LT(Clock::now() - start, 5s);
    MSG msg{};
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));  // also clears it for later tests
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 7u);
}
#endif

}  // namespace
}  // namespace kavro::sys
