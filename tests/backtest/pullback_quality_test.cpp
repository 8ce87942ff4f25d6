#include "orrery/backtest/pullback_quality.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "backtest_testing.h"
#include "orrery/backtest/money_guard.h"
#include "orrery/backtest/strategies.h"
#include "pullback_frames.h"
#include "strategy_frames.h"

namespace orrery::backtest {
namespace {

using frame::BarFrame;
using testing::Ohlc;
using testing::ProgressLog;
using testing::TrendSpec;
using testing::set_bar;
using testing::trend_frame;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- context ---------------------------------------------------------------------------------------------

TEST(PullbackContext, BarZeroTrueRangeIsItsRangeAndShortFramesHaveNoAtr) {
    BarFrame df = trend_frame({.rows = 14, .start = 3000.0, .step = 0.0, .half_range = 5.0});
    set_bar(df, 0, {3000.0, 3012.0, 2988.0, 3000.0});  // range 24, no previous close
    const PullbackContext ctx = build_pullback_context(df);
    EXPECT_DOUBLE_EQ(ctx.atr14[13], (24.0 + 13 * 10.0) / 14.0);
    EXPECT_TRUE(std::isnan(ctx.atr14[12]));

    const PullbackContext short_ctx = build_pullback_context(df.head(13));
    for (const double atr : short_ctx.atr14) EXPECT_TRUE(std::isnan(atr));
    EXPECT_EQ(risk_unit(short_ctx, 5), 12.0);  // 0.4 % of 3000
}

TEST(PullbackContext, RiskUnitIsTheAtrWithAFloorOfPointFourPercent) {
    const PullbackContext narrow = build_pullback_context(trend_frame({.rows = 20, .start = 3000.0, .step = 0.0, .half_range = 5.0}));
    EXPECT_EQ(narrow.atr14[19], 10.0);
    EXPECT_EQ(risk_unit(narrow, 19), 12.0);
    const PullbackContext wide = build_pullback_context(trend_frame({.rows = 20, .start = 3000.0, .step = 0.0, .half_range = 7.5}));
    EXPECT_EQ(risk_unit(wide, 19), 15.0);
    EXPECT_THROW(risk_unit(wide, 20), std::out_of_range);
    EXPECT_THROW(risk_unit(wide, -1), std::out_of_range);
}

TEST(PullbackContext, CloseChannelEndsOnTheBarBefore) {
    BarFrame df = trend_frame({.rows = 25, .start = 100.0, .step = 1.0});
    df.mutable_numbers("close")[7] = 90.0;
    const PullbackContext ctx = build_pullback_context(df);
    EXPECT_TRUE(std::isnan(ctx.aa20[19]));
    EXPECT_TRUE(std::isnan(ctx.bb20[19]));
    EXPECT_EQ(ctx.aa20[20], 119.0);  // closes 0..19
    EXPECT_EQ(ctx.bb20[20], 90.0);
    EXPECT_GT(ctx.close[20], ctx.aa20[20]);  // a new 20-bar closing high
    EXPECT_EQ(ctx.bb20[27 - 3], 90.0);
}

TEST(PullbackContext, LargeBarsAreStrictlyLargerThanTheMultipleOfTheMeanRange) {
    // 50 bars of range 2; bar 49 is judged with a multiple of 1.0 and every trend count accepted.
    struct Case {
        const char* mode;
        Ohlc bar;
        bool large_down;
        bool large_up;
    };
    const Case cases[] = {
        {"wick", {100.0, 100.0, 98.0, 99.0}, false, false},   // open − low 2 equals the mean range 2
        {"wick", {100.0, 100.0, 97.5, 99.0}, true, false},    // 2.5 > (49 × 2 + 2.5) / 50
        {"wick", {100.0, 100.0, 97.5, 100.0}, false, false},  // close equals open: no colour
        {"Body", {100.0, 100.0, 97.5, 99.0}, true, false},    // only "body" selects the body measure
        {"", {100.0, 100.0, 97.5, 99.0}, true, false},
        {"body", {100.0, 100.0, 97.5, 99.0}, false, false},   // body 1
        {"body", {100.0, 100.0, 97.0, 97.0}, true, false},    // body 3 > (98 + 3) / 50
        {"wick", {100.0, 102.5, 100.0, 100.5}, false, true},  // rising bar with a long upper wick
        {"body", {100.0, 102.5, 100.0, 100.5}, false, false},
    };
    for (const Case& c : cases) {
        BarFrame df = trend_frame({.rows = 50, .start = 100.0, .step = 0.0, .half_range = 1.0});
        set_bar(df, 49, c.bar);
        const PullbackContext ctx = build_pullback_context(
            df, {.entry_window = 1, .entry_count = 0, .big_k_multiple = 1.0, .big_k_mode = c.mode});
        EXPECT_EQ(ctx.long_pullback[49] != 0, c.large_down) << c.mode << " low " << c.bar.low;
        EXPECT_EQ(ctx.short_pullback[49] != 0, c.large_up) << c.mode << " high " << c.bar.high;
    }
}

TEST(PullbackContext, TrendBarsNeedStrictlyRisingVolumeAndOpenInterest) {
    // Windows 2 and 3 and a count window of 1 show each bar's own trend flags from bar 3 on.
    struct Case {
        const char* name;
        TrendSpec spec;
        double up;
        double down;
    };
    const Case cases[] = {
        {"rising price, volume and interest", {.rows = 8, .step = 1.0}, 1.0, 0.0},
        {"falling price, rising volume and interest", {.rows = 8, .step = -1.0}, 0.0, 1.0},
        {"flat price", {.rows = 8, .step = 0.0}, 0.0, 0.0},
        {"flat volume", {.rows = 8, .step = 1.0, .volume_step = 0.0}, 0.0, 0.0},
        {"falling interest", {.rows = 8, .step = 1.0, .position_step = -5.0}, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        const PullbackContext ctx =
            build_pullback_context(trend_frame(c.spec), {.n = 2, .n2 = 3, .entry_window = 1, .entry_count = 1});
        EXPECT_EQ(ctx.up_count[2], 0.0) << c.name;  // the slow mean has no previous value yet
        for (std::size_t i = 3; i < 8; ++i) {
            EXPECT_EQ(ctx.up_count[i], c.up) << c.name << " bar " << i;
            EXPECT_EQ(ctx.down_count[i], c.down) << c.name << " bar " << i;
        }
    }
}

// A steady up-trend (close 100 + 0.125 i, range 2.125, rising volume and open interest) with one large
// falling bar at `p`: its low `depth` below its open, its close three quarters of that.
BarFrame trend_with_pullback(std::size_t rows, std::size_t p, double depth = 4.0) {
    BarFrame df = trend_frame({.rows = rows});
    const double open = df.numbers("close")[p - 1];
    set_bar(df, p, {open, open, open - depth, open - 0.75 * depth});
    return df;
}

TEST(PullbackContext, CountsAndPullbackFlagsWithTheDefaults) {
    const PullbackContext early = build_pullback_context(trend_with_pullback(120, 45));
    EXPECT_TRUE(std::isnan(early.up_count[8]));
    EXPECT_EQ(early.up_count[9], 0.0);
    EXPECT_EQ(early.up_count[44], 5.0);  // trend bars from bar 40 on (the slow means rise from there)
    for (std::size_t i = 0; i < 49; ++i) EXPECT_EQ(early.long_pullback[i], 0) << i;

    const PullbackContext ctx = build_pullback_context(trend_with_pullback(120, 80));
    EXPECT_EQ(ctx.up_count[80], 9.0);  // the large bar itself lowers the fast mean
    EXPECT_EQ(ctx.long_pullback[80], 1);
    EXPECT_EQ(ctx.short_pullback[80], 0);
    EXPECT_EQ(std::count(ctx.long_pullback.begin(), ctx.long_pullback.end(), 1), 1);
    EXPECT_EQ(ctx.fast_ma[15], 100.0 + 0.125 * 7.5);
    EXPECT_TRUE(std::isnan(ctx.fast_ma[14]));
    EXPECT_TRUE(std::isnan(ctx.slow_ma[38]));
    EXPECT_TRUE(std::isnan(ctx.range50[48]));
    EXPECT_EQ(ctx.range50[50], 2.125);  // bar 0 has a range of 2
}

TEST(PullbackContext, MissingColumnsAndEmptyFrames) {
    BarFrame df = trend_frame({.rows = 30});
    df.drop_column("position");
    EXPECT_THROW(build_pullback_context(df), frame::ColumnError);
    EXPECT_THROW(build_pullback_context(BarFrame{}), frame::ColumnError);
    const PullbackContext empty = build_pullback_context(trend_frame({.rows = 0}));
    EXPECT_EQ(empty.size(), 0U);

    BarFrame gaps = trend_frame({.rows = 60});
    gaps.mutable_numbers("close")[30] = kNaN;
    const PullbackContext ctx = build_pullback_context(gaps);
    EXPECT_TRUE(std::isnan(ctx.fast_ma[45]));  // the window holds the missing close
    EXPECT_FALSE(std::isnan(ctx.fast_ma[46]));
    EXPECT_FALSE(std::isnan(ctx.atr14[31]));   // missing terms of the true range are skipped
}

TEST(PullbackContext, SafeRatio) {
    EXPECT_EQ(safe_ratio(1.0, 1e-13), 0.0);
    EXPECT_EQ(safe_ratio(1.0, -1e-12), -1e12);
    EXPECT_EQ(safe_ratio(kNaN, 2.0, 0.7), 0.7);
    EXPECT_EQ(safe_ratio(2.0, kNaN, 0.7), 0.7);
    EXPECT_EQ(safe_ratio(3.0, 2.0, 0.5), 1.5);
}

// ---- features, recovery, score, gate ------------------------------------------------------------------

// A context of `n` bars at a close of 0 (no floor on the risk unit) with atr14 1.0, every average,
// channel and count missing.
PullbackContext blank_context(std::size_t n, double atr = 1.0) {
    PullbackContext ctx;
    for (auto* series : {&ctx.close, &ctx.open, &ctx.high, &ctx.low}) series->assign(n, 0.0);
    for (auto* series : {&ctx.volume, &ctx.position}) series->assign(n, 1.0);
    for (auto* series : {&ctx.fast_ma, &ctx.slow_ma, &ctx.volume_fast, &ctx.position_fast, &ctx.volume_slow,
                         &ctx.position_slow, &ctx.aa20, &ctx.bb20, &ctx.range50, &ctx.up_count, &ctx.down_count}) {
        series->assign(n, kNaN);
    }
    ctx.atr14.assign(n, atr);
    ctx.long_pullback.assign(n, 0);
    ctx.short_pullback.assign(n, 0);
    return ctx;
}

void set_prices(PullbackContext& ctx, std::size_t i, const Ohlc& bar) {
    ctx.open[i] = bar.open;
    ctx.high[i] = bar.high;
    ctx.low[i] = bar.low;
    ctx.close[i] = bar.close;
}

TEST(PullbackFeatures, LongAndShortMeasures) {
    PullbackContext ctx = blank_context(8, 2.0);
    set_prices(ctx, 6, {100.0, 101.0, 94.0, 95.0});
    ctx.fast_ma[6] = 96.0;
    ctx.aa20[6] = 105.0;
    ctx.bb20[6] = 93.0;
    ctx.up_count[6] = 6.0;
    const PullbackFeatures f = pullback_features(ctx, 6, "long");
    EXPECT_EQ(f.atr, 2.0);
    EXPECT_EQ(f.pullback_atr, 3.0);
    EXPECT_EQ(f.fast_distance, -0.5);
    EXPECT_EQ(f.channel_position, 2.0 / 12.0);
    EXPECT_EQ(f.trend_score, 0.6);
    EXPECT_TRUE(f.broke_fast);
    EXPECT_FALSE(f.volume_ratio.has_value());
    EXPECT_EQ(to_json(f).dump(),
              R"({"atr":2.0,"pullback_atr":3.0,"fast_distance":-0.5,"channel_position":0.16666666666666666,)"
              R"("trend_score":0.6,"broke_fast":true})");

    set_prices(ctx, 7, {100.0, 107.0, 99.0, 106.0});
    ctx.fast_ma[7] = 108.0;
    ctx.down_count[7] = 17.0;
    const PullbackFeatures s = pullback_features(ctx, 7, "short");
    EXPECT_EQ(s.pullback_atr, 3.5);
    EXPECT_EQ(s.fast_distance, 1.0);
    EXPECT_EQ(s.channel_position, 0.5);  // channel missing
    EXPECT_EQ(s.trend_score, 1.7);
    EXPECT_FALSE(s.broke_fast);
    EXPECT_EQ(pullback_features(ctx, 7, "anything").pullback_atr, 3.5);  // every other text is short
    // A rising bar judged for the long side still has a depth from its open down to its low.
    EXPECT_EQ(pullback_features(ctx, 7, "long").pullback_atr, 0.5);
}

TEST(PullbackFeatures, ZeroRiskUnitAndMissingFastMean) {
    PullbackContext ctx = blank_context(3, kNaN);  // no atr14 and a close of 0: R = 0
    set_prices(ctx, 2, {2.0, 2.0, -1.0, 0.0});
    const PullbackFeatures f = pullback_features(ctx, 2, "long");
    EXPECT_EQ(f.atr, 0.0);
    EXPECT_EQ(f.pullback_atr, 0.0);
    EXPECT_TRUE(std::isnan(f.fast_distance));
    EXPECT_FALSE(f.broke_fast);
    EXPECT_TRUE(std::isnan(f.trend_score));
    ctx.fast_ma[2] = -1.0;
    EXPECT_TRUE(std::isinf(pullback_features(ctx, 2, "long").fast_distance));
    EXPECT_THROW(pullback_features(ctx, 3, "long"), std::out_of_range);
}

TEST(ConfirmRecovery, LongAndShortBoundaries) {
    PullbackContext ctx = blank_context(4);
    set_prices(ctx, 0, {100.0, 100.0, 90.0, 92.0});  // midpoint 96
    ctx.fast_ma.assign(4, 95.0);
    struct Case {
        Ohlc confirm;
        bool recovered;
    };
    const Case long_cases[] = {
        {{93.0, 98.0, 90.0, 97.0}, true},   // a low equal to the pullback low is no new low
        {{93.0, 98.0, 89.9, 97.0}, false},  // new low
        {{93.0, 98.0, 91.0, 96.0}, false},  // close on the midpoint
        {{93.0, 98.0, 91.0, 95.5}, false},  // close below the midpoint
    };
    for (const Case& c : long_cases) {
        set_prices(ctx, 1, c.confirm);
        EXPECT_EQ(confirm_recovery(ctx, 0, 1, "long"), c.recovered) << c.confirm.low << " " << c.confirm.close;
    }
    ctx.fast_ma[1] = 97.0;  // close equal to the fast mean
    set_prices(ctx, 1, {93.0, 98.0, 91.0, 97.0});
    EXPECT_FALSE(confirm_recovery(ctx, 0, 1, "long"));
    ctx.fast_ma[1] = kNaN;
    EXPECT_FALSE(confirm_recovery(ctx, 0, 1, "long"));

    set_prices(ctx, 2, {100.0, 110.0, 100.0, 108.0});  // midpoint 104
    ctx.fast_ma[3] = 105.0;
    set_prices(ctx, 3, {106.0, 110.0, 101.0, 103.0});
    EXPECT_TRUE(confirm_recovery(ctx, 2, 3, "short"));
    set_prices(ctx, 3, {106.0, 110.5, 101.0, 103.0});
    EXPECT_FALSE(confirm_recovery(ctx, 2, 3, "short"));
    // The confirm bar need not come after the pullback bar.
    EXPECT_EQ(confirm_recovery(ctx, 3, 2, "short"), false);
}

// quality_score of bar 5 of a blank context for the long side: the depth, channel and fast distance
// come from the prices and averages set by `setup`; the base is volume 7 + interest 5 + channel 10.
int score_of(const std::function<void(PullbackContext&)>& setup, bool recovered = false) {
    PullbackContext ctx = blank_context(6);
    setup(ctx);
    return quality_score(ctx, 5, "long", recovered).score;
}

TEST(QualityScore, BaseOfABarWithEverythingMissing) {
    EXPECT_EQ(score_of([](PullbackContext&) {}), 22);
    EXPECT_EQ(score_of([](PullbackContext&) {}, true), 42);
}

TEST(QualityScore, TrendRows) {
    const std::pair<double, int> cases[] = {{9.0, 25}, {8.5, 25}, {8.0, 20}, {7.0, 20}, {6.0, 14},
                                            {5.0, 8},  {4.0, 0},  {17.0, 25}, {kNaN, 0}};
    for (const auto& [count, points] : cases) {
        EXPECT_EQ(score_of([count](PullbackContext& c) { c.up_count[5] = count; }), 22 + points) << count;
    }
}

TEST(QualityScore, DepthRows) {
    // Open d above a low and close of 0: the depth is d risk units.
    const std::pair<double, int> cases[] = {{1.2, 20},  {2.6, 20},  {1.5, 20}, {0.8, 14},   {3.3, 14},
                                            {std::nextafter(2.6, 3.0), 14}, {0.5, 7}, {std::nextafter(0.8, 0.0), 7},
                                            {0.49, 0},  {3.31, 0}};
    for (const auto& [depth, points] : cases) {
        EXPECT_EQ(score_of([depth](PullbackContext& c) { set_prices(c, 5, {depth, depth, 0.0, 0.0}); }), 22 + points)
            << depth;
    }
}

TEST(QualityScore, VolumeAndOpenInterestRows) {
    const std::pair<double, int> volume[] = {{0.95, 7}, {1.12, 7}, {1.13, 5}, {0.94, 0}};
    for (const auto& [ratio, points] : volume) {
        const int score = score_of([ratio](PullbackContext& c) {
            c.volume_fast[0] = 1.0;
            c.volume_fast[5] = ratio;
        });
        EXPECT_EQ(score, 15 + points) << ratio;
    }
    const std::pair<double, int> interest[] = {{1.005, 8}, {0.995, 5}, {0.994, 0}};
    for (const auto& [ratio, points] : interest) {
        const int score = score_of([ratio](PullbackContext& c) {
            c.position_fast[0] = 1.0;
            c.position_fast[5] = ratio;
        });
        EXPECT_EQ(score, 17 + points) << ratio;
    }
    // An earlier value below 1e-12 leaves the ratio at 1.0.
    EXPECT_EQ(score_of([](PullbackContext& c) {
                  c.volume_fast[0] = 0.0;
                  c.volume_fast[5] = 5.0;
              }),
              22);
}

TEST(QualityScore, ChannelRows) {
    const std::pair<double, int> cases[] = {{0.2, 10}, {0.7, 10}, {0.0, 6}, {0.85, 6}, {-0.01, 0}, {0.86, 0}};
    for (const auto& [position, points] : cases) {
        const int score = score_of([position](PullbackContext& c) {
            set_prices(c, 5, {position, position, position, position});
            c.aa20[5] = 1.0;
            c.bb20[5] = 0.0;
        });
        EXPECT_EQ(score, 12 + points) << position;
    }
    // A flat channel gives 0.5.
    EXPECT_EQ(score_of([](PullbackContext& c) { c.aa20[5] = c.bb20[5] = 3.0; }), 22);
}

TEST(QualityScore, RiskRows) {
    const std::pair<double, int> cases[] = {{-0.8, 10}, {0.8, 10}, {1.5, 6}, {2.5, 3}, {2.51, 0}};
    for (const auto& [distance, points] : cases) {
        EXPECT_EQ(score_of([distance](PullbackContext& c) { c.fast_ma[5] = -distance; }), 22 + points) << distance;
    }
}

TEST(QualityScore, ExampleAndCeiling) {
    const auto example = [](PullbackContext& c) {
        c.up_count[5] = 8.0;                       // 20
        set_prices(c, 5, {0.5, 0.5, -1.0, -0.5});  // depth 1.5: 20
        c.volume_fast[0] = c.volume_fast[5] = 1.0;  // 7
        c.position_fast[0] = 1.0;
        c.position_fast[5] = 1.01;                 // 8
        c.aa20[5] = 0.5;
        c.bb20[5] = -1.5;                          // channel 0.5: 10
        c.fast_ma[5] = 0.0;                        // fast distance −0.5: 10
    };
    EXPECT_EQ(score_of(example, true), 95);
    EXPECT_EQ(score_of(
                  [&](PullbackContext& c) {
                      example(c);
                      c.up_count[5] = 9.0;
                      c.volume_fast[5] = 1.05;
                  },
                  true),
              100);

    PullbackContext ctx = blank_context(6);
    example(ctx);
    const QualityScore scored = quality_score(ctx, 5, "long", true);
    EXPECT_EQ(scored.features.volume_ratio, 1.0);
    EXPECT_EQ(scored.features.position_ratio, 1.01);
    EXPECT_EQ(scored.features.recovered, true);
    const Json record = to_json(scored.features);
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"atr", "pullback_atr", "fast_distance", "channel_position", "trend_score",
                                              "broke_fast", "volume_ratio", "position_ratio", "recovered"}));
}

