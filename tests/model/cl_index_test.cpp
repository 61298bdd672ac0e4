// The ItemID table behind GetItem, against a std::map doing the same.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "core/model/cl_item_index.h"

namespace kavro {
namespace {

TEST(ClItemIndex, FollowsAModelThroughGrowthAndErasure) {
    std::vector<TKavroItem> items(64);  // addresses to store
    std::mt19937 rng(99);
    // Sequential ItemIDs hardly ever collide; random ones from a small pool
    // make long runs, also across the end of the table.
    for (const size_t poolSize : {7u, 15u, 31u, 63u, 127u}) {
        SCOPED_TRACE(poolSize);
        std::vector<uint32_t> pool;
        for (size_t i = 0; i < poolSize; ++i) pool.push_back(static_cast<uint32_t>(rng()));
        TCLItemIndex index;
        std::map<uint32_t, TKavroItem*> model;
        for (int step = 0; step < 10000; ++step) {
            const uint32_t id = pool[rng() % pool.size()];
            TKavroItem* item = &items[rng() % items.size()];
            switch (rng() % 4) {
                case 0:
                case 1: EXPECT_EQ(index.Insert(id, item), model.emplace(id, item).second); break;
                case 2:
                    index.Erase(id);
                    model.erase(id);
                    break;
                default:
                    if (model.count(id)) {
                        index.Set(id, item);
                        model[id] = item;
                    }
                    break;
            }
            ASSERT_EQ(index.Size(), model.size());
            for (const uint32_t key : pool) {
                const auto it = model.find(key);
                if (index.Find(key) != (it == model.end() ? nullptr : it->second)) FAIL() << "key " << key;
            }
        }
        index.Reset(0);
        EXPECT_EQ(index.Find(pool[0]), nullptr);
        EXPECT_EQ(index.Size(), 0u);
    }
}

}  // namespace
}  // namespace kavro
