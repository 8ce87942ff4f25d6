// The result viewer's arithmetic: window figures, windows counted back from a data end, re-costing,
// sort keys and the filter pass, plot ranges and the compare plot's cost summary.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixtures/install_tree.h"
#include "fixtures/result_runs.h"
#include "orrery/research/result_window.h"
#include "orrery/research/result_window_job.h"

namespace orrery::research {
namespace {

using support::NaiveTime;

NaiveTime at(const char* text) { return NaiveTime::parse(text); }

backtest::PnlCurve curve_of(std::vector<double> values, std::vector<double> pnls = {}, int64_t count = -1) {
    backtest::PnlCurve c;
    for (std::size_t i = 0; i < values.size(); ++i) c.times.push_back(at("2024-01-01 00:00:00").add_days(int64_t(i)));
    c.values = std::move(values);
    c.trade_pnls = std::move(pnls);
    c.trade_count = count >= 0 ? count : static_cast<int64_t>(c.trade_pnls.size());
    return c;
}

TEST(ResultWindowLabels, PeriodLabelsIncludingMisdecodedKeys) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1", "1分钟"},         {"30", "30"},           {"1小时", "1小时"}, {"1交易日", "1交易日"},
        {"1灏忔椂", "1小时"}, {"1浜ゆ槗鏃?", "1交易日"}, {"60", "60"},
    };
    for (const auto& [code, label] : cases) EXPECT_EQ(period_label(code), label) << code;
}

TEST(ResultWindowLabels, ProductGroupsHoldEachRootOnce) {
    std::set<std::string_view> seen;
    std::size_t total = 0;
    for (const ProductGroup& group : PRODUCT_GROUPS()) {
        for (const std::string_view root : group.roots) {
            EXPECT_TRUE(seen.insert(root).second) << root;
            ++total;
        }
    }
    EXPECT_EQ(total, 45u);
    ASSERT_EQ(RANGE_CHOICES().size(), 22u);
    EXPECT_EQ(RANGE_CHOICES()[4].value, "3y");
    EXPECT_EQ(RANGE_CHOICES()[4].label, "最近3年");
    EXPECT_EQ(RANGE_CHOICES().back().label, "最近20年");
}

TEST(ResultWindowMetrics, CurveStraightness) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::pair<std::vector<double>, double>> cases = {
        {{0, 1}, 0.0}, {{0, 1, 2, 3}, 1.0}, {{5, 5, 5}, 0.0}, {{0, 2, 1}, 0.25}, {{0, nan, 2}, 0.0}, {{}, 0.0},
        {{0, 100, 100}, 0.75},
    };
    for (const auto& [values, expected] : cases) EXPECT_NEAR(curve_r2(values), expected, 1e-12);
}

TEST(ResultWindowMetrics, FiguresOfAWindowCurve) {
    const WindowMetrics a = metrics_from_pnl_curve(curve_of({0, 100, 40, 160}, {100, -60, 120}), 500000.0);
    EXPECT_DOUBLE_EQ(a.total_pnl, 160.0);
    EXPECT_DOUBLE_EQ(a.max_drawdown, 60.0);
    EXPECT_EQ(a.trades, 3);
    EXPECT_NEAR(a.win_rate, 2.0 / 3.0, 1e-12);
    EXPECT_NEAR(a.profit_loss_ratio, 110.0 / 60.0, 1e-12);
    EXPECT_NEAR(a.research_score, 1.6, 1e-9);

    const WindowMetrics b = metrics_from_pnl_curve(curve_of({0, -100, -50}, {-100, 50}), 0.0);
    EXPECT_DOUBLE_EQ(b.max_drawdown, 100.0);
    EXPECT_NEAR(b.research_score, -0.125, 1e-12);
    EXPECT_DOUBLE_EQ(b.win_rate, 0.5);
    EXPECT_DOUBLE_EQ(b.profit_loss_ratio, 0.5);

    EXPECT_EQ(metrics_from_pnl_curve(backtest::PnlCurve{}), empty_window_metrics());
    // All winners: no loss side, no infinite ratio; no drawdown: the floor keeps the score finite.
    const WindowMetrics c = metrics_from_pnl_curve(curve_of({0, 50, 100}, {50, 50}), 500000.0);
    EXPECT_DOUBLE_EQ(c.profit_loss_ratio, 0.0);
    EXPECT_NEAR(c.research_score, 100.0 / 50.0, 1e-12);
    // Fewer than three points score 0 whatever the pnl.
    EXPECT_DOUBLE_EQ(metrics_from_pnl_curve(curve_of({0, 500}, {500}), 0.0).research_score, 0.0);
}

