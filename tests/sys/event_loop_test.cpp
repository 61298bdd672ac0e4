// The thread's event loop: posted work (same thread, other threads, after
// the loop is gone), timers, RunFor / RunOnce / Quit, and callbacks that
// destroy their owner. The same body runs natively and under wine.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "core/sys/event_loop.h"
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
                if (poster) EXPECT_TRUE(poster->Post(std::move(task)));
                else loop.Post(std::move(task));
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
        std::vector<uint32_t> fired;
        TTimers timers(loop);
        for (int i = 0; i < kTimers; ++i) {
            const uint32_t delay = static_cast<uint32_t>((i * 7) % kTimers) * kGapMs;  // a fixed shuffle
            timers.Add(delay, false, [&fired, delay] { fired.push_back(delay); });
        }
        if (overdue) std::this_thread::sleep_for(std::chrono::milliseconds(kTimers * kGapMs + 20));
        ASSERT_TRUE(RunUntil(loop, [&] { return fired.size() == kTimers; }));
        std::vector<uint32_t> expected(kTimers);
        for (int i = 0; i < kTimers; ++i) expected[i] = static_cast<uint32_t>(i) * kGapMs;
        EXPECT_EQ(fired, expected);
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

}  // namespace
}  // namespace kavro::sys
