#include "orrery/backtest/strategies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backtest/backtest_testing.h"
#include "backtest/intraday_tags.h"
#include "backtest/strategy_frames.h"
#include "orrery/backtest/costs.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/money_guard.h"
#include "orrery/backtest/pullback_quality.h"
#include "orrery/backtest/slippage.h"

namespace bt = orrery::backtest;
using bt::BacktestResult;
using bt::Trade;
using bt::testing::at;
using bt::testing::day_session_frame;
using bt::testing::expect_error;
using bt::testing::IntradayTags;
using bt::testing::minute_frame;
using bt::testing::open_close_frame;
using bt::testing::ProgressLog;
using bt::testing::same_trades;
using orrery::Json;
using orrery::frame::BarFrame;
using orrery::support::NaiveTime;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every run has its own installation: the global slippage file, the fee overrides and the
// strategy tree (hold-period tags) are read from it.
class StrategyRunner : public ::testing::Test {
protected:
    void set_global_slippage(int ticks) { tags.tree.write("config/backtest_slippage.json", "{\"跳数\": " + std::to_string(ticks) + "}"); }

    IntradayTags tags;
};

// Two days of 15-minute bars (rows 0-14 and 15-29, 14:45 at rows 14 and 29): every bar rising
// (open 5000 + i, close 5000.4 + i) except row 19 (day two 10:00), which falls (5020 -> 5018.6).
// The candle colour test goes long at row 1, reverses at rows 19 and 20 and is long at the end.
BarFrame two_day_candles(const std::string& symbol = "RB9999") {
    BarFrame df = day_session_frame(15, {"2026-03-03", "2026-03-04"}, symbol);
    std::vector<double> open, close;
    for (std::size_t i = 0; i < df.rows(); ++i) {
        open.push_back(5000.0 + static_cast<double>(i));
        close.push_back(5000.4 + static_cast<double>(i));
    }
    open[19] = 5020.0;
    close[19] = 5018.6;
    df.set_numbers("open", open);
    df.set_numbers("close", close);
    return df;
}

Trade expect_trade(const BarFrame& df, std::size_t entry, std::size_t exit, const char* direction, double entry_price,
                   double exit_price, double pnl, const char* reason, const char* entry_reason) {
    return Trade{df.times()[entry], df.times()[exit], direction, entry_price, exit_price, pnl,
                 static_cast<std::int64_t>(exit - entry), reason, entry_reason};
}

void expect_trades_near(const std::vector<Trade>& actual, const std::vector<Trade>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        Trade rounded = actual[i];
        EXPECT_NEAR(rounded.pnl, expected[i].pnl, 1e-6) << "trade " << i;
        rounded.pnl = expected[i].pnl;
        EXPECT_TRUE(bt::testing::same_trade(rounded, expected[i])) << "trade " << i;
    }
}

// ---- dispatch ---------------------------------------------------------------------------------------

TEST_F(StrategyRunner, DispatchesOnTheBaseId) {
    const BarFrame df = open_close_frame({10, 10, 12, 11, 9}, {11, 12, 11, 9, 10});  // on the tick grid
    for (const char* id : {"candle_color_test", "candle_color_test@c1"}) {
        const BacktestResult result = bt::run_strategy(id, "联调", df, {}, Json::object(), 0, false);
        EXPECT_TRUE(same_trades(result.trades, bt::candle_color_test(df))) << id;
        EXPECT_EQ(result.strategy_name, "联调");
    }
    const BarFrame turtle = minute_frame(std::vector<double>(60, 100.0));
    EXPECT_TRUE(bt::run_strategy("turtle_close20_reversal@z", "x", turtle).trades.empty());
    EXPECT_TRUE(bt::run_strategy("turtle_breakout", "x", turtle).trades.empty());
}

