#include "orrery/backtest/report_metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "backtest/backtest_testing.h"
#include "fixtures/install_tree.h"
#include "orrery/backtest/contract_terms.h"
#include "orrery/frame/bar_frame.h"

namespace bt = orrery::backtest;
using orrery::backtest::BacktestResult;
using orrery::backtest::EquitySeries;
using orrery::backtest::Trade;
using orrery::frame::BarFrame;
using orrery::support::NaiveTime;
using orrery::testkit::InstallTree;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const NaiveTime kBase = NaiveTime::from_fields(2026, 3, 2, 9, 0);
const NaiveTime kOpen = NaiveTime::not_a_time();

// Bar i starts i minutes after kBase.
NaiveTime bar(int i) { return kBase.add_minutes(i); }
std::string minute(int i) { return bar(i).to_string().substr(0, 16); }
std::string span(int from, int to) { return minute(from) + " ～ " + minute(to); }

EquitySeries curve(const std::vector<double>& values) {
    EquitySeries c;
    for (std::size_t i = 0; i < values.size(); ++i) c.index.push_back(bar(static_cast<int>(i)));
    c.values = values;
    return c;
}

BarFrame frame_at(const std::vector<NaiveTime>& times, const std::vector<double>& closes, const char* symbol = "RB2610") {
    BarFrame frame;
    frame.set_times(times);
    frame.set_numbers("close", closes);
    frame.set_texts("symbol", std::vector<std::string>(times.size(), symbol));
    return frame;
}

// A frame of bars 0 .. closes.size() − 1.
BarFrame frame_of(const std::vector<double>& closes) {
    std::vector<NaiveTime> times;
    for (std::size_t i = 0; i < closes.size(); ++i) times.push_back(bar(static_cast<int>(i)));
    return frame_at(times, closes);
}

Trade trade(NaiveTime entry, NaiveTime exit, double entry_price, double exit_price, double pnl, int64_t bars,
            const char* direction = "多") {
    return Trade{entry, exit, direction, entry_price, exit_price, pnl, bars, "出场"};
}

Trade closed_trade(int entry, int exit, double pnl, int64_t bars = 1, double price = 4000.0) {
    return trade(bar(entry), bar(exit), price, price, pnl, bars);
}

BacktestResult result_of(std::vector<Trade> trades, EquitySeries equity = {}, double cash = 500000.0) {
    BacktestResult r;
    r.strategy_name = "测试";
    r.trades = std::move(trades);
    r.equity = std::move(equity);
    r.initial_cash = cash;
    return r;
}

void expect_near_optional(const std::optional<double>& actual, double expected, double tolerance = 1e-12) {
    ASSERT_TRUE(actual.has_value());
    EXPECT_NEAR(*actual, expected, tolerance);
}

// Every test runs in its own installation; RB (multiplier 10, tick 1) gets a margin rate of 0.1.
class ReportMetrics : public ::testing::Test {
protected:
    void SetUp() override { set_margin_rate(0.1); }
    void set_margin_rate(double rate) {
        tree.write("config/contract_specs.local.json", "{\"RB\": {\"保证金率\": " + std::to_string(rate) + "}}");
    }

    InstallTree tree;
};

// ---- drawdown figures ----------------------------------------------------------------------------

struct DrawdownCase {
    const char* name;
    std::vector<double> values;
    double amount;
    double ratio;
    int trough;
    int64_t longest;
    std::optional<std::pair<int, int>> run;  // span of the longest run, absent for "-"
};

