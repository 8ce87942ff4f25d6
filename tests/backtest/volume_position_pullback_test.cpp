#include "orrery/backtest/volume_position_pullback.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "backtest_testing.h"
#include "orrery/backtest/money_guard.h"
#include "pullback_frames.h"
#include "strategy_frames.h"

namespace orrery::backtest {
namespace {

using frame::BarFrame;
using testing::Ohlc;
using testing::ProgressLog;
using testing::set_bar;
using testing::trend_frame;

// ---- the engine with every bar qualifying: signals are the big candles alone ---------------------------

constexpr std::array<std::pair<int, int>, 1> kAnyBar = {{{1, 0}}};

// 150 quiet bars at 100 (range 2); a big falling candle on bar 70 opens a long at 98 with a risk unit
// of 30/14 (stop 98 − 60/14).
BarFrame quiet_with_long_at_70() {
    BarFrame df = trend_frame({.rows = 150, .step = 0.0});
    set_bar(df, 70, {100.0, 100.0, 96.0, 98.0});
    return df;
}

std::vector<Trade> run_engine(const BarFrame& df, std::string_view mode = "wick", int max_hold = 10,
                              std::string_view exit_mode = "none") {
    return volume_position_pullback_variant(df, {}, {kAnyBar, mode, 1.1, max_hold, exit_mode, "T"});
}

TEST(VolumePositionEngine, OppositeSignalClosesAndOpensNothing) {
    BarFrame df = quiet_with_long_at_70();
    set_bar(df, 75, {100.0, 104.0, 100.0, 102.0});  // big rising candle
    std::vector<Trade> trades = run_engine(df);
    ASSERT_EQ(trades.size(), 1U);
    EXPECT_EQ(trades[0].entry_time, df.times()[70]);
    EXPECT_EQ(trades[0].entry_price, 98.0);
    EXPECT_EQ(trades[0].exit_time, df.times()[75]);
    EXPECT_EQ(trades[0].exit_price, 102.0);
    EXPECT_EQ(trades[0].pnl, 40.0);
    EXPECT_EQ(trades[0].reason, "T:反向回踩信号");
    EXPECT_EQ(trades[0].entry_reason, "T:量仓价齐升+大阴K回踩开多");

    // The same candle reaching the stop closes by the stop; the next signal opens a short.
    set_bar(df, 75, {100.0, 104.0, 93.0, 102.0});
    set_bar(df, 80, {100.0, 104.0, 100.0, 102.0});
    trades = run_engine(df);
    ASSERT_EQ(trades.size(), 2U);
    EXPECT_EQ(trades[0].reason, "T:ATR止损");
    EXPECT_EQ(trades[0].exit_price, 98.0 - 30.0 / 14.0 * 2.0);
    EXPECT_EQ(trades[1].entry_time, df.times()[80]);
    EXPECT_EQ(trades[1].direction, "空");
    EXPECT_EQ(trades[1].entry_reason, "T:量仓价齐升+大阳K回踩开空");
    EXPECT_EQ(trades[1].reason, "T:持仓超时");
    EXPECT_EQ(trades[1].bars, 10);
    EXPECT_EQ(trades[1].pnl, (102.0 - 100.0) * 10.0);
}

TEST(VolumePositionEngine, CandleMeasures) {
    struct Case {
        const char* name;
        Ohlc bar;
        const char* mode;
        std::size_t trades;
    };
    const Case cases[] = {
        {"close equal to open", {100.0, 104.0, 96.0, 100.0}, "wick", 0},
        {"close equal to open, body", {100.0, 104.0, 96.0, 100.0}, "body", 0},
        {"long upper wick", {100.0, 104.0, 100.0, 100.5}, "wick", 1},
        {"long upper wick, body", {100.0, 104.0, 100.0, 100.5}, "body", 0},
        {"long upper wick, other mode measures the body", {100.0, 104.0, 100.0, 100.5}, "Wick", 0},
        {"big body", {100.0, 104.0, 100.0, 104.0}, "body", 1},
        {"wick just short of 1.1 mean ranges", {100.0, 100.0, 97.8, 99.0}, "wick", 0},
    };
    for (const Case& c : cases) {
        BarFrame df = trend_frame({.rows = 150, .step = 0.0});
        set_bar(df, 70, c.bar);
        EXPECT_EQ(run_engine(df, c.mode).size(), c.trades) << c.name;
    }
}

TEST(VolumePositionEngine, ExitModes) {
    // A long from bar 70, then closes of 99.5 under a 20-bar mean of about 99.9.
    BarFrame df = quiet_with_long_at_70();
    for (std::size_t i = 71; i < 150; ++i) set_bar(df, i, {99.5, 100.0, 99.0, 99.5});
    EXPECT_EQ(run_engine(df, "wick", 10, "ma20").at(0).reason, "T:MA20破位");
    EXPECT_EQ(run_engine(df, "wick", 10, "ma20").at(0).exit_time, df.times()[71]);
    EXPECT_EQ(run_engine(df, "wick", 10, "atr_channel").at(0).reason, "T:慢线/唐通道破位");  // below the 60-bar mean
    EXPECT_EQ(run_engine(df, "wick", 10, "none").at(0).reason, "T:持仓超时");
}

// ---- the four strategies on a steady up-trend ----------------------------------------------------------

// 150 bars of close 100 + 0.125 i (range 2.125) with rising volume and open interest: every bar from
// 60 on trends up on both horizons. Bar 80 is a big falling candle whose low lies 6 below its open
// and whose close lies `body` below it.
BarFrame trend_with_big_candle(double body = 1.0) {
    BarFrame df = trend_frame({.rows = 150});
    const double open = df.numbers("close")[79];
    set_bar(df, 80, {open, open, open - 6.0, open - body});
    return df;
}

TEST(VolumePositionPullback, VariantsOnOnePullback) {
    struct Case {
        const char* name;
        std::vector<Trade> (*strategy)(const BarFrame&, const ProgressCallback&);
        double body;
        std::size_t exit_bar;
        const char* tag;
    };
    const Case cases[] = {
        {"standard", vp_pullback_standard, 1.0, 140, "标准版"},
        {"strict", vp_pullback_strict, 1.0, 125, "严格版"},
        {"ma20 exit", vp_pullback_ma20_exit, 1.0, 140, "MA20出场"},
        {"combined, big body", volume_position_pullback, 4.0, 140, "组合版"},
    };
    for (const Case& c : cases) {
        const BarFrame df = trend_with_big_candle(c.body);
        const std::vector<Trade> trades = c.strategy(df, {});
        ASSERT_EQ(trades.size(), 1U) << c.name;
        const Trade& t = trades[0];
        EXPECT_EQ(t.entry_time, df.times()[80]) << c.name;
        EXPECT_EQ(t.entry_price, 109.875 - c.body) << c.name;
        EXPECT_EQ(t.exit_time, df.times()[c.exit_bar]) << c.name;
        EXPECT_EQ(t.reason, std::string(c.tag) + ":持仓超时") << c.name;
        EXPECT_EQ(t.entry_reason, std::string(c.tag) + ":量仓价齐升+大阴K回踩开多") << c.name;
        EXPECT_EQ(t.direction, "多") << c.name;
        EXPECT_EQ(t.pnl, (t.exit_price - t.entry_price) * 10.0) << c.name;
    }
    // The combined variant measures bodies: a body of 1 is no big candle.
    EXPECT_TRUE(volume_position_pullback(trend_with_big_candle(1.0)).empty());
}

TEST(VolumePositionPullback, ExitRulesOfTheVariants) {
    // Bar 90 of the long from bar 80 (entry 108.875, risk 33.625/14, stop 2 risk units below).
    struct Case {
        const char* name;
        Ohlc bar90;
        const char* standard;
        const char* ma20;
    };
    const Case cases[] = {
        {"through the stop", {111.125, 111.125, 100.0, 110.0}, "标准版:ATR止损", "MA20出场:ATR止损"},
        {"below the 20-bar close channel", {110.0, 110.0, 108.6, 108.7}, "标准版:慢线/唐通道破位", "MA20出场:MA20破位"},
        {"below MA20 only", {111.125, 111.625, 108.925, 109.125}, "标准版:持仓超时", "MA20出场:MA20破位"},
    };
    for (const Case& c : cases) {
        BarFrame df = trend_with_big_candle();
        set_bar(df, 90, c.bar90);
        const std::vector<Trade> standard = vp_pullback_standard(df);
        const std::vector<Trade> ma20 = vp_pullback_ma20_exit(df);
        ASSERT_EQ(standard.size(), 1U) << c.name;
        ASSERT_EQ(ma20.size(), 1U) << c.name;
        EXPECT_EQ(standard[0].reason, c.standard) << c.name;
        EXPECT_EQ(ma20[0].reason, c.ma20) << c.name;
    }
    BarFrame df = trend_with_big_candle();
    set_bar(df, 90, cases[0].bar90);
    EXPECT_EQ(vp_pullback_standard(df).at(0).exit_price, 108.875 - 33.625 / 14.0 * 2.0);
}

// Flat at 100 up to bar 100, then rising by 0.125 a bar: trend bars from 101 on.
BarFrame trend_from_bar_100() {
    BarFrame df = trend_frame({.rows = 200, .step = 0.0});
    double close = 100.0;
    for (std::size_t i = 101; i < 200; ++i) {
        const double open = close;
        close += 0.125;
        set_bar(df, i, {open, close + 1.0, open - 1.0, close});
    }
    return df;
}

TEST(VolumePositionPullback, EntryRuleWindows) {
    // A big falling candle on bar `at`, 6 from open to low, after `at` − 101 trend bars.
    const auto with_candle = [](std::size_t at, double body = 4.0) {
        BarFrame df = trend_from_bar_100();
        const double open = df.numbers("close")[at - 1];
        set_bar(df, at, {open, open, open - 6.0, open - body});
        return df;
    };
    // Three trend bars among the last four (rule (4, 3)), far fewer than 12 of 20.
    EXPECT_EQ(volume_position_pullback(with_candle(104)).size(), 1U);
    EXPECT_TRUE(volume_position_pullback(with_candle(103)).empty());
    // Rule (10, 6): six trend bars qualify, five do not.
    EXPECT_EQ(vp_pullback_standard(with_candle(107)).size(), 1U);
    EXPECT_TRUE(vp_pullback_standard(with_candle(106)).empty());
    // Rule (3, 3) counts the candle's own bar: a small body keeps the trend.
    EXPECT_EQ(vp_pullback_strict(with_candle(103, 0.1)).size(), 1U);
    EXPECT_TRUE(vp_pullback_strict(with_candle(102, 0.1)).empty());
}

TEST(VolumePositionPullback, ShortSideMirrors) {
    BarFrame df = trend_frame({.rows = 150, .start = 200.0, .step = -0.125});
    const double open = df.numbers("close")[79];
    set_bar(df, 80, {open, open + 6.0, open, open + 1.0});
    const std::vector<Trade> trades = vp_pullback_standard(df);
    ASSERT_EQ(trades.size(), 1U);
    EXPECT_EQ(trades[0].direction, "空");
    EXPECT_EQ(trades[0].entry_price, open + 1.0);
    EXPECT_EQ(trades[0].entry_reason, "标准版:量仓价齐升+大阳K回踩开空");
    EXPECT_EQ(trades[0].pnl, (open + 1.0 - trades[0].exit_price) * 10.0);
    EXPECT_GT(trades[0].pnl, 0.0);
}

TEST(VolumePositionPullback, ShortFramesBadFramesAndProgress) {
    ProgressLog log;
    EXPECT_TRUE(vp_pullback_standard(trend_with_big_candle().head(119), log.receiver()).empty());
    EXPECT_EQ(log.values, std::vector<int>{100});
    log.values.clear();
    EXPECT_TRUE(volume_position_pullback(BarFrame{}, log.receiver()).empty());
    EXPECT_EQ(log.values, std::vector<int>{100});
    log.values.clear();
    EXPECT_TRUE(vp_pullback_strict(trend_frame({.rows = 1200, .step = 0.0}), log.receiver()).empty());
    EXPECT_EQ(log.values, (std::vector<int>{82, 100, 100}));

    for (const char* column : {"datetime", "open", "high", "low", "close", "volume", "position"}) {
        BarFrame df = trend_with_big_candle();
        df.drop_column(column);
        EXPECT_THROW(vp_pullback_ma20_exit(df), frame::ColumnError) << column;
    }
    BarFrame unknown = trend_with_big_candle();
    unknown.set_texts("symbol", std::vector<std::string>(unknown.rows(), "ZZ9999"));
    EXPECT_THROW(vp_pullback_standard(unknown), MoneyValueError);
    EXPECT_TRUE(vp_pullback_standard(unknown.head(130)).empty());  // still open: nothing priced

    BarFrame gaps = testing::random_walk_frame(2000);
    for (std::size_t i = 0; i < gaps.rows(); i += 11) gaps.mutable_numbers("high")[i] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NO_THROW(volume_position_pullback(gaps));
}

TEST(VolumePositionPullback, NoEntryUsesALaterBar) {
    const BarFrame walk = testing::random_walk_frame(3000, 7);
    std::size_t checked = 0;
    for (auto* strategy : {volume_position_pullback, vp_pullback_standard, vp_pullback_strict, vp_pullback_ma20_exit}) {
        const testing::StrategyRun run = [strategy](const BarFrame& df) { return strategy(df, {}); };
        checked += testing::expect_no_look_ahead(run, walk, 6);
        checked += testing::expect_no_look_ahead(run, trend_with_big_candle(4.0));
    }
    EXPECT_GE(checked, 12U);
}

TEST(VolumePositionPullback, OnePositionAtATime) {
    std::size_t checked = 0;
    for (const std::uint64_t seed : {1, 7}) {
        const BarFrame walk = testing::random_walk_frame(3000, seed);
        for (auto* strategy : {volume_position_pullback, vp_pullback_standard, vp_pullback_strict, vp_pullback_ma20_exit}) {
            checked += testing::expect_one_position_at_a_time(strategy(walk, {}), walk);
        }
    }
    EXPECT_GE(checked, 10U);
}

}  // namespace
}  // namespace orrery::backtest