TEST(PullbackGate, DepthAndFastBreak) {
    PullbackFeatures f;
    f.pullback_atr = 0.3;
    f.broke_fast = true;
    EXPECT_TRUE(passes_pullback_gate(f, 0.3, true));
    EXPECT_FALSE(passes_pullback_gate(f, 0.31, true));
    f.broke_fast = false;
    EXPECT_FALSE(passes_pullback_gate(f, 0.3, true));
    EXPECT_TRUE(passes_pullback_gate(f, 0.3, false));
    f.pullback_atr = kNaN;
    EXPECT_TRUE(passes_pullback_gate(f, 0.3, false));  // no ordered comparison with NaN holds

    EXPECT_FALSE(passes_pullback_gate(Json::object(), 0.3, false));  // no depth: 0.0
    EXPECT_TRUE(passes_pullback_gate(Json::object(), 0.0, false));
    EXPECT_FALSE(passes_pullback_gate(Json{{"pullback_atr", 1.0}}, 0.3, true));  // no "broke_fast"
    EXPECT_TRUE(passes_pullback_gate(Json{{"pullback_atr", 1.0}, {"broke_fast", true}}, 0.3, true));
    EXPECT_FALSE(passes_pullback_gate(Json{{"pullback_atr", nullptr}, {"broke_fast", true}}, 0.3, true));
    EXPECT_TRUE(passes_pullback_gate(to_json(PullbackFeatures{.pullback_atr = 0.5, .broke_fast = true}), 0.5, true));
}