TEST(Drawdown, FiguresOfCurves) {
    const DrawdownCase cases[] = {
        {"dip and recovery", {1, 2, 1, 1, 3}, 1.0, 0.5, 2, 2, {{1, 3}}},
        {"deepest drop is not the lowest value", {10, 5, 20, 12}, 8.0, 0.4, 3, 1, {{0, 1}}},
        {"no recovery", {3, 2, 1}, 2.0, 2.0 / 3.0, 2, 2, {{0, 2}}},
        {"two points", {2, 1}, 1.0, 0.5, 1, 1, {{0, 1}}},
        {"flat", {5, 5, 5}, 0.0, 0.0, 0, 0, std::nullopt},
        {"only rising", {1, 2, 3, 4}, 0.0, 0.0, 0, 0, std::nullopt},
        {"equal depths: earlier trough", {10, 8, 10, 8}, 2.0, 0.2, 1, 1, {{0, 1}}},
        {"equal runs: earlier run, deeper later trough", {10, 9, 9, 10, 5, 6, 10}, 5.0, 0.5, 4, 2, {{0, 2}}},
        {"longest run is not the deepest", {10, 6, 10, 9, 9, 9, 10}, 4.0, 0.4, 1, 3, {{2, 5}}},
        {"peak not above zero", {-5, -8, -6}, 3.0, 0.0, 1, 2, {{0, 2}}},
        {"missing point continues the one before", {10, kNaN, 8, 12}, 2.0, 0.2, 2, 1, {{1, 2}}},
        {"leading missing point", {kNaN, 5, 4}, 1.0, 0.2, 2, 1, {{1, 2}}},
    };
    for (const DrawdownCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<bt::回撤信息> info = bt::算回撤(curve(c.values));
        ASSERT_TRUE(info.has_value());
        EXPECT_DOUBLE_EQ(info->金额, c.amount);
        EXPECT_DOUBLE_EQ(info->比率, c.ratio);
        EXPECT_EQ(info->时间, minute(c.trough));
        EXPECT_EQ(info->最长未创新高, c.longest);
        EXPECT_EQ(info->未创新高时间段, c.run ? span(c.run->first, c.run->second) : "-");
    }
}

TEST(Drawdown, TinyDipIsNewHighYetStillTheDeepestDrop) {
    const double dip = 100.0 - 5e-10;
    const auto info = bt::算回撤(curve({100.0, dip, 100.0}));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->金额, 100.0 - dip);
    EXPECT_GT(info->金额, 0.0);
    EXPECT_EQ(info->时间, minute(1));
    EXPECT_EQ(info->最长未创新高, 0);
    EXPECT_EQ(info->未创新高时间段, "-");
}

TEST(Drawdown, TooShortCurvesHaveNone) {
    EXPECT_FALSE(bt::算回撤(curve({})).has_value());
    EXPECT_FALSE(bt::算回撤(curve({5.0})).has_value());
}

TEST(Drawdown, MissingLabelsWriteDash) {
    EquitySeries c = curve({3, 2, 1});
    c.index[0] = kOpen;
    const auto info = bt::算回撤(c);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->未创新高时间段, "- ～ " + minute(2));
}

TEST(Drawdown, MinuteTexts) {
    EXPECT_EQ(bt::时间(NaiveTime::from_fields(2024, 3, 5, 9, 31, 59)), "2024-03-05 09:31");
    EXPECT_EQ(bt::时间(kOpen), "-");
    const std::pair<const char*, const char*> texts[] = {
        {"2024-03-05 09:31:59", "2024-03-05 09:31"},
        {"2024-03-05", "2024-03-05 00:00"},
        {"", "-"},
        {"NaT", "-"},
        {"not a time", "-"},
    };
    for (const auto& [text, expected] : texts) EXPECT_EQ(bt::时间(std::string_view(text)), expected) << text;
}

TEST(Drawdown, ClosedTradesKeepTheirOrder) {
    const std::vector<Trade> trades = {closed_trade(3, 4, 1.0), closed_trade(1, 2, -1.0), trade(bar(5), kOpen, 4000, kNaN, 0, 0)};
    const std::vector<Trade> got = bt::closed(trades);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(bt::testing::same_trade(got[0], trades[0]));
    EXPECT_TRUE(bt::testing::same_trade(got[1], trades[1]));
    EXPECT_TRUE(bt::closed({}).empty());
}

// ---- margin cushions -----------------------------------------------------------------------------

TEST_F(ReportMetrics, OneLotMargin) {
    const std::pair<double, std::optional<double>> prices[] = {
        {5000.0, 5000.0}, {0.0, std::nullopt}, {-10.0, std::nullopt}, {kNaN, std::nullopt},
    };
    for (const auto& [price, expected] : prices) EXPECT_EQ(bt::一手保证金参考("RB2610", price), expected) << price;
    // A display name instead of a contract code: no margin, no error.
    EXPECT_FALSE(bt::一手保证金参考("螺纹钢", 5000.0).has_value());
    set_margin_rate(0.0);
    EXPECT_FALSE(bt::一手保证金参考("RB2610", 5000.0).has_value());
}