TEST(ResultWindowBounds, CalendarMonthsAndYearsClampToMonthEnd) {
    struct Case {
        const char* end;
        const char* range;
        const char* start;
    };
    const std::vector<Case> cases = {
        {"2025-06-30 15:00:00", "3m", "2025-03-30 15:00:00"}, {"2025-06-30 15:00:00", "6m", "2024-12-30 15:00:00"},
        {"2025-06-30 15:00:00", "2y", "2023-06-30 15:00:00"}, {"2025-06-30 15:00:00", "", "2022-06-30 15:00:00"},
        {"2025-06-30 15:00:00", "y", "2022-06-30 15:00:00"},  {"2025-06-30 15:00:00", "6M", "2019-06-30 15:00:00"},
        {"2024-05-31 09:00:00", "3m", "2024-02-29 09:00:00"}, {"2024-08-31 15:00:00", "6m", "2024-02-29 15:00:00"},
        {"2024-02-29 15:00:00", "3y", "2021-02-28 15:00:00"}, {"2024-02-29 00:00:00", "1y", "2023-02-28 00:00:00"},
        {"2024-03-31 00:00:00", "1m", "2024-02-29 00:00:00"},
    };
    for (const Case& c : cases) {
        const auto window = window_bounds_from_end(std::string_view(c.end), c.range);
        ASSERT_TRUE(window) << c.end << " " << c.range;
        EXPECT_EQ(window->first.to_string(), c.start) << c.end << " " << c.range;
        EXPECT_EQ(window->second.to_string(), c.end);
    }
    EXPECT_FALSE(window_bounds_from_end(std::string_view(""), "3y"));
    EXPECT_FALSE(window_bounds_from_end(std::string_view("not a time"), "3y"));
    EXPECT_FALSE(window_bounds_from_end(NaiveTime::not_a_time(), "3y"));
    EXPECT_THROW(window_bounds_from_end(std::string_view("2025-06-30 15:00:00"), "xm"), RangeChoiceError);
    EXPECT_THROW(window_bounds_from_end(std::string_view("2025-06-30 15:00:00"), "m"), RangeChoiceError);
}