// ---- exit rule -----------------------------------------------------------------------------------------

// A frame of `n` quiet bars (times and symbol RB9999, multiplier 10) and a context of the same length
// at a close of 100 with a risk unit of 2.0.
struct ExitFixture {
    explicit ExitFixture(std::size_t n) : df(trend_frame({.rows = n, .step = 0.0})), ctx(blank_context(n, 2.0)) {
        for (std::size_t i = 0; i < n; ++i) set_prices(ctx, i, {100.0, 101.0, 99.0, 100.0});
    }
    PullbackExit run(std::string_view position, double stop, std::int64_t max_hold = 60, std::int64_t entry = 0) const {
        return exit_trade(df, ctx, position, entry, 100.0, stop, max_hold, "标签");
    }
    BarFrame df;
    PullbackContext ctx;
};

TEST(PullbackExit, StopFillsAtItsLevelAndComesFirst) {
    ExitFixture fx(10);
    set_prices(fx.ctx, 1, {99.0, 100.0, 96.5, 99.0});
    fx.ctx.slow_ma[1] = 99.5;  // the close is also below the slow mean
    const PullbackExit out = fx.run("long", 97.0);
    ASSERT_TRUE(out.trade.has_value());
    EXPECT_EQ(out.exit_index, 1);
    EXPECT_EQ(out.trade->direction, "多");
    EXPECT_EQ(out.trade->exit_price, 97.0);
    EXPECT_EQ(out.trade->bars, 1);
    EXPECT_EQ(out.trade->pnl, -30.0);
    EXPECT_EQ(out.trade->reason, "标签:ATR止损");
    EXPECT_EQ(out.trade->entry_time, fx.df.times()[0]);
    EXPECT_EQ(out.trade->exit_time, fx.df.times()[1]);

    set_prices(fx.ctx, 1, {99.0, 100.0, 97.0, 99.0});  // low equal to the stop
    EXPECT_EQ(fx.run("long", 97.0).trade->reason, "标签:ATR止损");
    set_prices(fx.ctx, 1, {101.0, 103.0, 100.0, 101.0});  // high equal to a short's stop
    const PullbackExit short_out = fx.run("short", 103.0);
    EXPECT_EQ(short_out.trade->reason, "标签:ATR止损");
    EXPECT_EQ(short_out.trade->direction, "空");
    EXPECT_EQ(short_out.trade->pnl, -30.0);
}