struct CushionCase {
    const char* name;
    double pnl;
    std::optional<double> margin;
    double multiple;
    std::optional<double> drawdown;
    std::optional<bt::CushionReturn> expected;
};

TEST(Cushion, ReturnsOnCushions) {
    const CushionCase cases[] = {
        {"drawdown beyond 0.8 of the cushion", 30000.0, 5000.0, 10, 40001.0, bt::CushionReturn{0.6, 50000.0, true}},
        {"drawdown exactly 0.8 of the cushion", 30000.0, 5000.0, 10, 40000.0, bt::CushionReturn{0.6, 50000.0, false}},
        {"no drawdown", 30000.0, 5000.0, 10, std::nullopt, bt::CushionReturn{0.6, 50000.0, false}},
        {"loss", -30000.0, 5000.0, 10, std::nullopt, bt::CushionReturn{-0.6, 50000.0, false}},
        {"fraction of a multiple is cut off", 25000.0, 5000.0, 5.9, 1.0, bt::CushionReturn{1.0, 25000.0, false}},
        {"missing drawdown value", 25000.0, 5000.0, 5, kNaN, bt::CushionReturn{1.0, 25000.0, false}},
        {"multiple 0", 1.0, 5000.0, 0, std::nullopt, std::nullopt},
        {"multiple below 1", 1.0, 5000.0, 0.9, std::nullopt, std::nullopt},
        {"negative multiple", 1.0, 5000.0, -5, std::nullopt, std::nullopt},
        {"multiple not a number", 1.0, 5000.0, kNaN, std::nullopt, std::nullopt},
        {"no margin", 1.0, std::nullopt, 5, std::nullopt, std::nullopt},
        {"zero margin", 1.0, 0.0, 5, std::nullopt, std::nullopt},
        {"negative margin", 1.0, -5000.0, 5, std::nullopt, std::nullopt},
        {"margin not a number", 1.0, kNaN, 5, std::nullopt, std::nullopt},
        {"pnl not a number", kNaN, 5000.0, 5, std::nullopt, std::nullopt},
    };
    for (const CushionCase& c : cases) {
        EXPECT_EQ(bt::垫收益率(c.pnl, c.margin, c.multiple, c.drawdown), c.expected) << c.name;
    }
    EXPECT_EQ(bt::保证金垫倍数, (std::array<int, 2>{5, 10}));
}

// ---- full metric set: capital use and trade statistics --------------------------------------------

// Ten bars b0..b9; T1 long b1 4000 → b3 4010 (+100, 2 bars), T2 long b5 4100 → b6 4095 (−50, 1 bar),
// T3 long from b8 at 4050, still open.
BacktestResult worked_example() {
    BacktestResult r = result_of({
        trade(bar(1), bar(3), 4000, 4010, 100.0, 2),
        trade(bar(5), bar(6), 4100, 4095, -50.0, 1),
        trade(bar(8), kOpen, 4050, kNaN, 0.0, 0),
    });
    r.滑点跳数 = 1;
    r.手续费合计 = 12.5;
    return r;
}

