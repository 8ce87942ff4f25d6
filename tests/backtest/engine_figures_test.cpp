#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "backtest/backtest_testing.h"
#include "orrery/backtest/engine.h"
#include "orrery/backtest/money_guard.h"
#include "orrery/frame/bar_frame.h"

namespace bt = orrery::backtest;
using orrery::backtest::testing::expect_error;
using orrery::backtest::BacktestResult;
using orrery::backtest::Trade;
using orrery::frame::BarFrame;
using orrery::support::NaiveTime;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const NaiveTime kBase = NaiveTime::from_fields(2026, 3, 2, 9, 0);

// Bar i starts i minutes after kBase; i may be negative or past the last bar.
NaiveTime bar_time(int i) { return kBase.add_minutes(i); }
// Half-way between bar i and bar i + 1.
NaiveTime between(int i) { return kBase.add_seconds(i * 60 + 30); }

BarFrame make_frame(const std::vector<double>& closes, const char* symbol = "RB2610") {
    BarFrame frame;
    std::vector<NaiveTime> times;
    for (std::size_t i = 0; i < closes.size(); ++i) times.push_back(bar_time(static_cast<int>(i)));
    frame.set_times(times);
    frame.set_numbers("close", closes);
    if (symbol != nullptr) frame.set_texts("symbol", std::vector<std::string>(closes.size(), symbol));
    return frame;
}

BarFrame frame_of_rows(std::size_t rows) { return make_frame(std::vector<double>(rows, 100.0)); }

Trade trade(NaiveTime entry, NaiveTime exit, const char* direction, double entry_price, double pnl) {
    return Trade{entry, exit, direction, entry_price, exit.is_nat() ? kNaN : entry_price, pnl, 1, "出场"};
}

Trade with_pnl(double pnl) { return trade(bar_time(0), bar_time(1), "多", 100.0, pnl); }

Trade open_position(double pnl = 0.0) {
    return trade(bar_time(0), NaiveTime::not_a_time(), "long", 100.0, pnl);
}

BacktestResult result_of(std::vector<Trade> trades, double initial_cash = 500000.0) {
    BacktestResult r;
    r.strategy_name = "测试";
    r.trades = std::move(trades);
    r.initial_cash = initial_cash;
    return r;
}

BacktestResult result_with_equity(std::vector<double> values) {
    BacktestResult r;
    for (std::size_t i = 0; i < values.size(); ++i) r.equity.index.push_back(bar_time(static_cast<int>(i)));
    r.equity.values = std::move(values);
    return r;
}

// ---- headline figures -----------------------------------------------------------------------------

TEST(ResultFigures, NoTradesGiveZero) {
    const BacktestResult r = result_of({});
    EXPECT_EQ(r.total_pnl(), 0.0);
    EXPECT_EQ(r.return_rate(), 0.0);
    EXPECT_EQ(r.win_rate(), 0.0);
    EXPECT_EQ(r.profit_loss_ratio(), 0.0);
    EXPECT_EQ(r.max_drawdown(), 0.0);
    EXPECT_EQ(r.stability(), 0.0);
}