TEST(PullbackExit, CloseBreaksAreStrict) {
    struct Case {
        const char* name;
        const char* position;
        std::function<void(PullbackContext&)> setup;
        std::int64_t exit_index;  // with a hold limit of 3
        const char* reason;
    };
    const Case cases[] = {
        {"close equal to slow_ma", "long", [](PullbackContext& c) { c.slow_ma[1] = 100.0; }, 3, "持仓超时"},
        {"close below slow_ma", "long", [](PullbackContext& c) { c.slow_ma[2] = 100.5; }, 2, "慢线/通道破位"},
        {"close equal to bb20", "long", [](PullbackContext& c) { c.bb20[1] = 100.0; }, 3, "持仓超时"},
        {"close below bb20", "long", [](PullbackContext& c) { c.bb20[1] = 100.01; }, 1, "慢线/通道破位"},
        {"long ignores aa20", "long", [](PullbackContext& c) { c.aa20[1] = 50.0; }, 3, "持仓超时"},
        {"close equal to aa20", "short", [](PullbackContext& c) { c.aa20[1] = 100.0; }, 3, "持仓超时"},
        {"close above aa20", "short", [](PullbackContext& c) { c.aa20[2] = 99.0; }, 2, "慢线/通道破位"},
        {"close above slow_ma", "short", [](PullbackContext& c) { c.slow_ma[1] = 99.0; }, 1, "慢线/通道破位"},
    };
    for (const Case& c : cases) {
        ExitFixture fx(10);
        c.setup(fx.ctx);
        const double stop = std::string_view(c.position) == "long" ? 90.0 : 110.0;
        const PullbackExit out = fx.run(c.position, stop, 3);
        ASSERT_TRUE(out.trade.has_value()) << c.name;
        EXPECT_EQ(out.exit_index, c.exit_index) << c.name;
        EXPECT_EQ(out.trade->reason, std::string("标签:") + c.reason) << c.name;
        EXPECT_EQ(out.trade->exit_price, 100.0) << c.name;
    }
}

