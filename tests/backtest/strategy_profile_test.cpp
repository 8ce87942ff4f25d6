#include "orrery/backtest/strategy_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/install_tree.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/custom_strategy_literals.h"
#include "orrery/backtest/taxonomy.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/pytext.h"

namespace bt = orrery::backtest;
using orrery::backtest::BacktestResult;
using orrery::backtest::EquitySeries;
using orrery::backtest::Trade;
using orrery::support::NaiveTime;
using orrery::testkit::InstallTree;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const NaiveTime kOpen = NaiveTime::not_a_time();

NaiveTime at(const char* text) { return NaiveTime::parse(text); }

EquitySeries equity_at(const std::vector<std::pair<const char*, double>>& points) {
    EquitySeries e;
    for (const auto& [time, value] : points) {
        e.index.push_back(at(time));
        e.values.push_back(value);
    }
    return e;
}

// Points one day apart from 2024-01-01 09:00.
EquitySeries daily_equity(const std::vector<double>& values) {
    EquitySeries e;
    for (std::size_t i = 0; i < values.size(); ++i) {
        e.index.push_back(NaiveTime::from_fields(2024, 1, 1, 9, 0).add_days(static_cast<int64_t>(i)));
        e.values.push_back(values[i]);
    }
    return e;
}

// Two points `days` apart: the span the annual figures are scaled with.
EquitySeries span_of_days(int days) {
    const NaiveTime start = NaiveTime::from_fields(2020, 1, 1, 9, 0);
    return EquitySeries{{start, start.add_days(days)}, {500000.0, 500000.0}};
}

Trade exit_at(const char* exit, double pnl) {
    return Trade{at(exit).add_days(-1), at(exit), "多", 4000.0, 4000.0, pnl, 1, "出场"};
}

Trade open_trade() { return Trade{at("2024-01-02 09:00:00"), kOpen, "多", 4000.0, kNaN, 0.0, 0, ""}; }

BacktestResult result_of(std::vector<Trade> trades, EquitySeries equity = {}, double cash = 500000.0) {
    BacktestResult r;
    r.strategy_name = "测试";
    r.trades = std::move(trades);
    r.equity = std::move(equity);
    r.initial_cash = cash;
    return r;
}

// A result whose total return is `rate` (one closed trade) over a span of `days`.
BacktestResult returning(double rate, int days) {
    return result_of({exit_at("2020-06-01 10:00:00", rate * 500000.0)}, span_of_days(days));
}

double score(const bt::RadarScores& radar, std::string_view axis) {
    for (const auto& [name, value] : radar) {
        if (name == axis) return value;
    }
    ADD_FAILURE() << "no axis " << axis;
    return kNaN;
}

// ---- base figures --------------------------------------------------------------------------------

TEST(ProfileBase, Clamp) {
    EXPECT_EQ(bt::clamp(150.0), 100.0);
    EXPECT_EQ(bt::clamp(-3.0), 0.0);
    EXPECT_EQ(bt::clamp(42), 42.0);
    EXPECT_EQ(bt::clamp(kNaN), 100.0);
    EXPECT_EQ(bt::clamp(5.0, 10.0, 20.0), 10.0);
    EXPECT_EQ(bt::clamp(25.0, 10.0, 20.0), 20.0);
}

struct SpanCase {
    const char* name;
    EquitySeries equity;
    double years;
    bool annual;
};