TEST_F(StrategyRunner, DispatchTableReachesEveryBuiltIn) {
    // Frames shorter than every pullback strategy's minimum: each runs, finds nothing and reports.
    const BarFrame df = two_day_candles();
    for (const char* id : {"pullback_ma", "volume_position_pullback", "vp_pullback_standard", "vp_pullback_strict",
                           "vp_pullback_ma20_exit", "deep_pullback_reconfirm", "pullback_quality_score@c2"}) {
        ProgressLog log;
        const BacktestResult result = bt::run_strategy(id, "x", df, log.receiver());
        EXPECT_TRUE(result.trades.empty()) << id;
        ASSERT_GE(log.values.size(), 3u) << id;
        EXPECT_EQ(log.values.front(), 1) << id;
        EXPECT_EQ(log.values.back(), 100) << id;
    }
    // Runtime parameters reach pullback_quality_score: a value that does not convert fails the run.
    EXPECT_THROW(bt::run_strategy("pullback_quality_score", "x", df, {}, Json{{"min_score", "abc"}}),
                 bt::StrategyParameterError);
    EXPECT_NO_THROW(bt::run_strategy("deep_pullback_reconfirm", "x", df, {}, Json{{"min_score", "abc"}}));
    // A user strategy receives the whole instance id: its file is looked up by it.
    expect_error<bt::CustomStrategyNotFoundError>([&] { bt::run_strategy("custom_code@c7", "x", df); },
                                                  "自定义策略草稿不存在：custom_code__c7.py");
}

TEST_F(StrategyRunner, BaseIdsWithoutAStrategyGiveAnEmptyResult) {
    set_global_slippage(2);
    const BarFrame df = minute_frame(std::vector<double>(30, 100.0));
    for (const char* id : {"vp_pullback_research", "", "no_such_strategy@c1"}) {
        ProgressLog log;
        const BacktestResult result = bt::run_strategy(id, "空", df, log.receiver());
        EXPECT_TRUE(result.trades.empty()) << id;
        EXPECT_EQ(result.手续费合计, 0.0);
        EXPECT_EQ(result.滑点跳数, 2);
        EXPECT_EQ(result.initial_cash, 500000.0);
        EXPECT_EQ(result.equity.index, df.times());
        EXPECT_EQ(result.equity.values, std::vector<double>(30, 500000.0));
        EXPECT_EQ(log.values, (std::vector<int>{1, 90, 99, 100})) << id;
    }
}

// ---- stages -----------------------------------------------------------------------------------------

TEST_F(StrategyRunner, StagesRunInOrderTruncateSnapSlipCharge) {
    tags.set({{"candle_color_test@day", "intraday", 2}});
    const BarFrame df = two_day_candles();
    const BacktestResult result = bt::run_strategy("candle_color_test@day", "日内", df, {}, Json::object(), 1);
    // Raw: long 1 -> 19 (5001.4 -> 5018.6), short 19 -> 20 (5018.6 -> 5020.4), long open from 20 at 5020.4.
    // Truncation at the strategy's prices: the first long is cut at 14:45 of day one (row 14, 5014.4),
    // the open long at 14:45 of day two (row 29, 5029.4). Snapping: buys up, sells down to whole
    // points. One tick of slippage: each fill a point worse, 20 per trade. Fees (RB, 1/10000 of
    // turnover at multiplier 10) from the slipped prices.
    const std::vector<Trade> expected = {
        expect_trade(df, 1, 14, "多", 5003, 5013, 100.0 - 10.016, "日内收盘强平", "阳线开多"),
        expect_trade(df, 19, 20, "空", 5017, 5022, -50.0 - 10.039, "阴阳线反向平仓", "阴线开空"),
        expect_trade(df, 20, 29, "long", 5022, 5028, 60.0 - 10.05, "日内收盘强平", "阳线开多"),
    };
    expect_trades_near(result.trades, expected);
    EXPECT_NEAR(result.手续费合计, 30.105, 1e-9);
    EXPECT_EQ(result.滑点跳数, 1);
    ASSERT_EQ(result.equity.size(), 30u);
    EXPECT_EQ(result.equity.values[13], 500000.0);
    EXPECT_NEAR(result.equity.values[14], 500000.0 + expected[0].pnl, 1e-6);
    EXPECT_NEAR(result.equity.values[29], 500000.0 + expected[0].pnl + expected[1].pnl + expected[2].pnl, 1e-6);

    // The same strategy untagged keeps its overnight trades and its open position.
    const BacktestResult overnight = bt::run_strategy("candle_color_test@night", "隔夜", df, {}, Json::object(), 0, false);
    ASSERT_EQ(overnight.trades.size(), 3u);
    EXPECT_EQ(overnight.trades[0].exit_time, df.times()[19]);
    EXPECT_EQ(overnight.trades[0].entry_price, 5002.0);  // snapped up, not slipped
    EXPECT_TRUE(overnight.trades[2].exit_time.is_nat());
    EXPECT_EQ(overnight.手续费合计, 0.0);
}