TEST(PullbackExit, GiveBackArmsOnTheSixthBar) {
    ExitFixture fx(12);
    set_prices(fx.ctx, 1, {100.0, 110.0, 100.0, 106.0});  // best high 110: trail stop 105
    for (std::size_t i = 2; i <= 4; ++i) set_prices(fx.ctx, i, {106.0, 107.0, 105.0, 106.0});
    set_prices(fx.ctx, 5, {106.0, 107.0, 104.0, 104.9});
    set_prices(fx.ctx, 6, {104.9, 105.0, 104.0, 104.9});
    const PullbackExit out = fx.run("long", 90.0);
    EXPECT_EQ(out.exit_index, 6);
    EXPECT_EQ(out.trade->reason, "标签:利润回吐");
    EXPECT_EQ(out.trade->exit_price, 104.9);

    set_prices(fx.ctx, 6, {105.0, 105.5, 105.0, 105.0});  // close equal to the trail stop
    EXPECT_EQ(fx.run("long", 90.0).exit_index, 7);
}

TEST(PullbackExit, HoldLimitAndOpenEnd) {
    ExitFixture fx(70);
    const PullbackExit out = fx.run("long", 90.0, 60);
    EXPECT_EQ(out.exit_index, 60);
    EXPECT_EQ(out.trade->bars, 60);
    EXPECT_EQ(out.trade->reason, "标签:持仓超时");
    for (const std::int64_t hold : {1, 0, -3}) EXPECT_EQ(fx.run("xyz", 110.0, hold).exit_index, 1) << hold;
    EXPECT_EQ(fx.run("xyz", 110.0, 1).trade->direction, "空");

    const PullbackExit open = fx.run("long", 90.0, 100);
    EXPECT_FALSE(open.trade.has_value());
    EXPECT_EQ(open.exit_index, 69);
    const PullbackExit at_end = fx.run("long", 90.0, 1, 69);
    EXPECT_FALSE(at_end.trade.has_value());
    EXPECT_EQ(at_end.exit_index, 69);
}

TEST(PullbackExit, UnregisteredProductFailsWhenATradeIsBooked) {
    ExitFixture fx(5);
    fx.df.set_texts("symbol", std::vector<std::string>(5, "ZZ9999"));
    EXPECT_THROW(fx.run("long", 90.0, 1), MoneyValueError);
    EXPECT_NO_THROW(fx.run("long", 90.0, 100));  // nothing closes: nothing to price
}

// ---- strategies ----------------------------------------------------------------------------------------

constexpr std::size_t kPullbackBar = 660;

// The pullback bar (open 182.375, low 178.375, close 179.375, depth 1.77 risk units) of a 800-bar
// up-trend, followed by the given bars.
BarFrame long_pullback_scenario(const std::vector<Ohlc>& after, double depth = 4.0) {
    BarFrame df = trend_with_pullback(800, kPullbackBar, depth);
    for (std::size_t k = 0; k < after.size(); ++k) set_bar(df, kPullbackBar + 1 + k, after[k]);
    return df;
}

// Recovers: no new low, close above the fast mean and the pullback midpoint 180.875.
constexpr Ohlc kRecovers{179.375, 184.0, 179.0, 183.0};
constexpr Ohlc kRecoversLater{179.5, 184.0, 179.25, 183.0};
// Stays below the midpoint.
constexpr Ohlc kLingers{179.375, 180.0, 178.5, 179.5};
constexpr Ohlc kLingersAgain{179.5, 180.0, 178.6, 179.6};

const auto& times_of(const BarFrame& df) { return df.times(); }

TEST(DeepPullbackReconfirm, EntersOnTheFirstConfirmingBar) {
    const BarFrame df = long_pullback_scenario({kRecovers});
    const std::vector<Trade> trades = deep_pullback_reconfirm(df);
    ASSERT_EQ(trades.size(), 1U);
    const PullbackContext ctx = build_pullback_context(df);
    const Trade& t = trades[0];
    EXPECT_EQ(t.entry_time, times_of(df)[kPullbackBar + 1]);
    EXPECT_EQ(t.entry_price, 183.0);
    EXPECT_EQ(t.direction, "多");
    // The pullback low 178.375 lies beyond 1.8 risk units (risk of the confirm bar, 34.5 / 14).
    EXPECT_DOUBLE_EQ(risk_unit(ctx, kPullbackBar + 1), 34.5 / 14.0);
    EXPECT_GT(183.0 - 1.8 * risk_unit(ctx, kPullbackBar + 1), 178.375);
    // The trend goes on: the position leaves after 60 bars.
    EXPECT_EQ(t.exit_time, times_of(df)[kPullbackBar + 61]);
    EXPECT_EQ(t.bars, 60);
    EXPECT_EQ(t.reason, "深回踩反确认:持仓超时");
    EXPECT_EQ(t.exit_price, df.numbers("close")[kPullbackBar + 61]);
    EXPECT_DOUBLE_EQ(t.pnl, (t.exit_price - 183.0) * 10.0);
    EXPECT_EQ(t.entry_reason, "");
}