TEST(ResultWindowRebase, ExamplesAndRefusals) {
    testkit::InstallTree tree;
    backtest::CostBasisTrade long_trade{"2024-01-02 09:00:00", "2024-01-03 09:00:00", "多", 3000.0, 3100.0, 0.0};
    // NI: price tick 10, multiplier 1, a fixed 3.0 per lot and side.
    const auto a = 重定成本差(long_trade, "NI9999", 1, 1.0, 2, 2.0);
    ASSERT_TRUE(a);
    EXPECT_DOUBLE_EQ(a->delta, -26.0);
    EXPECT_DOUBLE_EQ(a->新滑点, 40.0);
    EXPECT_DOUBLE_EQ(a->新费, 12.0);
    const auto c = 重定成本差(long_trade, "NI9999", 1, 1.0, 2, 1.5);
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ(c->delta, -23.0);
    EXPECT_DOUBLE_EQ(c->新费, 9.0);
    // RB: tick 1, multiplier 10, one ten-thousandth of turnover; a short trade moved by one tick.
    backtest::CostBasisTrade short_trade{"", "", "空", 500.0, 480.0, 0.0};
    const auto b = 重定成本差(short_trade, "RB9999", 0, 1.0, 1, 1.0);
    ASSERT_TRUE(b);
    EXPECT_DOUBLE_EQ(b->delta, -20.0);
    EXPECT_DOUBLE_EQ(b->新滑点, 20.0);
    EXPECT_NEAR(b->新费, 0.98, 1e-12);
    // Back to the saved basis: no change, the fee at the saved prices.
    const auto same = 重定成本差(long_trade, "NI9999", 1, 1.0, 1, 1.0);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->delta, 0.0);
    EXPECT_DOUBLE_EQ(same->新费, 6.0);
    // Upper-case LONG is long, an empty direction short.
    backtest::CostBasisTrade upper = long_trade;
    upper.direction = "LONG";
    EXPECT_DOUBLE_EQ(重定成本差(upper, "NI9999", 1, 1.0, 2, 2.0)->delta, -26.0);

    backtest::CostBasisTrade open = long_trade;
    open.exit_price = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(重定成本差(open, "NI9999", 1, 1.0, 2, 2.0));
    EXPECT_FALSE(重定成本差(long_trade, "沪镍主连", 1, 1.0, 2, 2.0));
    // A product without a registered multiplier (CJ has a tick but no multiplier) is never re-priced
    // with a guessed multiplier of 1.
    EXPECT_FALSE(重定成本差(long_trade, "CJ9999", 1, 1.0, 2, 2.0));
    EXPECT_FALSE(重定成本差(long_trade, "ZZ9999", 1, 1.0, 2, 2.0));
}

TEST(ResultWindowSort, FieldsOfSortKeys) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"score", "research_score"}, {"saved_at", "saved_at"},       {"pad5_rate", "pad5_rate"},
        {"pad10_rate", "pad10_rate"}, {"按最大回撤", "max_drawdown"}, {"按研究评分", "research_score"},
        {"whatever", "research_score"}, {"", "research_score"},
    };
    for (const auto& [key, field] : cases) EXPECT_EQ(metric_field_for_sort(key), field) << key;
}

backtest::RunRow row(const std::string& id, const std::string& strategy, const std::string& symbol,
                     const std::string& period, double pnl, double dd, const std::string& saved_at) {
    return backtest::RunRow{{"id", id},         {"saved_at", saved_at},   {"symbol", symbol},
                            {"symbol_name", symbol}, {"period", period}, {"strategy_id", strategy},
                            {"strategy_name", strategy + "名"}, {"data_end", "2024-06-28 15:00:00"},
                            {"trades", 3},       {"total_pnl", pnl},      {"max_drawdown", dd},
                            {"win_rate", 0.5},   {"profit_loss_ratio", 1.0}, {"research_score", nullptr}};
}