TEST_F(ReportMetrics, CapitalUseAndTradeStatisticsOfTheWorkedExample) {
    const BarFrame df = frame_of({4000, 4000, 4005, 4010, 4010, 4100, 4095, 4095, 4050, 4060});
    const bt::全套指标 m = bt::算全套("RB2610", df, worked_example());

    EXPECT_DOUBLE_EQ(m.spec.保证金率, 0.1);
    expect_near_optional(m.初始资金使用率, 0.008);
    expect_near_optional(m.平均资金使用金额, 4040.0);
    expect_near_optional(m.最大资金使用金额, 4100.0);
    EXPECT_EQ(m.最大资金使用时间, minute(5));
    expect_near_optional(m.平均保证金收益率, 50.0 / 4040.0);
    expect_near_optional(m.杠杆倍数, 0.0808);
    EXPECT_EQ(m.空仓周期数, 5);
    EXPECT_EQ(m.最长连续空仓, 4);  // the open trade held from b8 is not a holding span

    EXPECT_DOUBLE_EQ(m.手续费合计, 12.5);
    EXPECT_DOUBLE_EQ(m.滑点损耗, 40.0);
    EXPECT_DOUBLE_EQ(m.成交额, 162050.0);
    EXPECT_DOUBLE_EQ(m.总盈利, 100.0);
    EXPECT_DOUBLE_EQ(m.总亏损, -50.0);
    EXPECT_EQ(m.持平次数, 0);
    EXPECT_DOUBLE_EQ(m.每周期收益, 5.0);

    EXPECT_EQ(m.连胜, 1);
    EXPECT_EQ(m.连胜时间段, span(1, 3));
    EXPECT_EQ(m.连亏, 1);
    EXPECT_EQ(m.连亏时间段, span(5, 6));

    EXPECT_EQ(m.单次最大盈利, 100.0);
    EXPECT_EQ(m.单次最大盈利时间, minute(3));
    EXPECT_EQ(m.单次最大亏损, -50.0);
    EXPECT_EQ(m.单次最大亏损时间, minute(6));
    expect_near_optional(m.扣最大盈利后收益率, -0.0001);
    expect_near_optional(m.扣最大亏损后收益率, 0.0002);

    EXPECT_EQ(m.最长持仓, 2);
    EXPECT_EQ(m.平均持仓, 1.5);
    EXPECT_EQ(m.平均盈利持仓, 2.0);
    EXPECT_EQ(m.平均亏损持仓, 1.0);

    // The open trade is valued at each close in the floating curve but not in the final equity.
    EXPECT_DOUBLE_EQ(m.最终权益, 500050.0);
    ASSERT_EQ(m.权益曲线.size(), 10u);
    EXPECT_DOUBLE_EQ(m.权益曲线.values.back(), 500050.0 + 10.0 * 10.0);
    EXPECT_DOUBLE_EQ(m.最大权益, 500150.0);
    EXPECT_GT(m.最大权益, m.最终权益);
}

struct StreakCase {
    const char* name;
    std::vector<double> pnl;
    int64_t wins;
    std::optional<std::pair<int, int>> win_span;  // trades (by position) whose entry and exit bound it
    int64_t losses;
    std::optional<std::pair<int, int>> loss_span;
    int64_t flat;
};

TEST_F(ReportMetrics, Streaks) {
    const StreakCase cases[] = {
        {"a flat trade ends the streak", {1, 1, 0, 1, 1, 1}, 3, {{3, 5}}, 0, std::nullopt, 1},
        {"an equal later streak does not replace the first", {1, 1, -1, 1, 1}, 2, {{0, 1}}, 1, {{2, 2}}, 0},
        {"losing streak", {-1, -2, 3, -1, -1, -1}, 1, {{2, 2}}, 3, {{3, 5}}, 0},
        {"no closed trade", {}, 0, std::nullopt, 0, std::nullopt, 0},
        {"a missing pnl ends both streaks", {1, kNaN, 1}, 1, {{0, 0}}, 0, std::nullopt, 0},
    };
    for (const StreakCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Trade> trades;
        // Trade i enters on bar 2i and leaves on bar 2i + 1.
        for (std::size_t i = 0; i < c.pnl.size(); ++i) trades.push_back(closed_trade(2 * int(i), 2 * int(i) + 1, c.pnl[i]));
        const bt::全套指标 m = bt::算全套("RB2610", frame_of(std::vector<double>(20, 4000.0)), result_of(trades));
        const auto span_of = [](const std::optional<std::pair<int, int>>& s) {
            return s ? span(2 * s->first, 2 * s->second + 1) : std::string("-");
        };
        EXPECT_EQ(m.连胜, c.wins);
        EXPECT_EQ(m.连胜时间段, span_of(c.win_span));
        EXPECT_EQ(m.连亏, c.losses);
        EXPECT_EQ(m.连亏时间段, span_of(c.loss_span));
        EXPECT_EQ(m.持平次数, c.flat);
    }
}

