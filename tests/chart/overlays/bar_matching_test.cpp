#include "orrery/chart/overlays/bar_matching.h"

#include "overlay_test_util.h"

#include <gtest/gtest.h>

namespace orrery::chart::overlays {
namespace {

using namespace orrery::chart::testing;

TEST(BarMatching, TimeToNearestBar) {
    const auto times = times_of({"2024-01-02 10:00:00", "2024-01-02 10:05:00", "2024-01-02 10:10:00"});
    const struct {
        const char* time;
        std::optional<std::size_t> nearest;
        std::optional<std::size_t> in_range;
    } cases[] = {
        {"2024-01-02 10:05:00", 1, 1}, {"2024-01-02 10:02:00", 0, 0},
        {"2024-01-02 10:02:30", 0, 0},  // equal distance: the earlier bar
        {"2024-01-02 10:03:00", 1, 1}, {"2024-01-02 09:00:00", 0, std::nullopt},
        {"2024-01-02 10:12:00", 2, std::nullopt},  // inside the last bar's period, after its start
        {"2024-01-02 10:10:00", 2, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(time_to_index(times, at(c.time)), c.nearest) << c.time;
        EXPECT_EQ(time_to_index_in_range(times, at(c.time)), c.in_range) << c.time;
    }
    EXPECT_EQ(time_to_index(times, NaiveTime()), std::nullopt);
    EXPECT_EQ(time_to_index_in_range(times, NaiveTime()), std::nullopt);
    EXPECT_EQ(time_to_index_in_range({}, at("2024-01-02 10:00:00")), std::nullopt);
}

TEST(BarMatching, PriceInsideABarWithItsBand) {
    frame::BarFrame df;
    df.set_times(regular_times("2024-01-02 09:00:00", 5, 5));
    df.set_numbers("low", {3500, 3510, 4.0, 80000, kNaN});
    df.set_numbers("high", {3510, 3500, 4.0, 80040, 10});
    const struct {
        std::optional<int64_t> index;
        double price;
        bool inside;
    } cases[] = {
        {0, 3492.5, true}, {0, 3517.5, true}, {0, 3517.6, false}, {0, 3492.4, false},
        {1, 3517.5, true}, {1, 3517.6, false},  // low and high stored the wrong way round
        {2, 3.0, true}, {2, 5.0, true}, {2, 5.01, false},  // flat bar: the 1.0 floor
        {3, 80200, true}, {3, 80200.5, false},            // narrow bar: 0.1 % of the price
        {4, 5, false},                                     // NaN low
        {std::nullopt, 3500, false}, {-1, 3500, false}, {5, 3500, false},
        {0, kNaN, false}, {0, std::numeric_limits<double>::infinity(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bar_contains_price(df, c.index, c.price), c.inside) << c.index.value_or(-99) << " " << c.price;
    }
    EXPECT_FALSE(bar_contains_price(frame::BarFrame(), 0, 3500));
}

TEST(BarMatching, TradePricesAgainstTheirBars) {
    const auto df = bars_with_closes({3500, 3600, 3700});
    DisplayTrade t{trade("多", df, 0, 3500, 2, 3900), false};
    EXPECT_FALSE(trade_prices_match_bars(df, t, 0, 2));  // exit 3900 far from bar 2
    t.open_display = true;
    EXPECT_TRUE(trade_prices_match_bars(df, t, 0, 2));  // an open display's exit is not checked
    t.trade.entry_price = 3000;
    EXPECT_FALSE(trade_prices_match_bars(df, t, 0, 2));
}

TEST(BarMatching, SignalPointOrFallback) {
    const auto df = bars_with_closes({3500, 3600, 3700});
    const ChartPoint fallback{2, 3700};
    backtest::Trade t = trade("多", df, 0, 3500, 2, 3700);
    EXPECT_EQ(signal_point(df.times(), t, SignalSide::entry, fallback), fallback);
    t.signal_time = df.times()[1];
    EXPECT_EQ(signal_point(df.times(), t, SignalSide::entry, fallback), fallback);  // no signal price
    t.signal_price = 3601.0;
    EXPECT_EQ(signal_point(df.times(), t, SignalSide::entry, fallback), (ChartPoint{1, 3601.0}));
    EXPECT_EQ(signal_point(df.times(), t, SignalSide::exit, fallback), fallback);  // the exit pair is unset
    t.exit_signal_time = at("2024-01-02 08:00:00");
    t.exit_signal_price = 3650.0;
    EXPECT_EQ(signal_point(df.times(), t, SignalSide::exit, fallback), fallback);  // before the bars
    t.exit_signal_time = df.times()[2];
    EXPECT_EQ(signal_point(df.times(), t, SignalSide::exit, fallback), (ChartPoint{2, 3650.0}));
}

}  // namespace
}  // namespace orrery::chart::overlays