TEST(ResultWindowSort, FilterAndStableSort) {
    const std::vector<backtest::RunRow> runs = {
        row("a1", "s1", "RB9999", "15", 100, 50, "2025-01-03 00:00:00"),
        row("b2", "s2", "NI9999", "15", 300, 10, "2025-01-02 00:00:00"),
        row("c3", "s1", "NI9999", "5", 100, 30, "2025-01-01 00:00:00"),
        row("d4", "s1", "RB9999", "9", 200, 10, ""),
    };
    const auto ids = [&](const std::vector<std::size_t>& order) {
        std::string out;
        for (const std::size_t i : order) out += runs[i]["id"].get<std::string>() + " ";
        return out;
    };
    RunFilter all;
    EXPECT_EQ(ids(filter_and_sort_runs(runs, all, "saved_at", nullptr)), "a1 b2 c3 d4 ");
    EXPECT_EQ(ids(filter_and_sort_runs(runs, all, "total_pnl", nullptr)), "b2 d4 a1 c3 ");  // ties keep list order
    EXPECT_EQ(ids(filter_and_sort_runs(runs, all, "max_drawdown", nullptr)), "b2 d4 c3 a1 ");
    // A null research score sorts as 0.0; computed window figures win over saved ones.
    WindowMetrics better;
    better.research_score = 5.0;
    const WindowLookup lookup = [&](const backtest::RunRow& r) -> const WindowMetrics* {
        return r["id"] == "c3" ? &better : nullptr;
    };
    EXPECT_EQ(ids(filter_and_sort_runs(runs, all, "score", lookup)), "c3 a1 b2 d4 ");

    RunFilter narrow;
    narrow.strategies = std::set<std::string>{"s1"};
    narrow.periods = std::set<std::string>{"15", "5"};
    EXPECT_EQ(ids(filter_and_sort_runs(runs, narrow, "saved_at", nullptr)), "a1 c3 ");
    narrow.strategies = std::set<std::string>{};  // leaves but none checked: nothing passes
    EXPECT_EQ(ids(filter_and_sort_runs(runs, narrow, "saved_at", nullptr)), "");

    RunFilter search;
    search.query = "  Rb9999 15 S1 ";  // trimmed, case-insensitive, across the blank between fields
    EXPECT_EQ(ids(filter_and_sort_runs(runs, search, "saved_at", nullptr)), "a1 ");
    search.query = "  RB9999 ";
    EXPECT_EQ(ids(filter_and_sort_runs(runs, search, "saved_at", nullptr)), "a1 d4 ");
    search.query = "b2 ni";
    EXPECT_EQ(ids(filter_and_sort_runs(runs, search, "saved_at", nullptr)), "b2 ");

    std::vector<std::size_t> order = filter_and_sort_runs(runs, all, "score", nullptr);
    EXPECT_TRUE(resort_runs(runs, order, "score", lookup));
    EXPECT_FALSE(resort_runs(runs, order, "score", lookup));
    EXPECT_FALSE(resort_runs(runs, order, "saved_at", lookup));
}

TEST(ResultWindowTexts, PadCells) {
    EXPECT_EQ(pad_text(std::nullopt), "-");
    EXPECT_EQ(pad_text(PadInfo{0.1234, 1, false, 1}), "12.3%");
    EXPECT_EQ(pad_text(PadInfo{0.1234, 1, true, 1}), "⚠12.3%");
    EXPECT_EQ(pad_text(PadInfo{-0.05, 1, false, 1}), "-5.0%");
    EXPECT_EQ(pad_tooltip(PadInfo{0.1, 61728.0, false, 12345.6}, 5), "分母＝一手保证金 12,346 × 5 ＝ 61,728 元");
    EXPECT_EQ(pad_tooltip(PadInfo{0.1, 61728.0, true, 12345.6}, 5),
              "分母＝一手保证金 12,346 × 5 ＝ 61,728 元；⚠ 窗口内最大回撤已超分母8成——垫不够扛回撤，这个收益率实际拿不到");
    EXPECT_EQ(pad_tooltip(std::nullopt, 10), "无成交或查不到品种规格，算不了垫收益率");
}

TEST(ResultWindowPlot, XClampAndYFit) {
    struct Case {
        double x0, x1;
        std::size_t n;
        double want0, want1;
    };
    for (const Case& c : std::vector<Case>{{90, 130, 100, 59, 99}, {10, 15, 100, 2.5, 22.5}, {2, 4, 10, 0, 9}}) {
        const auto r = clamp_plot_x_range(c.x0, c.x1, c.n);
        ASSERT_TRUE(r);
        EXPECT_DOUBLE_EQ(r->first, c.want0);
        EXPECT_DOUBLE_EQ(r->second, c.want1);
    }
    EXPECT_FALSE(clamp_plot_x_range(0, 5, 1));
    EXPECT_FALSE(clamp_plot_x_range(0, 5, 0));

    const std::vector<double> flat(10, 100.0);
    auto y = fit_plot_y({&flat}, 0, 9);
    ASSERT_TRUE(y);
    EXPECT_DOUBLE_EQ(y->first, 99.0);
    EXPECT_DOUBLE_EQ(y->second, 101.0);
    const std::vector<double> ramp = {0.0, 500.0};
    y = fit_plot_y({&ramp}, 0, 1);
    EXPECT_DOUBLE_EQ(y->first, -40.0);
    EXPECT_DOUBLE_EQ(y->second, 540.0);
    std::vector<double> long_curve(100);
    for (std::size_t i = 0; i < 100; ++i) long_curve[i] = double(i);
    y = fit_plot_y({&long_curve}, -3.7, 5.2);  // positions 0 .. 6
    EXPECT_DOUBLE_EQ(y->first, 0.0 - 1.0);
    EXPECT_DOUBLE_EQ(y->second, 6.0 + 1.0);
    EXPECT_FALSE(fit_plot_y({}, 0, 5));
}

