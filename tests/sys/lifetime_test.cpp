// TLifetime / TLifeWatch: watches end with their object, with Renew and
// End, never match a later object that reuses the slot, and may be copied
// and checked on other threads.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "core/sys/lifetime.h"

namespace kavro::sys {
namespace {

TEST(Lifetime, WatchesEndWithTheObjectRenewAndEnd) {
    EXPECT_TRUE(TLifeWatch().Ended());
    auto life = std::make_unique<TLifetime>();
    const TLifeWatch first = life->Watch();
    const TLifeWatch copy = first;
    EXPECT_FALSE(first.Ended());
    EXPECT_FALSE(copy.Ended());

    life->Renew();
    EXPECT_TRUE(first.Ended());
    EXPECT_TRUE(copy.Ended());
    const TLifeWatch renewed = life->Watch();
    EXPECT_FALSE(renewed.Ended());

    life->End();
    EXPECT_TRUE(renewed.Ended());
    EXPECT_TRUE(life->Watch().Ended());  // taken after End: ended too
    life->Renew();
    const TLifeWatch again = life->Watch();
    EXPECT_FALSE(again.Ended());

    life.reset();
    EXPECT_TRUE(again.Ended());
    EXPECT_TRUE(first.Ended());
}

TEST(Lifetime, AWatchOfAGoneObjectNeverMatchesALaterOne) {
    // Slots are reused: many objects come and go while the old watches
    // stay; none of them ever looks alive again.
    std::vector<TLifeWatch> old;
    for (int round = 0; round < 50; ++round) {
        std::vector<std::unique_ptr<TLifetime>> lives;
        for (int i = 0; i < 40; ++i) lives.push_back(std::make_unique<TLifetime>());
        for (const auto& l : lives) EXPECT_FALSE(l->Watch().Ended());
        for (const auto& l : lives) old.push_back(l->Watch());
        lives.clear();
    }
    for (const TLifeWatch& w : old) ASSERT_TRUE(w.Ended());
}

TEST(Lifetime, WatchesCopiedToOtherThreads) {
    auto life = std::make_unique<TLifetime>();
    const TLifeWatch watch = life->Watch();
    bool aliveThere = false;
    std::thread([watch, &aliveThere] {
        const TLifeWatch copy = watch;
        aliveThere = !copy.Ended();
    }).join();
    EXPECT_TRUE(aliveThere);
    life.reset();
    bool endedThere = false;
    std::thread([watch, &endedThere] { endedThere = watch.Ended(); }).join();
    EXPECT_TRUE(endedThere);
}

}  // namespace
}  // namespace kavro::sys