TEST(ProfileBase, SpanAndAnnualReturn) {
    EquitySeries unreadable = equity_at({{"2026-01-01 09:00:00", 1.0}, {"2026-02-01 09:00:00", 2.0}});
    unreadable.index = {kOpen, kOpen};
    EquitySeries partly = equity_at({{"2026-01-01 09:00:00", 1.0}, {"2026-01-11 09:00:00", 2.0}, {"2026-03-01 09:00:00", 3.0}});
    partly.index.back() = kOpen;
    const SpanCase cases[] = {
        {"three whole days", equity_at({{"2026-01-01 09:00:00", 1}, {"2026-01-05 08:59:00", 1}}), 3 / 365.25, false},
        {"four whole days", equity_at({{"2026-01-01 09:00:00", 1}, {"2026-01-05 09:00:00", 1}}), 4 / 365.25, true},
        {"one point", equity_at({{"2026-01-01 09:00:00", 1}}), 0.0, false},
        {"no points", EquitySeries{}, 0.0, false},
        {"out of time order", equity_at({{"2026-03-01 09:00:00", 1}, {"2026-01-01 09:00:00", 1}}), 0.0, false},
        {"less than a day backwards", equity_at({{"2026-01-01 10:00:00", 1}, {"2026-01-01 09:00:00", 1}}), 0.0, false},
        {"unreadable labels", unreadable, 0.0, false},
        {"unreadable last label left out", partly, 10 / 365.25, true},
    };
    for (const SpanCase& c : cases) {
        SCOPED_TRACE(c.name);
        const BacktestResult r = result_of({exit_at("2026-01-02 10:00:00", 50000.0)}, c.equity);
        EXPECT_DOUBLE_EQ(bt::span_years(r), c.years);
        const std::optional<double> annual = bt::annualized_return(r);
        EXPECT_EQ(annual.has_value(), c.annual);
        if (annual) {
            EXPECT_DOUBLE_EQ(*annual, 0.1 / c.years);
        }
    }
}

TEST(ProfileBase, AnnualReturnIsSimple) {
    EXPECT_DOUBLE_EQ(*bt::annualized_return(returning(0.30, 730)), 0.1501027397260274);
    EXPECT_FALSE(bt::annualized_return(result_of({})).has_value());
}

struct DrawdownCase {
    const char* name;
    std::vector<double> values;
    double expected;
};

TEST(ProfileBase, DrawdownShareOfThePeak) {
    const DrawdownCase cases[] = {
        {"rise then fall", {500000, 600000, 450000}, 0.25},
        {"only rising", {1, 2, 3}, 0.0},
        {"constant", {5, 5, 5}, 0.0},
        {"empty", {}, 0.0},
        {"below zero after a positive peak", {100, -50}, 1.5},
        {"missing values are skipped", {100, kNaN, 80, kNaN}, 0.2},
        {"a peak of exactly zero gives no ratio", {0, -5}, 0.0},
        {"all missing", {kNaN, kNaN}, 0.0},
    };
    for (const DrawdownCase& c : cases) {
        EXPECT_DOUBLE_EQ(bt::max_drawdown_pct(result_of({}, daily_equity(c.values))), c.expected) << c.name;
    }
    // The drawdown does not need readable labels.
    EquitySeries unlabelled = daily_equity({500000, 600000, 450000});
    unlabelled.index.assign(3, kOpen);
    EXPECT_DOUBLE_EQ(bt::max_drawdown_pct(result_of({}, unlabelled)), 0.25);
    EXPECT_EQ(bt::sharpe_ratio(result_of({}, unlabelled)), 0.0);
}

struct SharpeCase {
    const char* name;
    EquitySeries equity;
    double expected;
};