TEST(DeepPullbackReconfirm, StopIsTheFartherOfThePullbackExtremeAndOnePointEightRisk) {
    // A crash on the bar after entry shows the stop: the pullback low 178.375.
    BarFrame df = long_pullback_scenario({kRecovers, {183.0, 183.0, 170.0, 175.0}});
    std::vector<Trade> trades = deep_pullback_reconfirm(df);
    ASSERT_EQ(trades.size(), 1U);
    EXPECT_EQ(trades[0].exit_price, 178.375);
    EXPECT_EQ(trades[0].reason, "深回踩反确认:ATR止损");
    EXPECT_EQ(trades[0].bars, 1);

    // A confirm bar closing lower (182): 1.8 risk units reach below the pullback low.
    df = long_pullback_scenario({{179.375, 182.5, 179.0, 182.0}, {182.0, 182.0, 170.0, 175.0}});
    trades = deep_pullback_reconfirm(df);
    ASSERT_EQ(trades.size(), 1U);
    const double risk = risk_unit(build_pullback_context(df), kPullbackBar + 1);
    EXPECT_EQ(trades[0].exit_price, 182.0 - 1.8 * risk);
    EXPECT_LT(trades[0].exit_price, 178.375);
}

TEST(DeepPullbackReconfirm, ConfirmationWindowAndDepth) {
    // Confirmed only by the third bar.
    BarFrame df = long_pullback_scenario({kLingers, kLingersAgain, {179.6, 184.0, 179.5, 183.0}});
    std::vector<Trade> trades = deep_pullback_reconfirm(df);
    ASSERT_EQ(trades.size(), 1U);
    EXPECT_EQ(trades[0].entry_time, times_of(df)[kPullbackBar + 3]);
    // Not confirmed within three bars.
    df = long_pullback_scenario({kLingers, kLingersAgain, kLingersAgain, {179.6, 184.0, 179.5, 183.0}});
    EXPECT_TRUE(deep_pullback_reconfirm(df).empty());
    // Too shallow: 2.4 below the open is 1.12 risk units.
    df = long_pullback_scenario({kRecovers}, 2.4);
    ASSERT_EQ(build_pullback_context(df).long_pullback[kPullbackBar], 1);
    EXPECT_LT(pullback_features(build_pullback_context(df), kPullbackBar, "long").pullback_atr, 1.15);
    EXPECT_TRUE(deep_pullback_reconfirm(df).empty());
}

TEST(DeepPullbackReconfirm, MinimumDepthIsInclusive) {
    // Around 2500 the risk unit is the 0.4 % floor, 10.0: a pullback bar 11.5 below its open is 1.15
    // risk units deep, exactly the minimum.
    struct Case {
        double low;
        bool traded;
    };
    const Case cases[] = {{2491.5, true}, {2491.51, false}, {2490.0, true}};
    for (const Case& c : cases) {
        BarFrame df = trend_frame({.rows = 800, .start = 2420.625});  // close 2503 on the bar before
        set_bar(df, kPullbackBar, {2503.0, 2503.0, c.low, 2500.0});
        set_bar(df, kPullbackBar + 1, {2500.0, 2505.0, 2499.0, 2504.0});  // recovers
        const PullbackContext ctx = build_pullback_context(df);
        ASSERT_EQ(ctx.long_pullback[kPullbackBar], 1) << c.low;
        ASSERT_EQ(risk_unit(ctx, kPullbackBar), 10.0) << c.low;
        const PullbackFeatures f = pullback_features(ctx, kPullbackBar, "long");
        ASSERT_TRUE(f.broke_fast) << c.low;
        const std::vector<Trade> trades = deep_pullback_reconfirm(df);
        ASSERT_EQ(trades.size(), c.traded ? 1U : 0U) << c.low << " depth " << f.pullback_atr;
        if (c.traded) {
            EXPECT_EQ(trades[0].entry_time, times_of(df)[kPullbackBar + 1]) << c.low;
        }
    }
}

TEST(DeepPullbackReconfirm, PullbackOnTheLastScannedBar) {
    // 800 rows: bar 794 is the last one scanned; bars 795 to 797 may confirm, bar 798 stops the trade.
    BarFrame df = trend_with_pullback(800, 794);
    set_bar(df, 795, kLingers);
    set_bar(df, 796, kLingersAgain);
    const double open = df.numbers("open")[794];
    for (std::size_t i = 795; i <= 796; ++i) {  // the same bars, moved to this pullback's prices
        Ohlc bar = testing::bar_at(df, i);
        const double shift = open - 182.375;
        set_bar(df, i, {bar.open + shift, bar.high + shift, bar.low + shift, bar.close + shift});
    }
    const double c = open + 0.625;  // above the fast mean and the midpoint open − 1.5
    set_bar(df, 797, {open - 2.9, c + 1.0, open - 3.5, c});
    set_bar(df, 798, {c, c, c - 20.0, c - 10.0});
    const std::vector<Trade> trades = deep_pullback_reconfirm(df);
    ASSERT_EQ(trades.size(), 1U);
    EXPECT_EQ(trades[0].entry_time, times_of(df)[797]);
    EXPECT_EQ(trades[0].exit_time, times_of(df)[798]);
    EXPECT_EQ(trades[0].reason, "深回踩反确认:ATR止损");
    // A pullback on bar 795 is never scanned.
    EXPECT_TRUE(deep_pullback_reconfirm(trend_with_pullback(800, 795)).empty());
}

TEST(DeepPullbackReconfirm, ShortSideMirrors) {
    BarFrame df = trend_frame({.rows = 800, .start = 300.0, .step = -0.125});
    const double open = df.numbers("close")[kPullbackBar - 1];  // 217.625
    set_bar(df, kPullbackBar, {open, open + 4.0, open, open + 3.0});
    set_bar(df, kPullbackBar + 1, {open + 3.0, open + 3.5, open - 2.0, open - 1.0});
    const std::vector<Trade> trades = deep_pullback_reconfirm(df);
    ASSERT_EQ(trades.size(), 1U);
    EXPECT_EQ(trades[0].direction, "空");
    EXPECT_EQ(trades[0].entry_time, times_of(df)[kPullbackBar + 1]);
    EXPECT_EQ(trades[0].entry_price, open - 1.0);
    EXPECT_DOUBLE_EQ(trades[0].pnl, (open - 1.0 - trades[0].exit_price) * 10.0);
}

TEST(DeepPullbackReconfirm, ShortFramesAndProgress) {
    ProgressLog log;
    EXPECT_TRUE(deep_pullback_reconfirm(trend_frame({.rows = 699}), log.receiver()).empty());
    EXPECT_EQ(log.values, std::vector<int>{100});
    EXPECT_TRUE(deep_pullback_reconfirm(BarFrame{}, log.receiver()).empty());

    log.values.clear();
    EXPECT_TRUE(deep_pullback_reconfirm(trend_frame({.rows = 700}), log.receiver()).empty());
    EXPECT_EQ(log.values, (std::vector<int>{89, 100}));

    log.values.clear();
    EXPECT_TRUE(deep_pullback_reconfirm(trend_frame({.rows = 5000, .step = 0.0}), log.receiver()).empty());
    EXPECT_EQ(log.values, (std::vector<int>{8, 31, 54, 77, 99, 100}));

    BarFrame no_volume = trend_frame({.rows = 700});
    no_volume.drop_column("volume");
    EXPECT_THROW(deep_pullback_reconfirm(no_volume), frame::ColumnError);
}