TEST(ResultWindowCompare, CostTextOfTheDocumentedExample) {
    CostStats stats;
    stats.n = 120;
    stats.slip = 2400.0;
    stats.fee = 1080.0;
    stats.per.push_back({"NI9999", "沪镍主连", 120, 1080.0, 20.0});
    const std::vector<NaiveTime> index = {at("2024-01-02 09:00:00"), at("2025-06-30 15:00:00")};
    EXPECT_EQ(compare_cost_text(stats, index, 1, 1.5, 123456.0, 5, 270000.0),
              "区间 2024-01-02 → 2025-06-30 · 1.5年\n"
              "成交 120 笔 · 交易日 约390 天 · 0.31 笔/交易日\n"
              "合计收益 ¥123,456 ＝ 45.7%（5倍垫合计 ¥270,000）\n"
              "成本口径 滑1跳·费1.5倍 · 滑点合计 ¥2,400 · 手续费合计 ¥1,080\n"
              "沪镍主连  一手手续费 ¥9.0/往返 · 一手滑点 ¥20.0/往返(1跳)");
    // No total: the cost line comes third; a weekend span has no rate text.
    const std::vector<NaiveTime> weekend = {at("2024-06-01 00:00:00"), at("2024-06-02 00:00:00")};
    const std::string text = compare_cost_text(stats, weekend, 0, 1.0);
    EXPECT_NE(text.find("交易日 约0 天\n成本口径 滑0跳·费1倍"), std::string::npos) << text;
    stats.n = 0;
    EXPECT_EQ(compare_cost_text(stats, index, 0, 1.0), "");
}

TEST(ResultWindowCompare, RebasedCurveStepsAtExitTimes) {
    testkit::InstallTree tree;
    backtest::CostBasis basis;
    basis.symbol = "RB9999";
    basis.跳 = 0;
    basis.倍 = 1.0;
    basis.trades = {
        {"2024-01-02 09:00:00", "2024-01-03 09:00:00", "多", 3500.0, 3510.0, 100.0},
        {"2024-01-02 10:00:00", "2024-01-03 09:00:00", "空", 3500.0, 3490.0, 100.0},  // same exit: one step
        {"2023-12-29 09:00:00", "2024-01-04 09:00:00", "多", 3500.0, 3510.0, 100.0},  // entered before the window
        {"2024-01-04 09:00:00", "NaT", "多", 3500.0, std::numeric_limits<double>::quiet_NaN(), 0.0},
    };
    TimeSeries curve{{at("2024-01-02 00:00:00"), at("2024-01-03 09:00:00"), at("2024-01-05 00:00:00")}, {0.0, 200.0, 200.0}};
    CostStats stats;
    const PreparedBasis prepared = prepare_cost_basis(basis);
    const TimeSeries out = apply_compare_cost(curve, &prepared, at("2024-01-02 00:00:00"), at("2024-01-05 00:00:00"), 2, 1.0, stats);
    // Two ticks more on each side of two trades: 2 × (4 × 1 × 10) lower from the shared exit on.
    EXPECT_EQ(out.values, (std::vector<double>{0.0, 120.0, 120.0}));
    EXPECT_EQ(stats.n, 2);
    EXPECT_DOUBLE_EQ(stats.slip, 80.0);
    ASSERT_EQ(stats.per.size(), 1u);
    EXPECT_DOUBLE_EQ(stats.per[0].slip_one, 40.0);
    // The saved basis: the curve is unchanged, the trades still counted.
    CostStats again;
    EXPECT_EQ(apply_compare_cost(curve, &prepared, std::nullopt, std::nullopt, 0, 1.0, again).values, curve.values);
    EXPECT_EQ(again.n, 3);
    CostStats none;
    EXPECT_EQ(apply_compare_cost(curve, nullptr, std::nullopt, std::nullopt, 2, 2.0, none).values, curve.values);
    EXPECT_EQ(none.n, 0);
}