TEST(ProfileBase, SharpeRatioOfDailyChanges) {
    // Friday, Monday, Tuesday night, Wednesday morning: Saturday and Sunday enter with 0 (pandas).
    const EquitySeries week = equity_at({{"2024-05-10 09:00:00", 100.0},
                                         {"2024-05-10 14:00:00", 101.0},
                                         {"2024-05-13 10:00:00", 103.0},
                                         {"2024-05-14 21:30:00", 102.0},
                                         {"2024-05-15 09:00:00", 104.5}});
    EquitySeries with_gap = week;
    with_gap.index.insert(with_gap.index.begin() + 2, at("2024-05-10 15:00:00"));
    with_gap.values.insert(with_gap.values.begin() + 2, kNaN);
    EquitySeries with_unlabelled = week;
    with_unlabelled.index.push_back(kOpen);
    with_unlabelled.values.push_back(1.0);
    const SharpeCase cases[] = {
        {"five days", week, 7.5469300446792555},
        {"a missing value is not the day's last", with_gap, 7.5469300446792555},
        {"a point without a label is left out", with_unlabelled, 7.5469300446792555},
        {"one point", daily_equity({100}), 0.0},
        {"two points", daily_equity({100, 101}), 0.0},
        {"constant", daily_equity({100, 100, 100, 100}), 0.0},
        {"one calendar day", equity_at({{"2024-05-10 09:00:00", 100}, {"2024-05-10 10:00:00", 101}, {"2024-05-10 11:00:00", 99}}), 0.0},
        {"two consecutive days", equity_at({{"2024-05-10 09:00:00", 100}, {"2024-05-10 21:30:00", 101}, {"2024-05-11 09:00:00", 99}}), 0.0},
        {"empty", EquitySeries{}, 0.0},
    };
    for (const SharpeCase& c : cases) {
        EXPECT_NEAR(bt::sharpe_ratio(result_of({}, c.equity)), c.expected, 1e-12) << c.name;
    }
}

// ---- period returns and return bars --------------------------------------------------------------

TEST(ProfilePeriods, ExitPnlSeries) {
    const std::vector<Trade> trades = {exit_at("2024-03-05 10:00:00", 3.0), open_trade(), exit_at("2024-03-01 10:00:00", 1.0),
                                       exit_at("2024-03-05 10:00:00", 4.0)};
    const std::vector<bt::ExitPnl> pnl = bt::pnl_by_exit(result_of(trades));
    const std::vector<bt::ExitPnl> expected = {
        {at("2024-03-01 10:00:00"), 1.0}, {at("2024-03-05 10:00:00"), 3.0}, {at("2024-03-05 10:00:00"), 4.0}};
    EXPECT_EQ(pnl, expected);
    EXPECT_TRUE(bt::pnl_by_exit(result_of({open_trade()})).empty());
}

struct PeriodCase {
    const char* name;
    std::vector<Trade> trades;
    double cash;
    bt::PeriodReturns expected;
};

TEST(ProfilePeriods, LatestWeekMonthAndYear) {
    const PeriodCase cases[] = {
        {"Monday 2024-12-30 opens ISO week 1 of 2025",
         {exit_at("2023-12-31 10:00:00", 1000), exit_at("2024-06-03 10:00:00", 2000), exit_at("2024-12-02 10:00:00", 4000),
          exit_at("2024-12-28 10:00:00", 8000), exit_at("2024-12-30 10:00:00", 16000)},
         500000.0,
         {16000 / 500000.0, 28000 / 500000.0, 30000 / 500000.0, 31000 / 500000.0}},
        {"Sunday 2023-01-01 closes ISO week 52 of 2022",
         {exit_at("2022-12-25 10:00:00", 1000), exit_at("2022-12-26 10:00:00", 2000), exit_at("2022-12-31 10:00:00", 4000),
          exit_at("2023-01-01 10:00:00", 8000)},
         500000.0,
         {14000 / 500000.0, 8000 / 500000.0, 8000 / 500000.0, 15000 / 500000.0}},
        {"two exits at the same time and a missing pnl",
         {exit_at("2024-05-08 10:00:00", 100), exit_at("2024-05-08 10:00:00", 200), exit_at("2024-05-07 10:00:00", kNaN)},
         1000.0,
         {0.3, 0.3, 0.3, kNaN}},
        {"no initial cash: sums of money", {exit_at("2024-05-08 10:00:00", 100), exit_at("2024-05-09 10:00:00", -30)}, 0.0,
         {70, 70, 70, 0.0}},
        {"only an open trade", {open_trade()}, 500000.0, {0, 0, 0, 0}},
        {"no trades", {}, 500000.0, {0, 0, 0, 0}},
    };
    for (const PeriodCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bt::PeriodReturns r = bt::period_returns(result_of(c.trades, {}, c.cash));
        EXPECT_DOUBLE_EQ(r.week, c.expected.week);
        EXPECT_DOUBLE_EQ(r.month, c.expected.month);
        EXPECT_DOUBLE_EQ(r.year, c.expected.year);
        if (std::isnan(c.expected.total)) {
            EXPECT_TRUE(std::isnan(r.total));  // the result's own return spreads the missing pnl
        } else {
            EXPECT_DOUBLE_EQ(r.total, c.expected.total);
        }
    }
}