TEST_F(StrategyRunner, TruncationLooksUpTheInstanceIdNotTheBaseId) {
    tags.set({{"candle_color_test@c1", "intraday", 2}});
    const BarFrame df = two_day_candles();
    const auto reason_of_first = [&](const char* id) {
        return bt::run_strategy(id, "x", df, {}, Json::object(), 0, false).trades.at(0).reason;
    };
    EXPECT_EQ(reason_of_first("candle_color_test@c1"), "日内收盘强平");
    EXPECT_EQ(reason_of_first("candle_color_test"), "阴阳线反向平仓");
}

TEST_F(StrategyRunner, FailedTruncationOfAnIntradayStrategyFailsTheRun) {
    tags.set({{"candle_color_test@day", "intraday", 2}});
    BarFrame df = two_day_candles();
    std::vector<Trade> trades = bt::candle_color_test(df);
    df.drop_column("close");
    expect_error<bt::IntradayTruncationError>(
        [&] { bt::apply_intraday_close(trades, df, "candle_color_test@day"); },
        "日内收盘截断失败（candle_color_test@day）：" + [&] {
            try {
                df.numbers("close");
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
            return std::string();
        }() + "——日内策略不许带着隔夜仓出结果，本次回测作废");
    // An instance not tagged intraday is never looked at further.
    std::vector<Trade> kept = trades;
    bt::apply_intraday_close(kept, df, "candle_color_test@night");
    EXPECT_TRUE(same_trades(kept, trades));
}

TEST_F(StrategyRunner, SlippageTicks) {
    const BarFrame df = two_day_candles();
    struct Case {
        const char* name;
        int global;
        std::optional<double> given;
        int recorded;
        double first_entry;  // long entry at 5001.4, snapped to 5002, then slipped upward
    };
    for (const Case& c : std::vector<Case>{
             {"global 2", 2, std::nullopt, 2, 5004.0},
             {"0 given, global 2", 2, 0.0, 0, 5002.0},
             {"1.7 truncated", 0, 1.7, 1, 5003.0},
             {"negative slips nothing", 0, -1.0, -1, 5002.0},
             {"no file", -1, std::nullopt, 0, 5002.0},
         }) {
        if (c.global >= 0) set_global_slippage(c.global);
        const BacktestResult result = bt::run_strategy("candle_color_test", "x", df, {}, Json::object(), c.given, false);
        EXPECT_EQ(result.滑点跳数, c.recorded) << c.name;
        EXPECT_EQ(result.trades.at(0).entry_price, c.first_entry) << c.name;
        std::filesystem::remove(tags.tree.config_dir() / "backtest_slippage.json");
    }
    EXPECT_THROW(bt::run_strategy("candle_color_test", "x", df, {}, Json::object(), kNaN), bt::SlippageValueError);
}

TEST_F(StrategyRunner, Fees) {
    const BarFrame df = two_day_candles();
    const BacktestResult off = bt::run_strategy("candle_color_test", "x", df, {}, Json::object(), 0, false);
    const BacktestResult on = bt::run_strategy("candle_color_test", "x", df, {}, Json::object(), 0, true);
    const BacktestResult double_rate = bt::run_strategy("candle_color_test", "x", df, {}, Json::object(), 0, true, 2.0);
    const BacktestResult no_rate = bt::run_strategy("candle_color_test", "x", df, {}, Json::object(), 0, true, 0.0);
    EXPECT_EQ(off.手续费合计, 0.0);
    // Closed: long 5002 -> 5018, short 5018 -> 5021 (snapped); the open long pays nothing.
    const double fee = (5002.0 + 5018.0) * 10.0 / 10000.0 + (5018.0 + 5021.0) * 10.0 / 10000.0;
    EXPECT_NEAR(on.手续费合计, fee, 1e-9);
    EXPECT_NEAR(double_rate.手续费合计, 2.0 * fee, 1e-9);
    EXPECT_EQ(no_rate.手续费合计, 0.0);
    EXPECT_NEAR(on.trades[0].pnl, off.trades[0].pnl - 10.02, 1e-9);
    EXPECT_EQ(on.trades[2].pnl, 0.0);
    // Re-costing the raw run gives the costed run.
    const auto [recosted, total] = bt::套用成本(df, off.trades, 0, 1.0);
    EXPECT_TRUE(same_trades(recosted, on.trades));
    EXPECT_EQ(total, on.手续费合计);
}

TEST_F(StrategyRunner, UnregisteredProducts) {
    // Only an open position: snapping needs the multiplier, fails and is skipped.
    const BarFrame df = open_close_frame({10, 10, 11}, {9, 11.3, 12}, "2026-03-02 21:00:00", "ZZ9999");
    const BacktestResult raw = bt::run_strategy("candle_color_test", "x", df, {}, Json::object(), 0, false);
    ASSERT_EQ(raw.trades.size(), 1u);
    EXPECT_EQ(raw.trades[0].entry_price, 11.3);
    EXPECT_THROW(bt::run_strategy("candle_color_test", "x", df, {}, Json::object(), 1, false), bt::MoneyValueError);
    // The same with a registered product is snapped.
    const BarFrame rb = open_close_frame({10, 10, 11}, {9, 11.3, 12});
    EXPECT_EQ(bt::run_strategy("candle_color_test", "x", rb, {}, Json::object(), 0, false).trades[0].entry_price, 12.0);
    // No trades: no stage runs, so nothing needs the multiplier.
    const BacktestResult none =
        bt::run_strategy("candle_color_test", "x", open_close_frame({1, 2}, {2, 1}, "2026-03-02 21:00:00", "ZZ9999"), {},
                         Json::object(), 1, true);
    EXPECT_TRUE(none.trades.empty());
    EXPECT_EQ(none.手续费合计, 0.0);
}

// ---- progress and bad input ---------------------------------------------------------------------------

TEST_F(StrategyRunner, ProgressSequences) {
    ProgressLog turtle;
    bt::run_strategy("turtle_breakout", "x", minute_frame(std::vector<double>(60, 100.0)), turtle.receiver());
    EXPECT_EQ(turtle.values, (std::vector<int>{1, 90, 90, 99, 100}));

    std::vector<double> open(5000, 10.0), close(5000, 11.0);
    close[2000] = 9.0;
    ProgressLog candle;
    const BacktestResult with = bt::run_strategy("candle_color_test", "x", open_close_frame(open, close), candle.receiver());
    // 2 + int(0.88 × 40) = 37; the equity curve reports at 2000, 4000 and 5000 bars.
    EXPECT_EQ(candle.values, (std::vector<int>{1, 37, 90, 93, 97, 99, 100}));
    const BacktestResult without = bt::run_strategy("candle_color_test", "x", open_close_frame(open, close));
    EXPECT_TRUE(same_trades(with.trades, without.trades));
    EXPECT_EQ(with.equity, without.equity);

    const bt::ProgressCallback failing = [](int p) {
        if (p == 100) throw std::runtime_error("cancelled");
    };
    EXPECT_THROW(bt::run_strategy("vp_pullback_research", "x", minute_frame({1, 2, 3}), failing), std::runtime_error);
}

TEST_F(StrategyRunner, BadInput) {
    // An empty frame: every built-in finds nothing; the curve is empty.
    for (const char* id : {"candle_color_test", "turtle_breakout", "turtle_close20_reversal"}) {
        const BacktestResult result = bt::run_strategy(id, "x", BarFrame{});
        EXPECT_TRUE(result.trades.empty()) << id;
        EXPECT_TRUE(result.equity.empty()) << id;
    }
    // A frame without a needed column: the strategy's column error reaches the caller.
    BarFrame no_open = two_day_candles();
    no_open.drop_column("open");
    EXPECT_THROW(bt::run_strategy("candle_color_test", "x", no_open), orrery::frame::ColumnError);
    // Shorter than a strategy's minimum: no trades.
    EXPECT_TRUE(bt::run_strategy("turtle_breakout", "x", two_day_candles()).trades.empty());
    // NaN prices: no colour, no trade from those bars, no crash.
    BarFrame nan_prices = two_day_candles();
    nan_prices.set_numbers("close", std::vector<double>(nan_prices.rows(), kNaN));
    EXPECT_TRUE(bt::run_strategy("candle_color_test", "x", nan_prices).trades.empty());
}

}  // namespace