TEST_F(ReportMetrics, ExtremeTrades) {
    const BarFrame df = frame_of(std::vector<double>(10, 4000.0));
    // All trades losing: the "best" is the smallest loss.
    bt::全套指标 m = bt::算全套("RB2610", df, result_of({closed_trade(0, 1, -30), closed_trade(2, 3, -10), closed_trade(4, 5, -50)}));
    EXPECT_EQ(m.单次最大盈利, -10.0);
    EXPECT_EQ(m.单次最大盈利时间, minute(3));
    expect_near_optional(m.扣最大盈利后收益率, -80.0 / 500000.0);
    EXPECT_EQ(m.单次最大亏损, -50.0);
    EXPECT_EQ(m.总盈利, 0.0);

    // Equal best trades: the earlier one.
    m = bt::算全套("RB2610", df, result_of({closed_trade(0, 1, 70), closed_trade(2, 3, 70), closed_trade(4, 5, 20)}));
    EXPECT_EQ(m.单次最大盈利时间, minute(1));
    EXPECT_EQ(m.单次最大亏损时间, minute(5));
}

TEST_F(ReportMetrics, HoldingTimesComeFromTheTradesOwnBars) {
    const BarFrame df = frame_of(std::vector<double>(10, 4000.0));
    // The trade with 0 bars counts in no mean but still holds at least one bar of margin.
    const bt::全套指标 m = bt::算全套("RB2610", df, result_of({closed_trade(2, 2, 5.0, 0), closed_trade(3, 7, 9.0, 4)}));
    EXPECT_EQ(m.最长持仓, 4);
    EXPECT_EQ(m.平均持仓, 4.0);
    EXPECT_EQ(m.平均盈利持仓, 4.0);
    EXPECT_FALSE(m.平均亏损持仓.has_value());
    EXPECT_EQ(m.空仓周期数, 10 - 1 - 4);
}

TEST_F(ReportMetrics, OnlyAnOpenTrade) {
    const BarFrame df = frame_of({4000, 4000, 4010, 4020, 4030, 4040});
    const bt::全套指标 m = bt::算全套("RB2610", df, result_of({trade(bar(2), kOpen, 4000, kNaN, 0.0, 0)}));
    EXPECT_EQ(m.最长连续空仓, 6);
    expect_near_optional(m.初始资金使用率, 4000.0 / 500000.0);
    expect_near_optional(m.平均资金使用金额, 4000.0);  // held from b2 to the end: 4 bars
    EXPECT_EQ(m.空仓周期数, 2);
    EXPECT_EQ(m.最大资金使用时间, minute(2));
    // The cushions exist although nothing was realised.
    ASSERT_TRUE(m.垫5收益率.has_value());
    EXPECT_EQ(m.垫5收益率->rate, 0.0);
    EXPECT_DOUBLE_EQ(m.垫5收益率->denom, 20000.0);
    ASSERT_TRUE(m.垫10收益率.has_value());
    EXPECT_DOUBLE_EQ(m.垫10收益率->denom, 40000.0);
}

TEST_F(ReportMetrics, EqualMarginsKeepTheEarliestPeak) {
    const BarFrame df = frame_of(std::vector<double>(10, 4000.0));
    const bt::全套指标 m = bt::算全套("RB2610", df, result_of({closed_trade(1, 2, 1.0), closed_trade(4, 6, 1.0)}));
    EXPECT_EQ(m.最大资金使用时间, minute(1));
}

TEST_F(ReportMetrics, ZeroMarginRateLeavesCapitalFiguresOut) {
    set_margin_rate(0.0);
    const BarFrame df = frame_of(std::vector<double>(10, 4000.0));
    const bt::全套指标 m = bt::算全套("RB2610", df, result_of({closed_trade(1, 2, 10.0)}));
    EXPECT_FALSE(m.初始资金使用率.has_value());
    EXPECT_EQ(m.平均资金使用金额, 0.0);
    EXPECT_FALSE(m.最大资金使用金额.has_value());
    EXPECT_EQ(m.最大资金使用时间, "-");
    EXPECT_FALSE(m.平均保证金收益率.has_value());
    EXPECT_FALSE(m.杠杆倍数.has_value());
    EXPECT_FALSE(m.垫5收益率.has_value());
}