TEST(ProfilePeriods, LatestPeriodsFollowTheLastExitNotTheEquity) {
    const BacktestResult r = result_of({exit_at("2025-01-10 10:00:00", 500), exit_at("2025-03-12 10:00:00", 1000)},
                                       equity_at({{"2025-01-02 09:00:00", 1}, {"2025-12-31 15:00:00", 1}}), 1000.0);
    const bt::PeriodReturns p = bt::period_returns(r);
    EXPECT_DOUBLE_EQ(p.month, 1.0);
    EXPECT_DOUBLE_EQ(p.year, 1.5);
}

struct BarsCase {
    const char* name;
    std::vector<Trade> trades;
    EquitySeries equity;
    std::string freq;
    bt::ReturnBars expected;
};

TEST(ProfilePeriods, ReturnBars) {
    const BarsCase cases[] = {
        {"weeks end on Sunday",
         {exit_at("2024-05-12 23:00:00", 100), exit_at("2024-05-13 00:00:00", 200)},
         {},
         "week",
         {{"05-12", 0.1}, {"05-19", 0.2}}},
        {"months of the equity span, empty ones included",
         {exit_at("2023-12-15 10:00:00", 100), exit_at("2023-12-20 10:00:00", 50)},
         equity_at({{"2023-11-15 09:00:00", 1}, {"2024-02-10 15:00:00", 1}}),
         "month",
         {{"2023-11", 0.0}, {"2023-12", 0.15}, {"2024-01", 0.0}, {"2024-02", 0.0}}},
        {"years of the equity span",
         {exit_at("2021-07-01 10:00:00", -100)},
         equity_at({{"2019-06-03 09:00:00", 1}, {"2024-05-31 15:00:00", 1}}),
         "year",
         {{"2019", 0.0}, {"2020", 0.0}, {"2021", -0.1}, {"2022", 0.0}, {"2023", 0.0}, {"2024", 0.0}}},
        {"exits outside the equity widen the bars",
         {exit_at("2022-03-01 10:00:00", 100), exit_at("2025-01-03 10:00:00", 200)},
         equity_at({{"2023-01-03 09:00:00", 1}, {"2024-12-31 15:00:00", 1}}),
         "year",
         {{"2022", 0.1}, {"2023", 0.0}, {"2024", 0.0}, {"2025", 0.2}}},
        {"any other grain is yearly", {exit_at("2024-05-08 10:00:00", 100)}, {}, "day", {{"2024", 0.1}}},
        {"an empty grain is yearly", {exit_at("2024-05-08 10:00:00", 100)}, {}, "", {{"2024", 0.1}}},
        {"a missing pnl adds nothing", {exit_at("2024-05-08 10:00:00", kNaN), exit_at("2024-05-09 10:00:00", 100)}, {}, "month", {{"2024-05", 0.1}}},
        {"weeks across New Year", {exit_at("2024-12-30 10:00:00", 100), exit_at("2025-01-12 10:00:00", 100)}, {}, "week",
         {{"01-05", 0.1}, {"01-12", 0.1}}},
        {"no closed trade, whatever the equity", {open_trade()}, equity_at({{"2023-01-03 09:00:00", 1}, {"2024-01-03 09:00:00", 1}}), "year", {}},
    };
    for (const BarsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bt::ReturnBars bars = bt::return_bars(result_of(c.trades, c.equity, 1000.0), c.freq);
        ASSERT_EQ(bars.size(), c.expected.size());
        for (std::size_t i = 0; i < bars.size(); ++i) {
            EXPECT_EQ(bars[i].first, c.expected[i].first);
            EXPECT_DOUBLE_EQ(bars[i].second, c.expected[i].second);
        }
    }
}