TEST(DeepPullbackReconfirm, NanPricesDoNotTrade) {
    BarFrame df = long_pullback_scenario({kRecovers});
    for (std::size_t i = 600; i < 800; i += 7) df.mutable_numbers("close")[i] = kNaN;
    EXPECT_NO_THROW(deep_pullback_reconfirm(df));
    BarFrame all_nan = trend_frame({.rows = 720});
    for (const char* column : {"open", "high", "low", "close"}) {
        for (double& v : all_nan.mutable_numbers(column)) v = kNaN;
    }
    EXPECT_TRUE(deep_pullback_reconfirm(all_nan).empty());
    EXPECT_TRUE(pullback_quality_score(all_nan).empty());
}

TEST(QualityScoreParameters, MergeAndConversion) {
    const QualityScoreParameters defaults = quality_score_parameters(Json());
    EXPECT_EQ(defaults.min_score, 65);
    EXPECT_EQ(defaults.light_max_hold, 36);
    EXPECT_EQ(quality_score_parameters(Json::object()).normal_score, 80);

    const QualityScoreParameters p = quality_score_parameters(
        Json{{"min_score", 90}, {"other", "x"}, {"big_k_multiple", "1.5"}, {"normal_max_hold", 40.9}});
    EXPECT_EQ(p.min_score, 90);
    EXPECT_EQ(p.normal_score, 80);
    EXPECT_EQ(p.big_k_multiple, 1.5);
    EXPECT_EQ(p.normal_max_hold, 40);
    EXPECT_EQ(quality_score_parameters(Json{{"min_score", 65.7}}).min_score, 65);
    EXPECT_EQ(quality_score_parameters(Json{{"min_score", -65.7}}).min_score, -65);
    EXPECT_EQ(quality_score_parameters(Json{{"min_score", " 70 "}}).min_score, 70);
    EXPECT_EQ(quality_score_parameters(Json{{"entry_count", true}}).entry_count, 1);
    EXPECT_EQ(quality_score_parameters(Json{{"light_stop_atr", 2}}).light_stop_atr, 2.0);

    const std::pair<Json, bool> flags[] = {{0, false}, {"", false}, {nullptr, false}, {"no", true}, {1.5, true}};
    for (const auto& [value, expected] : flags) {
        EXPECT_EQ(quality_score_parameters(Json{{"require_fast_break", value}}).require_fast_break, expected)
            << value.dump();
    }
    for (const Json& bad : {Json{{"min_score", "65.7"}}, Json{{"min_score", nullptr}}, Json{{"min_score", "abc"}},
                            Json{{"min_pullback_atr", "x"}}, Json{{"normal_stop_atr", Json::array()}},
                            Json{{"light_max_hold", std::numeric_limits<double>::infinity()}}}) {
        EXPECT_THROW(quality_score_parameters(bad), StrategyParameterError) << bad.dump();
    }
}

TEST(PullbackQualityScore, RecoveryOnTheNextBarEntersThere) {
    const BarFrame df = long_pullback_scenario({kRecovers});
    const std::vector<Trade> trades = pullback_quality_score(df);
    ASSERT_EQ(trades.size(), 1U);
    const Trade& t = trades[0];
    EXPECT_EQ(t.entry_time, times_of(df)[kPullbackBar + 1]);
    EXPECT_EQ(t.entry_price, 183.0);
    // trend 25, depth 20, recovery 20, volume 7, interest 8, channel 0, risk 6
    EXPECT_EQ(t.reason, "质量评分86/回踩1.77ATR:持仓超时");
    EXPECT_EQ(t.bars, 60);
    const PullbackContext ctx = build_pullback_context(df);
    EXPECT_EQ(quality_score(ctx, kPullbackBar, "long", true).score, 86);

    // The normal stop: 2.0 risk units of the entry bar.
    const BarFrame crash = long_pullback_scenario({kRecovers, {183.0, 183.0, 170.0, 175.0}});
    const std::vector<Trade> stopped = pullback_quality_score(crash);
    ASSERT_EQ(stopped.size(), 1U);
    EXPECT_EQ(stopped[0].exit_price, 183.0 - risk_unit(ctx, kPullbackBar + 1) * 2.0);
    EXPECT_EQ(stopped[0].reason, "质量评分86/回踩1.77ATR:ATR止损");
}

TEST(PullbackQualityScore, EntryWaitsForTheBarThatDecides) {
    // Recovery only on the second bar: known there, entered there, with the recovery points.
    BarFrame df = long_pullback_scenario({kLingers, kRecoversLater});
    std::vector<Trade> trades = pullback_quality_score(df);
    ASSERT_EQ(trades.size(), 1U);
    EXPECT_EQ(trades[0].entry_time, times_of(df)[kPullbackBar + 2]);
    EXPECT_EQ(trades[0].entry_price, 183.0);
    EXPECT_EQ(trades[0].reason.substr(0, trades[0].reason.find(':')), "质量评分86/回踩1.77ATR");

    // No recovery at all, score 66: the light profile, entered when the second bar has failed too.
    df = long_pullback_scenario({kLingers, kLingersAgain});
    trades = pullback_quality_score(df);
    ASSERT_EQ(trades.size(), 1U);
    EXPECT_EQ(trades[0].entry_time, times_of(df)[kPullbackBar + 2]);
    EXPECT_EQ(trades[0].entry_price, 179.6);
    EXPECT_EQ(trades[0].reason, "轻仓评分66/回踩1.77ATR:持仓超时");
    EXPECT_EQ(trades[0].bars, 36);
}

TEST(PullbackQualityScore, LightProfileStop) {
    // Unrecovered, score 66: entered at 179.6 on the second bar, stopped 1.35 risk units below.
    const BarFrame df = long_pullback_scenario({kLingers, kLingersAgain, {179.6, 179.6, 170.0, 172.0}});
    const std::vector<Trade> trades = pullback_quality_score(df);
    ASSERT_EQ(trades.size(), 1U);
    const double risk = risk_unit(build_pullback_context(df), kPullbackBar + 2);
    EXPECT_EQ(trades[0].exit_price, 179.6 - risk * 1.35);
    EXPECT_EQ(trades[0].reason, "轻仓评分66/回踩1.77ATR:ATR止损");
    EXPECT_EQ(trades[0].bars, 1);
}

