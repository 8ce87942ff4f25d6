#include "orrery/ui/main/main_caches.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orrery::ui::main {
namespace {

using frame::BarFrame;
using support::NaiveTime;

FramePtr frame_of(std::size_t rows, double last_close = 10.0) {
    BarFrame df;
    std::vector<NaiveTime> times(rows);
    std::vector<double> close(rows, 1.0);
    for (std::size_t i = 0; i < rows; ++i) times[i] = NaiveTime::from_fields(2024, 1, 2, 9, 0).add_minutes(15 * int64_t(i));
    if (rows > 0) close.back() = last_close;
    df.set_times(std::move(times));
    df.set_numbers("close", std::move(close));
    return std::make_shared<const BarFrame>(std::move(df));
}

TEST(LruCache, KeepsTheTwelveMostRecentlyUsed) {
    DataCache cache;
    const FramePtr df = frame_of(1);
    for (int i = 0; i < 12; ++i) cache.put(DataKey{"S" + std::to_string(i), "15", 5}, df);
    EXPECT_TRUE(cache.get(DataKey{"S0", "15", 5})) << "a hit moves the entry to the newest end";
    cache.put(DataKey{"S12", "15", 5}, df);
    EXPECT_EQ(cache.size(), 12u);
    EXPECT_TRUE(cache.contains(DataKey{"S0", "15", 5}));
    EXPECT_FALSE(cache.contains(DataKey{"S1", "15", 5})) << "the oldest untouched entry goes";
    cache.put(DataKey{"S12", "15", 5}, frame_of(2));
    EXPECT_EQ(cache.size(), 12u) << "storing a present key replaces it";
    EXPECT_EQ((*cache.get(DataKey{"S12", "15", 5}))->rows(), 2u);
}

TEST(BacktestCacheKey, DependsOnEverythingTheResultDependsOn) {
    const FramePtr df = frame_of(10);
    const Json params = Json::parse(R"({"a": 1, "b": "二"})");
    const auto base = backtest_cache_key("turtle_breakout", "L9999", "15", 5, df, params, 1);
    ASSERT_TRUE(base);
    EXPECT_EQ(std::get<8>(*base), R"({"a":1,"b":"\u4e8c"})");
    EXPECT_EQ(base, backtest_cache_key("turtle_breakout", "L9999", "15", 5, df, Json::parse(R"({"b": "二", "a": 1})"), 1))
        << "key order of the parameters does not matter";

    struct Variant {
        const char* what;
        std::optional<RunKey> key;
    };
    const Variant variants[] = {
        {"strategy", backtest_cache_key("ma_cross", "L9999", "15", 5, df, params, 1)},
        {"symbol", backtest_cache_key("turtle_breakout", "NI9999", "15", 5, df, params, 1)},
        {"period", backtest_cache_key("turtle_breakout", "L9999", "30", 5, df, params, 1)},
        {"years", backtest_cache_key("turtle_breakout", "L9999", "15", 6, df, params, 1)},
        {"one more bar", backtest_cache_key("turtle_breakout", "L9999", "15", 5, frame_of(11), params, 1)},
        {"last close", backtest_cache_key("turtle_breakout", "L9999", "15", 5, frame_of(10, 11.0), params, 1)},
        {"parameter", backtest_cache_key("turtle_breakout", "L9999", "15", 5, df, Json::parse(R"({"a": 2, "b": "二"})"), 1)},
        {"slippage", backtest_cache_key("turtle_breakout", "L9999", "15", 5, df, params, 2)},
    };
    for (const Variant& v : variants) {
        ASSERT_TRUE(v.key) << v.what;
        EXPECT_NE(*v.key, *base) << v.what;
    }
    EXPECT_EQ(std::get<8>(*backtest_cache_key("x", "L9999", "15", 5, df, Json(), 0)), "{}");
}

TEST(BacktestCacheKey, NoKeyForFramesWithoutBars) {
    EXPECT_FALSE(backtest_cache_key("x", "L9999", "15", 5, nullptr, Json::object(), 0));
    EXPECT_FALSE(backtest_cache_key("x", "L9999", "15", 5, frame_of(0), Json::object(), 0));
    BarFrame no_close;
    no_close.set_times({NaiveTime::from_fields(2024, 1, 1)});
    const auto key = backtest_cache_key("x", "L9999", "15", 5, std::make_shared<const BarFrame>(no_close), Json::object(), 0);
    ASSERT_TRUE(key);
    EXPECT_EQ(std::get<7>(*key), 0.0);
}

}  // namespace
}  // namespace orrery::ui::main