TEST(ProfilePeriods, ReturnBarsWithoutCashAreMoney) {
    const bt::ReturnBars bars = bt::return_bars(result_of({exit_at("2024-05-08 10:00:00", 100)}, {}, 0.0));
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0], (std::pair<std::string, double>{"2024", 100.0}));
    EXPECT_EQ(bt::return_bars(result_of({exit_at("2024-05-08 10:00:00", 100)})).front().first, "2024");
}

// ---- radar and core ratios -----------------------------------------------------------------------

TEST(ProfileRadar, AxesInTheirOrder) {
    const bt::RadarScores radar = bt::performance_radar(result_of({}));
    ASSERT_EQ(radar.size(), bt::RADAR_AXES.size());
    for (std::size_t i = 0; i < radar.size(); ++i) EXPECT_EQ(radar[i].first, bt::RADAR_AXES[i]);
}

TEST(ProfileRadar, EmptyResultIsNeutral) {
    const BacktestResult empty = result_of({});
    const bt::RadarScores radar = bt::performance_radar(empty);
    const double expected[] = {50, 100, 0, 0, 0, 0};
    for (std::size_t i = 0; i < radar.size(); ++i) EXPECT_EQ(radar[i].second, expected[i]) << radar[i].first;
    const bt::CoreRatios core = bt::core_ratios(empty);
    EXPECT_EQ(core, (bt::CoreRatios{0.0, "0.00", 0.0, "-0.0%", 0.0, "0.00", std::nullopt, "-"}));
}

struct AxisCase {
    const char* name;
    BacktestResult result;
    const char* axis;
    double expected;
};

BacktestResult drawdown_of(double share) { return result_of({}, daily_equity({100.0, 100.0 * (1 - share)})); }

// Monthly realised returns: one exit per month of 2024, the values given.
BacktestResult monthly(const std::vector<double>& pnl) {
    std::vector<Trade> trades;
    for (std::size_t m = 0; m < pnl.size(); ++m) {
        if (pnl[m] == 0.0) continue;
        const std::string exit = "2024-" + std::string(m < 9 ? "0" : "") + std::to_string(m + 1) + "-15 10:00:00";
        trades.push_back(Trade{at(exit.c_str()).add_days(-1), at(exit.c_str()), "多", 1.0, 1.0, pnl[m], 1, ""});
    }
    return result_of(trades, equity_at({{"2024-01-02 09:00:00", 1}, {"2024-12-31 15:00:00", 1}}));
}

BacktestResult with_trades(std::size_t count, int days, std::vector<double> pnl = {}) {
    std::vector<Trade> trades;
    for (std::size_t i = 0; i < count; ++i) {
        trades.push_back(exit_at("2020-01-05 10:00:00", i < pnl.size() ? pnl[i] : 0.0));
    }
    return result_of(trades, span_of_days(days));
}

TEST(ProfileRadar, ScoresOfEachAxis) {
    const AxisCase cases[] = {
        {"+25 % a year", returning(1.0, 1461), "盈利力", 88.07970779778825},
        {"−25 % a year", returning(-1.0, 1461), "盈利力", 11.920292202211755},
        {"+10 % a year", returning(0.4, 1461), "盈利力", 68.99744811276125},
        {"span too short for an annual return", returning(5.0, 3), "盈利力", 50.0},
        {"drawdown 0.1", drawdown_of(0.1), "抗回撤", 80.0},
        {"drawdown 0.25", drawdown_of(0.25), "抗回撤", 50.0},
        {"drawdown 0.5", drawdown_of(0.5), "抗回撤", 0.0},
        {"drawdown 0.8", drawdown_of(0.8), "抗回撤", 0.0},
        {"3 of 12 months positive", monthly({5, 5, 5, -5, -5, 0, 0, 0, 0, 0, 0, 0}), "稳定性", 25.0},
        {"win rate", with_trades(4, 365, {1, 1, 1, -1}), "胜率", 75.0},
        {"profit/loss ratio 2", with_trades(2, 365, {2, -1}), "盈亏比", 50.0},
        {"profit/loss ratio 0.5", with_trades(2, 365, {1, -2}), "盈亏比", 20.0},
        {"only winners", with_trades(2, 365, {2, 1}), "盈亏比", 0.0},
        {"60 trades a year", with_trades(240, 1461), "活跃度", 76.15941559557649},
        {"5 trades over one day count undivided", with_trades(5, 1), "活跃度", 8.314096643359976},
        {"5 trades over 365 days", with_trades(5, 365), "活跃度", 8.319764924558367},
    };
    for (const AxisCase& c : cases) {
        EXPECT_NEAR(score(bt::performance_radar(c.result), c.axis), c.expected, 1e-9) << c.name;
    }
}