TEST(PullbackQualityScore, ParametersChooseTheTradesAndProfiles) {
    const BarFrame recovered = long_pullback_scenario({kRecovers});
    EXPECT_TRUE(pullback_quality_score(recovered, {}, Json{{"min_score", 90}, {"unknown", 1}}).empty());
    EXPECT_EQ(pullback_quality_score(recovered, {}, Json{{"min_score", 86}}).size(), 1U);  // equal to min_score

    const BarFrame lingering = long_pullback_scenario({kLingers, kLingersAgain});
    EXPECT_TRUE(pullback_quality_score(lingering, {}, Json{{"min_score", 67}}).empty());
    std::vector<Trade> trades = pullback_quality_score(lingering, {}, Json{{"min_score", 66}});
    ASSERT_EQ(trades.size(), 1U);
    EXPECT_EQ(trades[0].reason.substr(0, 12), "轻仓评分");
    trades = pullback_quality_score(lingering, {}, Json{{"normal_score", 66}});
    ASSERT_EQ(trades.size(), 1U);
    EXPECT_EQ(trades[0].reason, "质量评分66/回踩1.77ATR:持仓超时");  // score equal to normal_score
    EXPECT_EQ(trades[0].bars, 60);
    trades = pullback_quality_score(lingering, {}, Json{{"normal_score", 50}, {"min_score", 60}});
    EXPECT_EQ(trades.at(0).reason.substr(0, 12), "质量评分");

    // The gate: a depth equal to the minimum passes.
    const double depth = pullback_features(build_pullback_context(recovered), kPullbackBar, "long").pullback_atr;
    EXPECT_EQ(pullback_quality_score(recovered, {}, Json{{"min_pullback_atr", depth}}).size(), 1U);
    EXPECT_TRUE(pullback_quality_score(recovered, {}, Json{{"min_pullback_atr", depth + 1e-9}}).empty());
}

TEST(PullbackQualityScore, FastBreakRequirement) {
    // A steeper trend: the fast mean lags 7.5 below the last close, and the large bar stays above it.
    BarFrame df = trend_frame({.rows = 800, .step = 1.0});
    const double open = df.numbers("close")[kPullbackBar - 1];
    set_bar(df, kPullbackBar, {open, open, open - 4.0, open - 3.5});
    const PullbackContext ctx = build_pullback_context(df);
    ASSERT_EQ(ctx.long_pullback[kPullbackBar], 1);
    ASSERT_FALSE(pullback_features(ctx, kPullbackBar, "long").broke_fast);
    EXPECT_TRUE(pullback_quality_score(df).empty());
    const std::vector<Trade> trades = pullback_quality_score(df, {}, Json{{"require_fast_break", false}});
    ASSERT_EQ(trades.size(), 1U);
    EXPECT_EQ(trades[0].entry_time, times_of(df)[kPullbackBar + 1]);
}

TEST(PullbackQualityScore, ShortFramesProgressAndBadParameters) {
    ProgressLog log;
    EXPECT_TRUE(pullback_quality_score(trend_frame({.rows = 699}), log.receiver(), Json{{"min_score", 70}}).empty());
    EXPECT_EQ(log.values, std::vector<int>{100});
    EXPECT_THROW(pullback_quality_score(trend_frame({.rows = 699}), {}, Json{{"min_score", "abc"}}),
                 StrategyParameterError);
    EXPECT_THROW(pullback_quality_score(BarFrame{}, {}, Json{{"entry_window", "x"}}), StrategyParameterError);

    log.values.clear();
    EXPECT_TRUE(pullback_quality_score(trend_frame({.rows = 700}), log.receiver()).empty());
    EXPECT_EQ(log.values, (std::vector<int>{89, 100}));
}

TEST(PullbackStrategies, NoEntryUsesALaterBar) {
    const testing::StrategyRun deep = [](const BarFrame& df) { return deep_pullback_reconfirm(df); };
    const testing::StrategyRun quality = [](const BarFrame& df) { return pullback_quality_score(df); };
    const BarFrame scenarios[] = {
        long_pullback_scenario({kRecovers}),
        long_pullback_scenario({kLingers, kRecoversLater}),
        long_pullback_scenario({kLingers, kLingersAgain}),
        long_pullback_scenario({kLingers, kLingersAgain, {179.6, 184.0, 179.5, 183.0}}),
    };
    std::size_t checked = 0;
    for (const BarFrame& df : scenarios) {
        checked += testing::expect_no_look_ahead(deep, df);
        checked += testing::expect_no_look_ahead(quality, df);
    }
    EXPECT_EQ(checked, 8U);
}

TEST(PullbackStrategies, RunnerPassesRuntimeParametersToTheQualityScore) {
    const BarFrame df = long_pullback_scenario({kLingers, kLingersAgain});
    const auto entries = [](const std::vector<Trade>& trades) {
        std::vector<std::pair<NaiveTime, std::string>> out;
        for (const Trade& t : trades) out.emplace_back(t.entry_time, t.reason);
        return out;
    };
    const Json strict{{"min_score", 70}};
    EXPECT_TRUE(run_strategy("pullback_quality_score@c2", "x", df, {}, strict, 0, false).trades.empty());
    const BacktestResult result = run_strategy("pullback_quality_score@c2", "x", df, {}, Json{{"normal_score", 60}}, 0, false);
    EXPECT_EQ(entries(result.trades), entries(pullback_quality_score(df, {}, Json{{"normal_score", 60}})));
    EXPECT_EQ(result.trades.at(0).reason.substr(0, 12), "质量评分");
    // The other built-ins take no runtime parameters.
    EXPECT_EQ(entries(run_strategy("deep_pullback_reconfirm@c1", "x", df, {}, strict, 0, false).trades),
              entries(deep_pullback_reconfirm(df)));
}

TEST(PullbackStrategies, OnePositionAtATime) {
    std::size_t checked = 0;
    for (const std::uint64_t seed : {1, 7, 11}) {
        const BarFrame walk = testing::random_walk_frame(6000, seed);
        checked += testing::expect_one_position_at_a_time(deep_pullback_reconfirm(walk), walk);
        checked += testing::expect_one_position_at_a_time(pullback_quality_score(walk), walk);
        checked += testing::expect_one_position_at_a_time(
            pullback_quality_score(walk, {}, Json{{"min_score", 0}, {"require_fast_break", false}}), walk);
    }
    EXPECT_GE(checked, 10U);
}

}  // namespace
}  // namespace orrery::backtest
