#include "orrery/support/ttl_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace orrery::support {
namespace {

using namespace std::chrono_literals;
using Cache = TtlCache<std::string, int>;

// A cache on a hand-moved clock.
class TtlCacheTest : public ::testing::Test {
protected:
    Cache::TimePoint now_{};
    Cache cache_{5s, [this] { return now_; }};
};

TEST_F(TtlCacheTest, ServesWhileYoungerThanTtl) {
    EXPECT_EQ(cache_.get("rb"), std::nullopt);
    cache_.put("rb", 1);
    now_ += 4999ms;
    EXPECT_EQ(cache_.get("rb"), 1);
    now_ += 1ms;  // exactly the TTL: expired
    EXPECT_EQ(cache_.get("rb"), std::nullopt);
    EXPECT_EQ(cache_.size(), 0u);  // the expired entry was dropped
}

TEST_F(TtlCacheTest, PutReplacesAndRestartsTheAge) {
    cache_.put("rb", 1);
    now_ += 4s;
    cache_.put("rb", 2);
    now_ += 4s;
    EXPECT_EQ(cache_.get("rb"), 2);
}

TEST_F(TtlCacheTest, PutWithAnEarlierReadingAgesFromThatReading) {
    const auto read_at = cache_.now();
    now_ += 3s;  // a slow load
    cache_.put("rb", 7, read_at);
    now_ += 2s;
    EXPECT_EQ(cache_.get("rb"), std::nullopt);
}

TEST_F(TtlCacheTest, EraseAndClear) {
    cache_.put("a", 1);
    cache_.put("b", 2);
    cache_.erase("a");
    cache_.erase("missing");
    EXPECT_EQ(cache_.get("a"), std::nullopt);
    EXPECT_EQ(cache_.get("b"), 2);
    cache_.clear();
    EXPECT_EQ(cache_.get("b"), std::nullopt);
    EXPECT_EQ(cache_.size(), 0u);
}

TEST(TtlCache, FractionalTtlAndRealClock) {
    using TextCache = TtlCache<int, std::string>;
    TextCache cache(std::chrono::duration<double>(3600.0));
    EXPECT_EQ(cache.ttl(), std::chrono::duration_cast<TextCache::Duration>(1h));
    cache.put(1, "x");
    EXPECT_EQ(cache.get(1), "x");
}

TEST(TtlCache, ConcurrentUseKeepsEntriesWhole) {
    TtlCache<int, std::vector<int>> cache(1h);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 2000; ++i) {
                const int key = i % 7;
                if (auto v = cache.get(key)) {
                    ASSERT_EQ(v->size(), 100u);
                    ASSERT_EQ(v->front(), v->back());
                }
                cache.put(key, std::vector<int>(100, t));
                if (i % 500 == 0) cache.clear();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_LE(cache.size(), 7u);
}

}  // namespace
}  // namespace orrery::support