TEST(ProfileRadar, ScoresStayWithinTheirRange) {
    const BacktestResult extremes[] = {
        returning(1000.0, 10), returning(-1000.0, 10), result_of({}, daily_equity({100, -1000})), with_trades(20000, 5),
        result_of({exit_at("2024-01-01 10:00:00", kNaN)}, daily_equity({kNaN, kNaN, kNaN})),
    };
    for (const BacktestResult& r : extremes) {
        for (const auto& [axis, value] : bt::performance_radar(r)) {
            EXPECT_GE(value, 0.0) << axis;
            EXPECT_LE(value, 100.0) << axis;
        }
    }
}

TEST(ProfileRadar, CoreRatiosAndTheirTexts) {
    // Return 0.4936 over 4 years: 0.1234 a year; winners 150 against losers 100; drawdown 12.34 %.
    BacktestResult r = result_of({exit_at("2020-02-01 10:00:00", 246800.0 + 150.0), exit_at("2020-03-01 10:00:00", -150.0),
                                  exit_at("2020-04-01 10:00:00", -50.0), exit_at("2020-05-01 10:00:00", 50.0)},
                                 span_of_days(1461));
    r.equity.index.insert(r.equity.index.begin() + 1, NaiveTime::from_fields(2021, 1, 1, 9, 0));
    r.equity.values.insert(r.equity.values.begin() + 1, 500000.0 * (1 - 0.1234));
    const bt::CoreRatios c = bt::core_ratios(r);
    ASSERT_TRUE(c.annual_return.has_value());
    EXPECT_NEAR(*c.annual_return, 0.1234, 1e-12);
    EXPECT_EQ(c.annual_text, "+12.3%");
    EXPECT_NEAR(c.max_drawdown_pct, 0.1234, 1e-12);
    EXPECT_EQ(c.max_drawdown_text, "-12.3%");
    EXPECT_DOUBLE_EQ(c.profit_loss_ratio, (246800.0 + 200.0) / 2.0 / 100.0);
    EXPECT_EQ(c.profit_loss_text, "1235.00");
    EXPECT_EQ(c.sharpe, bt::sharpe_ratio(r));
    EXPECT_EQ(c.sharpe_text, orrery::support::py_format_fixed(c.sharpe, 2));

    const std::pair<double, const char*> annual_texts[] = {{-0.05 * 4, "-5.0%"}, {0.0, "+0.0%"}};
    for (const auto& [rate, text] : annual_texts) EXPECT_EQ(bt::core_ratios(returning(rate, 1461)).annual_text, text) << rate;
    EXPECT_EQ(bt::core_ratios(with_trades(2, 365, {3.0, -2.0})).profit_loss_text, "1.50");
}

// ---- classification chips ------------------------------------------------------------------------

class ProfileTaxonomy : public ::testing::Test {
protected:
    void SetUp() override {
        tree.write("config/strategy_taxonomy.json",
                   R"({"families": {"trend": {"short": "趋势", "subs": {"ma": "均线"}}}, "bets": {}, "periods": {"swing": "波段"}})");
    }
    void write_strategy(const char* file, std::string_view source) { tree.write(std::string("config/custom_strategies/") + file, source); }