TEST_F(ReportMetrics, EmptyFramePutsEveryTradeAtBarZero) {
    const bt::全套指标 m = bt::算全套("RB2610", BarFrame(), result_of({closed_trade(1, 3, 10.0), closed_trade(5, 9, -4.0)}));
    expect_near_optional(m.平均资金使用金额, 4000.0);  // one bar each
    EXPECT_EQ(m.最大资金使用时间, "-");
    EXPECT_EQ(m.每周期收益, 0.0);
    EXPECT_EQ(m.空仓周期数, 0);
    EXPECT_EQ(m.最长连续空仓, 0);
    EXPECT_TRUE(m.权益曲线.empty());
    EXPECT_FALSE(m.权益回撤.has_value());
    EXPECT_FALSE(m.本金风险率.has_value());
    EXPECT_FALSE(m.权益离散度.has_value());
    // Cushions without a drawdown to warn against.
    ASSERT_TRUE(m.垫5收益率.has_value());
    EXPECT_FALSE(m.垫5收益率->warn);
    EXPECT_DOUBLE_EQ(m.垫5收益率->rate, 6.0 / 20000.0);
}

// ---- full metric set: equity and return figures ----------------------------------------------------

TEST_F(ReportMetrics, AnnualFiguresWithAGivenYearCount) {
    const BarFrame df = frame_of(std::vector<double>(10, 4000.0));
    const BacktestResult r = result_of({closed_trade(1, 2, 100000.0), closed_trade(3, 4, 50000.0)});
    const bt::全套指标 m = bt::算全套("RB2610", df, r, 3);
    EXPECT_DOUBLE_EQ(m.最终权益, 650000.0);
    expect_near_optional(m.年化单利, 0.1, 1e-15);
    expect_near_optional(m.年化复利, 0.09139288306110593, 1e-15);
    expect_near_optional(m.月化单利, 0.008333333333333333, 1e-15);
}

TEST_F(ReportMetrics, YearCountFromTheFrame) {
    const BarFrame df = frame_at({NaiveTime::from_fields(2023, 1, 3, 9, 0), NaiveTime::from_fields(2024, 1, 2, 15, 0)}, {4000, 4000});
    const BacktestResult r = result_of({trade(NaiveTime::from_fields(2023, 1, 3, 9, 0), NaiveTime::from_fields(2024, 1, 2, 15, 0), 4000, 4000, 5000.0, 1)});
    const double years = 364.0 / 365.25;
    for (const std::optional<int> given : {std::optional<int>(), std::optional<int>(0)}) {
        const bt::全套指标 m = bt::算全套("RB2610", df, r, given);
        expect_near_optional(m.年化单利, 0.01 / years);
    }
}

TEST_F(ReportMetrics, FrameShorterThanADay) {
    const BarFrame df = frame_of({4000, 4000, 4000});
    // A gain: the year count is 1e-09, and the compound figure leaves the range of doubles.
    bt::全套指标 m = bt::算全套("RB2610", df, result_of({closed_trade(0, 1, 500.0)}));
    expect_near_optional(m.年化单利, 0.001 / 1e-09, 1e-3);
    EXPECT_FALSE(m.年化复利.has_value());
    // A loss: the compound figure shrinks to −1.
    m = bt::算全套("RB2610", df, result_of({closed_trade(0, 1, -500.0)}));
    expect_near_optional(m.年化复利, -1.0);
}

TEST_F(ReportMetrics, LossesBeyondTheInitialCash) {
    const BarFrame df = frame_of(std::vector<double>(5, 4000.0));
    const bt::全套指标 m = bt::算全套("RB2610", df, result_of({closed_trade(0, 1, -600000.0)}), 1);
    EXPECT_FALSE(m.年化复利.has_value());
    expect_near_optional(m.年化单利, -1.2);
}

