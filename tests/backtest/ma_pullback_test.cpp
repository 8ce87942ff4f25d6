#include "orrery/backtest/ma_pullback.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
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

// Closes 100 + i up to bar 69 (open = close, high / low ± 1), a dip to `dip_close` on bar 70, then the
// entry bar 71 (open 150, high 166, low `entry_low`, close 165) and quiet bars at 166. With the dip at
// 150: MA20 is 159.5 on bar 70 and 160.2 on bar 71, MA60 141.07 on bar 71; the 14-bar mean range on
// bar 71 is 37/14, so the stop is 165 − 37/14 and the target 165 + 2 × 37/14.
BarFrame dip_frame(std::size_t rows = 120, double dip_close = 150.0, double entry_low = 155.0) {
    std::vector<double> closes;
    for (std::size_t i = 0; i < rows; ++i) {
        closes.push_back(i < 70 ? 100.0 + static_cast<double>(i) : i == 70 ? dip_close : 166.0);
    }
    BarFrame df = testing::minute_frame(closes);
    set_bar(df, 71, {150.0, 166.0, entry_low, 165.0});
    return df;
}

constexpr double kRisk = 37.0 / 14.0;
constexpr double kStop = 165.0 - kRisk;
constexpr double kTarget = 165.0 + 2.0 * kRisk;

TEST(PullbackMa, ExitsOfTheLongPosition) {
    struct Case {
        const char* name;
        std::optional<Ohlc> bar72;
        std::size_t exit_bar;
        double exit_price;
        const char* reason;
    };
    const Case cases[] = {
        {"target", Ohlc{166.0, 171.0, 165.0, 170.0}, 72, kTarget, "2R止盈"},
        {"stop and target on one bar", Ohlc{166.0, 171.0, 160.0, 166.0}, 72, kStop, "止损"},
        {"gap below the stop", Ohlc{150.0, 151.0, 149.0, 150.0}, 72, kStop, "止损"},
        {"neither: 40 bars", std::nullopt, 111, 166.0, "超时退出"},
    };
    for (const Case& c : cases) {
        BarFrame df = dip_frame();
        if (c.bar72) set_bar(df, 72, *c.bar72);
        const std::vector<Trade> trades = pullback_ma(df);
        ASSERT_EQ(trades.size(), 1U) << c.name;
        const Trade& t = trades[0];
        EXPECT_EQ(t.entry_time, df.times()[71]) << c.name;  // the entry bar's own low lies below the stop
        EXPECT_EQ(t.exit_time, df.times()[c.exit_bar]) << c.name;
        EXPECT_EQ(t.direction, "多") << c.name;
        EXPECT_EQ(t.entry_price, 165.0) << c.name;
        EXPECT_EQ(t.exit_price, c.exit_price) << c.name;
        EXPECT_EQ(t.pnl, (c.exit_price - 165.0) * 10.0) << c.name;
        EXPECT_EQ(t.bars, static_cast<std::int64_t>(c.exit_bar) - 71) << c.name;
        EXPECT_EQ(t.reason, c.reason) << c.name;
        EXPECT_EQ(t.entry_reason, "上升趋势回踩MA20收复开多") << c.name;
        EXPECT_FALSE(t.signal_time.has_value()) << c.name;
    }
}

TEST(PullbackMa, EntryBoundaries) {
    struct Case {
        const char* name;
        double dip_close;
        double entry_low;
        std::size_t trades;
    };
    const Case cases[] = {
        {"previous close equal to its MA20 (160)", 160.0, 155.0, 0},
        {"previous close just below (159 < 159.95)", 159.0, 155.0, 1},
        {"low equal to MA20 160.2", 150.0, 160.2, 1},
        {"low above MA20", 150.0, 160.25, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pullback_ma(dip_frame(120, c.dip_close, c.entry_low)).size(), c.trades) << c.name;
    }
}

TEST(PullbackMa, NoShortsInADownTrend) {
    std::vector<double> closes;
    for (int i = 0; i < 300; ++i) closes.push_back(500.0 - i + (i % 7 == 0 ? 6.0 : 0.0));
    EXPECT_TRUE(pullback_ma(testing::minute_frame(closes)).empty());
}

TEST(PullbackMa, MissingRangeLeavesOnlyTheHoldLimit) {
    BarFrame df = dip_frame();
    df.mutable_numbers("high")[60] = std::numeric_limits<double>::quiet_NaN();  // inside bar 71's window
    set_bar(df, 72, {166.0, 171.0, 150.0, 170.0});  // through stop and target
    const std::vector<Trade> trades = pullback_ma(df);
    ASSERT_EQ(trades.size(), 1U);
    EXPECT_EQ(trades[0].reason, "超时退出");
    EXPECT_EQ(trades[0].bars, 40);
}

TEST(PullbackMa, ShortFramesAndProgress) {
    ProgressLog log;
    EXPECT_TRUE(pullback_ma(dip_frame(79), log.receiver()).empty());
    EXPECT_EQ(log.values, std::vector<int>{100});
    log.values.clear();
    EXPECT_TRUE(pullback_ma(BarFrame{}, log.receiver()).empty());
    EXPECT_EQ(log.values, std::vector<int>{100});

    // 80 rows: bars 65 to 79 are scanned; the target on bar 72 closes the trade.
    BarFrame df = dip_frame(80);
    set_bar(df, 72, {166.0, 171.0, 165.0, 170.0});
    log.values.clear();
    EXPECT_EQ(pullback_ma(df, log.receiver()).size(), 1U);
    EXPECT_EQ(log.values, (std::vector<int>{100, 100}));

    std::vector<double> falling;
    for (int i = 0; i < 1200; ++i) falling.push_back(5000.0 - i);
    log.values.clear();
    EXPECT_TRUE(pullback_ma(testing::minute_frame(falling), log.receiver()).empty());
    EXPECT_EQ(log.values, (std::vector<int>{82, 100, 100}));
}

TEST(PullbackMa, BadFrames) {
    for (const char* column : {"datetime", "close", "high", "low"}) {
        BarFrame df = dip_frame();
        df.drop_column(column);
        EXPECT_THROW(pullback_ma(df), frame::ColumnError) << column;
    }
    BarFrame unknown = dip_frame();
    unknown.set_texts("symbol", std::vector<std::string>(unknown.rows(), "ZZ9999"));
    EXPECT_THROW(pullback_ma(unknown), MoneyValueError);
    EXPECT_TRUE(pullback_ma(unknown.head(100)).empty());  // the position is still open: nothing priced

    BarFrame gaps = testing::random_walk_frame(2000);
    for (std::size_t i = 0; i < gaps.rows(); i += 13) gaps.mutable_numbers("close")[i] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NO_THROW(pullback_ma(gaps));
}

TEST(PullbackMa, NoEntryUsesALaterBar) {
    const testing::StrategyRun run = [](const BarFrame& df) { return pullback_ma(df); };
    EXPECT_EQ(testing::expect_no_look_ahead(run, dip_frame()), 1U);
    EXPECT_GE(testing::expect_no_look_ahead(run, testing::random_walk_frame(3000), 12), 5U);
}

TEST(PullbackMa, OnePositionAtATime) {
    std::size_t checked = 0;
    for (const std::uint64_t seed : {1, 2, 3}) {
        const BarFrame walk = testing::random_walk_frame(3000, seed);
        checked += testing::expect_one_position_at_a_time(pullback_ma(walk), walk);
    }
    EXPECT_GE(checked, 10U);
}

}  // namespace
}  // namespace orrery::backtest
