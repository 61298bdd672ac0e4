// The thread-wide keep-alive clock of the API sessions: every tick follows
// its own session's second, one loop timer serves them all, and a tick may
// stop itself or another one. Real time on the test thread's loop; the
// checks are about order and counts, never about how long things took.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/sys/event_loop.h"
#include "lib/kavro_keep_alive.h"

namespace kavro::api {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the thread's loop until Done or about LimitMs passed.
template <class F>
void RunUntil(F Done, int LimitMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(LimitMs);
    while (!Done() && Clock::now() < end) sys::TEventLoop::Current().RunOnce(10);
}

struct TSession {
    std::string name;
    std::vector<std::string>* log;
    int ticks = 0;
    TKeepAliveTick* stopOnTick = nullptr;  // disabled from inside this session's tick
    TKeepAliveTick tick{100, [](void* S) { static_cast<TSession*>(S)->Tick(); }, this};
    void Tick() {
        ++ticks;
        log->push_back(name);
        if (stopOnTick) stopOnTick->SetEnabled(false);
    }
};

TEST(KeepAliveClock, EachSessionKeepsItsOwnPeriodOnOneTimer) {
    TKeepAliveClock* clock = TKeepAliveClock::Current();
    ASSERT_NE(clock, nullptr);
    std::vector<std::string> log;
    TSession a{"a", &log}, b{"b", &log};
    a.tick.SetEnabled(true);
    RunUntil([] { return false; }, 50);  // b's period starts half a period later
    b.tick.SetEnabled(true);
    EXPECT_EQ(clock->Size(), 2u);
    RunUntil([&] { return log.size() >= 6; }, 5000);
    // Alternating: each tick comes on its own session's period.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "a", "b", "a", "b"}));

    a.tick.SetEnabled(false);
    b.tick.SetEnabled(false);
    EXPECT_EQ(clock->Size(), 0u);
    EXPECT_FALSE(a.tick.Enabled());
}

TEST(KeepAliveClock, ATickMayStopItselfOrAnother) {
    std::vector<std::string> log;
    TSession a{"a", &log}, b{"b", &log}, c{"c", &log};
    a.stopOnTick = &a.tick;  // stops itself
    b.stopOnTick = &c.tick;  // stops c (due in the same pass)
    a.tick.SetEnabled(true);
    b.tick.SetEnabled(true);
    c.tick.SetEnabled(true);
    RunUntil([&] { return b.ticks >= 3; }, 5000);
    EXPECT_EQ(a.ticks, 1);
    EXPECT_EQ(b.ticks, 3);
    EXPECT_LE(c.ticks, 1);  // at most the tick before b's first one in that pass
    b.tick.SetEnabled(false);
    EXPECT_EQ(TKeepAliveClock::Current()->Size(), 0u);
}

TEST(KeepAliveClock, ASessionFreedWhileEnabledStopsItsTicks) {
    std::vector<std::string> log;
    {
        TSession a{"a", &log};
        a.tick.SetEnabled(true);
    }
    EXPECT_EQ(TKeepAliveClock::Current()->Size(), 0u);
    RunUntil([] { return false; }, 250);
    EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace kavro::api