    InstallTree tree;
};

struct TaxonomyFileCase {
    const char* name;
    std::string source;
    std::vector<std::string> chips;
};

TEST_F(ProfileTaxonomy, ChipsOfCustomStrategyFiles) {
    const TaxonomyFileCase cases[] = {
        {"list of texts", "CHART_TAXONOMY = ['趋势', '日内']\n\ndef strategy(df, progress_callback=None):\n    return []\n", {"趋势", "日内"}},
        {"tuple of texts", "CHART_TAXONOMY = ('趋势', '日内')\n", {"趋势", "日内"}},
        {"other elements in their printed form", "CHART_TAXONOMY = ['a', 3, None, ('b',)]\n", {"a", "3", "None", "('b',)"}},
        {"standard mapping", "CHART_TAXONOMY = {'family': 'trend', 'subcode': 'ma', 'period': 'swing', 'board': '黑色'}\n",
         {"趋势-均线", "波段", "黑色"}},
        {"single text", "CHART_TAXONOMY = '趋势'\n", {}},
        {"set", "CHART_TAXONOMY = {'趋势'}\n", {}},
        {"call first, list later", "CHART_TAXONOMY = build()\nCHART_TAXONOMY = ['趋势']\n", {}},
        {"only inside a function", "def f():\n    CHART_TAXONOMY = ['趋势']\n", {}},
        {"only inside an if block", "if True:\n    CHART_TAXONOMY = ['趋势']\n", {}},
        {"invalid source", "CHART_TAXONOMY = ['趋势']\ndef (:\n", {}},
        {"no declaration", "def strategy(df):\n    return []\n", {}},
    };
    for (const TaxonomyFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        write_strategy("custom_code__a1.py", c.source);
        EXPECT_EQ(bt::strategy_taxonomy("custom_code@a1"), c.chips);
    }
}

TEST_F(ProfileTaxonomy, OnlyCustomStrategiesWithAFile) {
    // A built-in strategy never carries chips, even with a file of its name.
    write_strategy("turtle_breakout__c1.py", "CHART_TAXONOMY = ['趋势']\n");
    EXPECT_TRUE(bt::strategy_taxonomy("turtle_breakout@c1").empty());
    EXPECT_TRUE(bt::strategy_taxonomy("").empty());
    EXPECT_TRUE(bt::strategy_taxonomy("custom_code@missing").empty());
    // A folder where the file should be is a read failure.
    std::filesystem::create_directories(tree.config_dir() / "custom_strategies" / "custom_code__dir.py");
    EXPECT_TRUE(bt::strategy_taxonomy("custom_code@dir").empty());
    // Separators in the id stay in the one folder.
    write_strategy("custom_code__x_y_z.py", "CHART_TAXONOMY = ['a']\n");
    EXPECT_EQ(bt::strategy_taxonomy("custom_code@x/y\\z"), std::vector<std::string>{"a"});
    EXPECT_EQ(bt::custom_strategy_path("custom_code@x/y\\z"),
              tree.config_dir() / "custom_strategies" / "custom_code__x_y_z.py");
}

TEST_F(ProfileTaxonomy, FailuresThatReachTheCaller) {
    write_strategy("custom_code__a1.py", "CHART_TAXONOMY = ['\xff']\n");
    EXPECT_THROW(bt::strategy_taxonomy("custom_code@a1"), bt::StrategySourceError);
    // A mapping needs the contract; a list does not.
    std::filesystem::remove(tree.config_dir() / "strategy_taxonomy.json");
    write_strategy("custom_code__a1.py", "CHART_TAXONOMY = {'family': 'trend'}\n");
    EXPECT_THROW(bt::strategy_taxonomy("custom_code@a1"), orrery::support::FileError);
    write_strategy("custom_code__a1.py", "CHART_TAXONOMY = ['趋势']\n");
    EXPECT_EQ(bt::strategy_taxonomy("custom_code@a1"), std::vector<std::string>{"趋势"});
}

}  // namespace
