// TBestTimer on the thread's event loop.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/net/QorTimer.h"

namespace kavro {
namespace {

using sys::TEventLoop;

// Runs the loop until Done or a generous limit (never a timing assertion).
template <class Pred>
void RunUntil(Pred Done, uint32_t LimitMs = 5000) {
    TEventLoop& loop = TEventLoop::Current();
    for (uint32_t waited = 0; !Done() && waited < LimitMs; waited += 10) loop.RunOnce(10);
}

TEST(BestTimer, ArmsOnlyWithIntervalEnabledAndHandler) {
    TBestTimer t;
    EXPECT_FALSE(t.Enabled());
    EXPECT_EQ(t.Interval(), 1000u);
    t.SetInterval(10);
    t.SetEnabled(true);
    EXPECT_FALSE(t.Armed());  // no handler yet
    int ticks = 0;
    t.SetOnTimer([&](TBestTimer&) { ++ticks; });
    EXPECT_TRUE(t.Armed());
    RunUntil([&] { return ticks >= 2; });
    EXPECT_GE(ticks, 2);

    t.SetInterval(0);
    EXPECT_FALSE(t.Armed());
    t.SetInterval(10);
    EXPECT_TRUE(t.Armed());
    t.SetEnabled(false);
    EXPECT_FALSE(t.Armed());
    const int before = ticks;
    TEventLoop::Current().RunFor(50);
    EXPECT_EQ(ticks, before);
}

// The order of due times is decided by the loop's timer heap, not by how
// fast the machine is: a reference timer due at 300 ms tells whether the
// period restarted when the interval was set again at 150 ms.
struct PeriodProbe {
    std::vector<const char*> order;

    void Run(uint32_t newInterval) {
        TEventLoop& loop = TEventLoop::Current();
        TBestTimer t;
        t.SetInterval(200);
        t.SetOnTimer([&](TBestTimer& s) {
            order.push_back("tick");
            s.SetEnabled(false);
        });
        t.SetEnabled(true);
        loop.AddTimer(150, false, [&] { t.SetInterval(newInterval); });
        loop.AddTimer(300, false, [&] { order.push_back("reference"); });
        RunUntil([&] { return order.size() == 2; });
    }
};

TEST(BestTimer, SameIntervalKeepsThePeriodNewIntervalRestartsIt) {
    PeriodProbe same;
    same.Run(200);
    EXPECT_EQ(same.order, (std::vector<const char*>{"tick", "reference"}));

    PeriodProbe changed;
    changed.Run(250);
    EXPECT_EQ(changed.order, (std::vector<const char*>{"reference", "tick"}));
}

TEST(BestTimer, ThrowingHandlerDoesNotStopLaterTicks) {
    TBestTimer t;
    int ticks = 0;
    t.SetInterval(5);
    t.SetOnTimer([&](TBestTimer&) {
        ++ticks;
        throw std::runtime_error("handler failed");
    });
    t.SetEnabled(true);
    RunUntil([&] { return ticks >= 3; });
    EXPECT_GE(ticks, 3);
}

TEST(BestTimer, HandlerMayDestroyItsTimer) {
    auto t = std::make_unique<TBestTimer>();
    int ticks = 0;
    t->SetInterval(5);
    t->SetOnTimer([&](TBestTimer&) {
        ++ticks;
        t.reset();
    });
    t->SetEnabled(true);
    RunUntil([&] { return !t; });
    TEventLoop::Current().RunFor(30);
    EXPECT_EQ(ticks, 1);
}

TEST(BestTimer, TicksOnTheArmingThread) {
    std::thread::id tickThread;
    std::thread::id worker;
    std::thread th([&] {
        worker = std::this_thread::get_id();
        TBestTimer t;
        t.SetInterval(5);
        t.SetOnTimer([&](TBestTimer& s) {
            tickThread = std::this_thread::get_id();
            s.SetEnabled(false);
        });
        t.SetEnabled(true);
        RunUntil([&] { return !t.Enabled(); });
    });
    th.join();
    EXPECT_EQ(tickThread, worker);
    EXPECT_NE(tickThread, std::this_thread::get_id());
}

}  // namespace
}  // namespace kavro