TEST(ResultWindowCompare, AlignmentCarriesTheLastValue) {
    const TimeSeries a{{at("2024-01-02 00:00:00"), at("2024-01-04 00:00:00")}, {10.0, 30.0}};
    const TimeSeries b{{at("2024-01-03 00:00:00")}, {5.0}};
    const std::vector<NaiveTime> times = time_union({&a, &b});
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(align_to_times(a, times), (std::vector<double>{10.0, 10.0, 30.0}));
    EXPECT_EQ(align_to_times(b, times), (std::vector<double>{0.0, 5.0, 5.0}));
}

// ---- jobs on the small results database --------------------------------------------------------

class ResultWindowJob : public ::testing::Test {
protected:
    testkit::InstallTree tree_;
    std::map<std::string, std::string> ids_ = testkit::save_result_runs();
};

TEST_F(ResultWindowJob, WindowFiguresAndPads) {
    const WindowMetrics m = compute_window_metrics({ids_["rb15"], "2024-01-01 00:00:00", "2024-06-28 15:00:00"}, "3y");
    EXPECT_EQ(m.trades, 3);
    EXPECT_DOUBLE_EQ(m.total_pnl, 700.0);
    EXPECT_DOUBLE_EQ(m.max_drawdown, 100.0);
    ASSERT_TRUE(m.pad5);
    // One lot of RB at the largest entry 3700: 3700 × 10 × 0.07 = 2590.
    EXPECT_NEAR(m.pad5->margin_one, 2590.0, 1e-9);
    EXPECT_NEAR(m.pad5->denom, 12950.0, 1e-9);
    EXPECT_NEAR(m.pad5_rate, 700.0 / 12950.0, 1e-12);
    EXPECT_NEAR(m.pad10_rate, 700.0 / 25900.0, 1e-12);

    // A narrower window counts only the trades inside it.
    const WindowMetrics narrow = compute_window_metrics({ids_["rb15"], "2024-03-01 00:00:00", "2024-06-28 15:00:00"}, "3y");
    EXPECT_EQ(narrow.trades, 2);
    EXPECT_DOUBLE_EQ(narrow.total_pnl, 400.0);
}

TEST_F(ResultWindowJob, RunsWithoutTradesEndOrRegisteredProduct) {
    const WindowMetrics empty = compute_window_metrics({ids_["niday_empty"], "2021-06-28 15:00:00", "2024-06-28 15:00:00"}, "3y");
    EXPECT_EQ(empty.trades, 0);
    EXPECT_FALSE(empty.pad5);
    EXPECT_DOUBLE_EQ(empty.pad5_rate, 0.0);
    // Without data_end the window comes from the newest equity point, counted back by the range.
    const WindowMetrics no_end = compute_window_metrics({ids_["ni_no_end"], "", ""}, "6m");
    EXPECT_EQ(no_end.trades, 1);
    const WindowMetrics short_window = compute_window_metrics({ids_["ni_no_end"], "", ""}, "3m");
    EXPECT_EQ(short_window.trades, 0);  // 2024-03-28 .. 2024-06-28 holds no trade
    // An unregistered product still has its figures; its margin falls back to the default terms.
    const WindowMetrics cj = compute_window_metrics({ids_["cj_unregistered"], "2021-06-28 15:00:00", "2024-06-28 15:00:00"}, "3y");
    EXPECT_EQ(cj.trades, 2);
    EXPECT_DOUBLE_EQ(cj.total_pnl, 40.0);
    // A deleted run gives the empty figures.
    EXPECT_EQ(compute_window_metrics({"no-such-run", "", ""}, "3y"), empty_window_metrics());
    EXPECT_EQ(compute_window_metrics({ids_["rb15"], "garbage", ""}, "3y"), empty_window_metrics());
}

}  // namespace
}  // namespace orrery::research