TEST_F(ReportMetrics, RunWithoutTradesOnAnEmptyFrame) {
    BacktestResult r = result_of({});
    r.手续费合计 = 3.0;
    const bt::全套指标 m = bt::算全套("RB2610", BarFrame(), r);
    EXPECT_EQ(m.最终权益, 500000.0);
    EXPECT_EQ(m.最大权益, 500000.0);
    EXPECT_EQ(m.最小权益, 500000.0);
    EXPECT_EQ(m.最大权益收益率, 0.0);
    EXPECT_EQ(m.最小权益收益率, 0.0);
    const std::optional<double> absent[] = {
        m.年化单利, m.年化复利, m.月化单利, m.扣最大盈利后收益率, m.扣最大亏损后收益率, m.初始资金使用率,
        m.平均资金使用金额, m.最大资金使用金额, m.平均保证金收益率, m.杠杆倍数, m.夏普, m.索提诺,
        m.权益离散度, m.权益离散系数, m.本金风险率, m.年化收益风险比, m.单次最大盈利, m.单次最大亏损,
        m.平均持仓, m.平均盈利持仓, m.平均亏损持仓,
    };
    for (std::size_t i = 0; i < std::size(absent); ++i) EXPECT_FALSE(absent[i].has_value()) << i;
    EXPECT_EQ(m.最大资金使用时间, "-");
    EXPECT_FALSE(m.垫5收益率.has_value());
    EXPECT_FALSE(m.垫10收益率.has_value());
    EXPECT_FALSE(m.权益回撤.has_value());
    EXPECT_FALSE(m.损益回撤.has_value());
    EXPECT_EQ(m.手续费合计, 3.0);
    EXPECT_EQ(m.滑点损耗, 0.0);
    EXPECT_EQ(m.成交额, 0.0);
    EXPECT_EQ(m.持平次数, 0);
    EXPECT_EQ(m.连胜, 0);
    EXPECT_EQ(m.连亏, 0);
    EXPECT_EQ(m.连胜时间段, "-");
    EXPECT_EQ(m.连亏时间段, "-");
    EXPECT_EQ(m.总盈利, 0.0);
    EXPECT_EQ(m.总亏损, 0.0);
    EXPECT_EQ(m.单次最大盈利时间, "-");
    EXPECT_EQ(m.单次最大亏损时间, "-");
    EXPECT_EQ(m.每周期收益, 0.0);
    EXPECT_EQ(m.空仓周期数, 0);
    EXPECT_EQ(m.最长连续空仓, 0);
    EXPECT_EQ(m.最长持仓, 0);
}

TEST_F(ReportMetrics, ErrorsOfTheSpecificationAndTheFloatingCurvePassThrough) {
    const BarFrame df = frame_of(std::vector<double>(5, 4000.0));
    EXPECT_THROW(bt::算全套("螺纹钢", df, result_of({})), bt::SpecSymbolError);
    EXPECT_THROW(bt::算全套("RB2610", df, result_of({trade(bar(0), bar(1), 4000, 4000, 0, 1, "横")})), orrery::Error);
}

// ---- full metric set: risk ratios ----------------------------------------------------------------

// The realised equity 500000, 505000, 500000, 510000, 495000 on a frame of 20 bars over 5 years:
// 4 bars a year, an annualising factor of 2.
TEST_F(ReportMetrics, RiskRatiosOfTheWorkedExample) {
    BacktestResult r = result_of({closed_trade(0, 1, 5000), closed_trade(1, 2, -5000), closed_trade(2, 3, 10000),
                                  closed_trade(3, 4, -15000)},
                                 curve({500000, 505000, 500000, 510000, 495000}));
    const bt::全套指标 m = bt::算全套("RB2610", frame_of(std::vector<double>(20, 4000.0)), r, 5);
    expect_near_optional(m.夏普, -0.22549380840084862);
    expect_near_optional(m.索提诺, -0.35355339059327373);
    // The simple annual return −0.002 over the annual volatility 0.0443471156521669.
    expect_near_optional(m.年化收益风险比, -0.002 / 0.0443471156521669);
    ASSERT_TRUE(m.损益回撤.has_value());
    EXPECT_DOUBLE_EQ(m.损益回撤->金额, 15000.0);
    EXPECT_EQ(m.损益回撤->时间, minute(4));
}

struct RatioCase {
    const char* name;
    std::vector<double> realised;
    std::optional<int> years;
    std::size_t bars;
    bool sharpe;
    bool sortino;
};