TEST(ResultFigures, TradeFigures) {
    struct Case {
        const char* name;
        std::vector<Trade> trades;
        double initial_cash;
        double total;
        double return_rate;
        double win_rate;
        double ratio;
    };
    const Case cases[] = {
        {"win, loss, even, open", {with_pnl(100), with_pnl(-50), with_pnl(0), open_position()}, 500000.0, 50.0,
         50.0 / 500000.0, 1.0 / 3.0, 2.0},
        {"winners only", {with_pnl(100), with_pnl(20)}, 500000.0, 120.0, 120.0 / 500000.0, 1.0, 0.0},
        {"losers only", {with_pnl(-100), with_pnl(-20)}, 500000.0, -120.0, -120.0 / 500000.0, 0.0, 0.0},
        {"two of each", {with_pnl(300), with_pnl(-50), with_pnl(100), with_pnl(-150)}, 500000.0, 200.0,
         200.0 / 500000.0, 0.5, 2.0},
        {"five percent", {with_pnl(25000)}, 500000.0, 25000.0, 0.05, 1.0, 0.0},
        {"zero starting capital", {with_pnl(300), with_pnl(-100)}, 0.0, 200.0, 0.0, 0.5, 3.0},
        // The open position's pnl counts in sums and in the ratio, never in the win rate.
        {"open position with pnl", {with_pnl(-10), open_position(40)}, 1000.0, 30.0, 0.03, 0.0, 4.0},
        {"only open positions", {open_position(), open_position()}, 500000.0, 0.0, 0.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BacktestResult r = result_of(c.trades, c.initial_cash);
        EXPECT_DOUBLE_EQ(r.total_pnl(), c.total);
        EXPECT_DOUBLE_EQ(r.return_rate(), c.return_rate);
        EXPECT_DOUBLE_EQ(r.win_rate(), c.win_rate);
        EXPECT_DOUBLE_EQ(r.profit_loss_ratio(), c.ratio);
    }
}

TEST(ResultFigures, NotANumberPnlSpreadsThroughSumsOnly) {
    const BacktestResult r = result_of({with_pnl(100), with_pnl(kNaN), with_pnl(-50)});
    EXPECT_TRUE(std::isnan(r.total_pnl()));
    EXPECT_TRUE(std::isnan(r.return_rate()));
    EXPECT_DOUBLE_EQ(r.win_rate(), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(r.profit_loss_ratio(), 2.0);
}

TEST(ResultFigures, MaxDrawdownIsMoneyFromTheRunningPeak) {
    struct Case {
        const char* name;
        std::vector<double> equity;
        double expected;
    };
    const Case cases[] = {
        {"empty", {}, 0.0},
        {"deepest fall, not the last", {500000, 510000, 490000, 520000, 505000}, 20000.0},
        {"never falls", {500000, 500000, 510000, 530000}, 0.0},
        {"falls from the start", {500000, 400000, 450000}, 100000.0},
        {"missing points skipped", {500000, kNaN, 480000, kNaN, 490000}, 20000.0},
        {"missing first point", {kNaN, 500000, 470000}, 30000.0},
        {"single point", {500000}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(result_with_equity(c.equity).max_drawdown(), c.expected);
    }
    EXPECT_TRUE(std::isnan(result_with_equity({kNaN, kNaN}).max_drawdown()));
}

TEST(ResultFigures, StabilityIsTheRSquaredOfTheCurve) {
    std::vector<double> rising, falling;
    for (int i = 0; i < 50; ++i) {
        rising.push_back(500000.0 + 2500.0 * i);
        falling.push_back(500000.0 - 2500.0 * i);
    }
    std::vector<double> step(2, 500000.0);
    step.resize(20, 540000.0);
    std::vector<double> noisy;
    for (int i = 0; i < 12; ++i) noisy.push_back(500000.0 + 1000.0 * i + (i % 2 ? 300.0 : -300.0));

    struct Case {
        const char* name;
        std::vector<double> equity;
        double expected;
    };
    // Reference values from numpy.polyfit over the same curves.
    const Case cases[] = {
        {"one early gain then flat", step, 0.27067669172932385},
        {"wide swings", {500000, 530000, 470000, 540000, 460000, 550000, 470000, 505000}, 0.007862223886185737},
        {"rising with noise", noisy, 0.9928403124502806},
        {"two points", {500000, 510000}, 0.0},
        {"constant", std::vector<double>(30, 500000.0), 0.0},
        {"flat within tolerance", {500000, 500000, 500004, 500000, 500000}, 0.0},
        {"missing value", {500000, 510000, kNaN, 530000}, 0.0},
        {"infinite value", {500000, 510000, kInf, 530000}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(result_with_equity(c.equity).stability(), c.expected, 1e-12);
    }
    const double up = result_with_equity(rising).stability();
    const double down = result_with_equity(falling).stability();
    EXPECT_NEAR(up, 1.0, 1e-12);
    EXPECT_LE(up, 1.0);
    EXPECT_DOUBLE_EQ(up, down);
    // Just outside the flat tolerance the curve is judged.
    EXPECT_GT(result_with_equity({500000, 500000, 500000, 500000, 500006}).stability(), 0.0);
}

// ---- true multiplier ------------------------------------------------------------------------------

TEST(TrueMultiplier, RegisteredRoots) {
    const std::pair<const char*, double> cases[] = {
        {"RB2610", 10.0}, {"rb2610", 10.0}, {"NI9999", 1.0}, {"IF2609", 300.0}, {"AU9999", 1000.0}};
    for (const auto& [symbol, expected] : cases) {
        SCOPED_TRACE(symbol);
        BarFrame frame = make_frame({1.0, 2.0}, symbol);
        EXPECT_EQ(bt::真实乘数(std::as_const(frame)), expected);
        EXPECT_FALSE(frame.number_attribute(bt::TRUE_MULTIPLIER_ATTRIBUTE)) << "a const frame is not written";
        EXPECT_EQ(bt::真实乘数(frame), expected);
        EXPECT_EQ(frame.number_attribute(bt::TRUE_MULTIPLIER_ATTRIBUTE), expected);
    }
}

TEST(TrueMultiplier, EmptyFrameAndCachedValue) {
    EXPECT_EQ(bt::真实乘数(BarFrame()), 1.0);
    BarFrame frame = make_frame({1.0, 2.0}, "RB2610");
    frame.set_attribute(bt::TRUE_MULTIPLIER_ATTRIBUTE, 5.0);
    EXPECT_EQ(bt::真实乘数(frame), 5.0);
    BarFrame unregistered = make_frame({1.0}, "T2609");
    unregistered.set_attribute(bt::TRUE_MULTIPLIER_ATTRIBUTE, 7.0);
    EXPECT_EQ(bt::真实乘数(unregistered), 7.0);
}

TEST(TrueMultiplier, UnregisteredProductIsRefused) {
    const std::pair<BarFrame, const char*> cases[] = {
        {make_frame({1.0}, "T2609"),
         "合约乘数未登记：'T2609'（root='T'）——pnl 不许按错的乘数算；给 df 补上 symbol 列或在 config 登记该品种"},
        {make_frame({1.0}, nullptr),
         "合约乘数未登记：''（root=''）——pnl 不许按错的乘数算；给 df 补上 symbol 列或在 config 登记该品种"},
        {make_frame({1.0}, ""),
         "合约乘数未登记：''（root=''）——pnl 不许按错的乘数算；给 df 补上 symbol 列或在 config 登记该品种"},
        {make_frame({1.0}, "沪镍主连"),
         "合约乘数未登记：'沪镍主连'（root='沪镍主连'）——pnl 不许按错的乘数算；给 df 补上 symbol 列或在 config "
         "登记该品种"},
    };
    for (const auto& [frame, message] : cases) {
        SCOPED_TRACE(message);
        BarFrame copy = frame;
        expect_error<bt::MoneyValueError>([&] { bt::真实乘数(copy); }, message);
        EXPECT_FALSE(copy.number_attribute(bt::TRUE_MULTIPLIER_ATTRIBUTE));
    }
}

// ---- realised equity curve ------------------------------------------------------------------------

TEST(RealisedEquity, ProgressEvery2000BarsAndAtTheEnd) {
    const std::pair<std::size_t, std::vector<int>> cases[] = {
        {5000, {40, 80, 100}}, {1500, {100}}, {4000, {50, 100}}, {2000, {100}}, {1, {100}}, {0, {}}};
    for (const auto& [rows, expected] : cases) {
        SCOPED_TRACE(rows);
        std::vector<int> calls;
        const bt::EquitySeries curve =
            bt::equity_from_trades(frame_of_rows(rows), {}, 1000.0, [&](int p) { calls.push_back(p); });
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(curve.size(), rows);
    }
}

TEST(RealisedEquity, StepsOnExactExitBars) {
    const BarFrame frame = make_frame({1, 2, 3, 4, 5});
    const std::vector<Trade> trades = {
        trade(bar_time(0), bar_time(2), "多", 1.0, 100.0),
        trade(bar_time(1), bar_time(2), "空", 2.0, -30.0),  // same exit bar: one step of +70
        trade(bar_time(2), between(3), "多", 3.0, 500.0),   // exit between bars: never booked
        trade(bar_time(3), bar_time(4), "多", 4.0, 5.0),
        open_position(999.0),                                // no exit time: never booked
        trade(bar_time(0), bar_time(9), "多", 1.0, 1e6),    // exit after the last bar
    };
    const bt::EquitySeries curve = bt::equity_from_trades(frame, trades, 1000.0);
    EXPECT_EQ(curve.index, frame.times());
    EXPECT_EQ(curve.values, std::vector<double>({1000.0, 1000.0, 1070.0, 1070.0, 1075.0}));
}

// Frames whose bar times come in any order: each bar steps by the sum, in list order, of the pnl of
// the trades that exit at its time, whatever the order of the bars or of the trades.
TEST(RealisedEquity, BarsAndTradesInAnyOrder) {
    const auto frame_at = [](const std::vector<NaiveTime>& times) {
        BarFrame frame = make_frame(std::vector<double>(times.size(), 100.0));
        frame.set_times(times);
        return frame;
    };
    const NaiveTime nat = NaiveTime::not_a_time();
    struct Case {
        const char* name;
        std::vector<NaiveTime> times;
        std::vector<double> expected;
    };
    // Trades exiting at bar 1 (0.1 then 0.2: 0.30000000000000004 in list order), bar 3 (−5) and bar 2 (+7).
    const std::vector<Trade> trades = {
        trade(bar_time(0), bar_time(1), "多", 1.0, 0.1), trade(bar_time(0), bar_time(3), "多", 1.0, -5.0),
        trade(bar_time(1), bar_time(1), "空", 1.0, 0.2), trade(bar_time(1), bar_time(2), "多", 1.0, 7.0),
        open_position(1e6)};
    const double first = 1000.0 + (0.1 + 0.2);
    const Case cases[] = {
        {"ascending", {bar_time(0), bar_time(1), bar_time(2), bar_time(3)}, {1000.0, first, first + 7.0, first + 7.0 - 5.0}},
        {"descending", {bar_time(3), bar_time(2), bar_time(1), bar_time(0)}, {995.0, 1002.0, 1002.0 + (0.1 + 0.2), 1002.0 + (0.1 + 0.2)}},
        {"repeated time", {bar_time(1), bar_time(1), bar_time(2)}, {first, first + (0.1 + 0.2), first + (0.1 + 0.2) + 7.0}},
        {"not-a-time bar", {bar_time(0), nat, bar_time(1), nat}, {1000.0, 1000.0, first, first}},
        {"no exit bar", {between(0), between(1)}, {1000.0, 1000.0}},
    };
    for (const Case& c : cases) {
        const BarFrame frame = frame_at(c.times);
        const bt::EquitySeries curve = bt::equity_from_trades(frame, trades, 1000.0);
        EXPECT_EQ(curve.index, frame.times()) << c.name;
        EXPECT_EQ(curve.values, c.expected) << c.name;
    }
    // The same trades listed by descending exit time step the ascending frame the same way.
    const std::vector<Trade> reordered = {trades[1], trades[3], trades[0], trades[2]};
    EXPECT_EQ(bt::equity_from_trades(frame_at(cases[0].times), reordered, 1000.0).values, cases[0].expected);
}

TEST(RealisedEquity, EmptyFrame) {
    EXPECT_TRUE(bt::equity_from_trades(BarFrame(), {with_pnl(5.0)}, 1000.0).empty());
}

// ---- mark-to-market curve -------------------------------------------------------------------------

TEST(FloatingEquity, OpenLongIsValuedAtEveryClose) {
    const BarFrame frame = make_frame({100, 100, 101, 103, 99});  // RB: multiplier 10
    const bt::EquitySeries curve =
        bt::浮动权益曲线(frame, {trade(bar_time(2), NaiveTime::not_a_time(), "long", 100.0, 0.0)}, 1000.0);
    EXPECT_EQ(curve.index, frame.times());
    EXPECT_EQ(curve.values, std::vector<double>({1000.0, 1000.0, 1010.0, 1030.0, 990.0}));
}

TEST(FloatingEquity, ClosedTradesHandOverToTheirPnlAtTheExitBar) {
    const BarFrame frame = make_frame({100, 102, 104, 101, 98, 97});
    struct Case {
        const char* name;
        Trade trade;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"short closed on bar 3", trade(bar_time(1), bar_time(3), "空", 102.0, 7.0),
         {0, 0, -20, 7, 7, 7}},
        {"exit between bars books on the next bar", trade(bar_time(0), between(2), "多", 100.0, 15.0),
         {0, 20, 40, 15, 15, 15}},
        {"entry before the first bar starts on bar 0", trade(bar_time(-5), bar_time(1), "多", 99.0, 30.0),
         {10, 30, 30, 30, 30, 30}},
        {"entry between bars starts on the later bar", trade(between(0), bar_time(2), "long", 100.0, 40.0),
         {0, 20, 40, 40, 40, 40}},
        {"entered and closed on one bar", trade(bar_time(2), bar_time(2), "多", 104.0, -3.0),
         {0, 0, -3, -3, -3, -3}},
        {"exit after the last bar is valued through the last bar",
         trade(bar_time(3), bar_time(20), "多", 101.0, 1e6), {0, 0, 0, 0, -30, -40}},
        {"entry after the last bar lands on the last bar", trade(bar_time(30), NaiveTime::not_a_time(), "空", 100.0, 0),
         {0, 0, 0, 0, 0, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bt::EquitySeries curve = bt::浮动权益曲线(frame, {c.trade}, 0.0);
        ASSERT_EQ(curve.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_DOUBLE_EQ(curve.values[i], c.expected[i]) << i;
    }
}

TEST(FloatingEquity, RealisedProfitAccumulatesAcrossTrades) {
    const BarFrame frame = make_frame({100, 101, 102, 103});
    const std::vector<Trade> trades = {trade(bar_time(0), bar_time(1), "多", 100.0, 10.0),
                                       trade(bar_time(1), bar_time(3), "空", 101.0, 20.0)};
    const bt::EquitySeries curve = bt::浮动权益曲线(frame, trades, 500.0);
    EXPECT_EQ(curve.values, std::vector<double>({500.0, 510.0, 500.0, 530.0}));
}

TEST(FloatingEquity, FailsOnUnreadableDirectionOrUnregisteredProduct) {
    const BarFrame frame = make_frame({100, 101});
    expect_error<bt::MoneyValueError>([&] { bt::浮动权益曲线(frame, {with_pnl(1.0), trade(bar_time(0), bar_time(1), "", 1, 0)}, 0.0); },
                       "方向不识别：''（钱的事不猜）");
    expect_error<bt::MoneyValueError>([&] { bt::浮动权益曲线(frame, {trade(bar_time(0), bar_time(1), "平", 1, 0)}, 0.0); },
                       "方向不识别：'平'（钱的事不猜）");
    EXPECT_THROW(bt::浮动权益曲线(make_frame({1.0}, "T2609"), {with_pnl(1.0)}, 0.0), bt::MoneyValueError);
    EXPECT_TRUE(bt::浮动权益曲线(BarFrame(), {trade(bar_time(0), bar_time(1), "", 1, 0)}, 0.0).empty());
}

}  // namespace