TEST_F(ReportMetrics, WhenRiskRatiosExist) {
    const RatioCase cases[] = {
        {"two values", {500000, 501000}, 1, 10, false, false},
        {"never changes", {500000, 500000, 500000, 500000}, 1, 10, false, false},
        {"a single negative change", {500000, 501000, 500500, 502000}, 1, 10, true, false},
        {"two equal negative changes", {500000, 499000, 498000, 499500}, 1, 10, true, false},
        {"no year count", {500000, 501000, 500500, 500000, 502000}, std::nullopt, 0, false, false},
        {"changes both ways", {500000, 501000, 500500, 499500, 502000}, 1, 10, true, true},
    };
    for (const RatioCase& c : cases) {
        SCOPED_TRACE(c.name);
        const BarFrame df = c.bars > 0 ? frame_of(std::vector<double>(c.bars, 4000.0)) : BarFrame();
        const bt::全套指标 m = bt::算全套("RB2610", df, result_of({}, curve(c.realised)), c.years);
        EXPECT_EQ(m.夏普.has_value(), c.sharpe);
        EXPECT_EQ(m.索提诺.has_value(), c.sortino);
        if (!c.sharpe) {
            EXPECT_FALSE(m.年化收益风险比.has_value());
        }
    }
}

TEST_F(ReportMetrics, FewBarsPerYearAnnualiseWithOne) {
    // 5 bars over 10 years: 0.5 bars a year, factor 1.
    const EquitySeries realised = curve({500000, 505000, 500000, 510000, 495000});
    const bt::全套指标 m = bt::算全套("RB2610", frame_of(std::vector<double>(5, 4000.0)), result_of({}, realised), 10);
    expect_near_optional(m.夏普, -0.22549380840084862 / 2.0);
}

TEST_F(ReportMetrics, DispersionAndPrincipalRiskOfTheFloatingCurve) {
    // Long from b0 at 10000; the close falls to 4000 (−60000 floating) and recovers.
    const BarFrame df = frame_of({10000, 7000, 4000, 9000, 10000});
    const bt::全套指标 m = bt::算全套("RB2610", df, result_of({trade(bar(0), bar(4), 10000, 10000, 0.0, 4)}));
    ASSERT_TRUE(m.权益回撤.has_value());
    EXPECT_DOUBLE_EQ(m.权益回撤->金额, 60000.0);
    expect_near_optional(m.本金风险率, 0.12);
    // Sample deviation of 500000, 470000, 440000, 490000, 500000 (pandas' Series.std()).
    expect_near_optional(m.权益离散度, 25495.097567963923, 1e-8);
    expect_near_optional(m.权益离散系数, 25495.097567963923 / 480000.0, 1e-14);
    // The cushions are warned against the floating drawdown of 60000: a one-lot margin of 10000,
    // 0.8 × 50000 lies below it, 0.8 × 100000 above.
    ASSERT_TRUE(m.垫5收益率.has_value());
    EXPECT_TRUE(m.垫5收益率->warn);
    ASSERT_TRUE(m.垫10收益率.has_value());
    EXPECT_FALSE(m.垫10收益率->warn);
}

TEST_F(ReportMetrics, DispersionOfDegenerateFloatingCurves) {
    // A single value: its sample deviation is not a number, and neither is the coefficient.
    bt::全套指标 m = bt::算全套("RB2610", frame_of({4000}), result_of({}));
    ASSERT_TRUE(m.权益离散度.has_value());
    EXPECT_TRUE(std::isnan(*m.权益离散度));
    ASSERT_TRUE(m.权益离散系数.has_value());
    EXPECT_TRUE(std::isnan(*m.权益离散系数));

    // A mean below zero: no coefficient.
    m = bt::算全套("RB2610", frame_of({4000, 3000, 3000}), result_of({trade(bar(0), kOpen, 4000, kNaN, 0.0, 0)}, {}, 1000.0));
    ASSERT_TRUE(m.权益离散度.has_value());
    EXPECT_GT(*m.权益离散度, 0.0);
    EXPECT_FALSE(m.权益离散系数.has_value());
}

}  // namespace
