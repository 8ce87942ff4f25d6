#include <gtest/gtest.h>

#include <cmath>

#include "batch_testing.h"
#include "orrery/batch/curves.h"
#include "orrery/batch/recost.h"

namespace orrery::batch {
namespace {

using testing::at;
using testing::bars_at;
using testing::trade;

BatchResult row_of(std::vector<backtest::Trade> trades, std::vector<NaiveTime> bars) {
    return BatchResult{make_task("RB9999", "15", "s", "S"), share_bars(bars_at("RB9999", bars)), backtest::BacktestResult{"S", std::move(trades)}};
}

const std::vector<NaiveTime> kBars = {at("2024-01-02 09:00:00"), at("2024-01-03 09:00:00"), at("2024-01-04 09:00:00"),
                                      at("2024-01-05 09:00:00")};

// The pnl of each trade after the costs, in list order.
std::vector<double> costed_pnls(const BatchResult& row, CostChoice cost) {
    std::vector<double> out;
    for (const auto& t : costed_trades(row, cost).first) out.push_back(t.pnl);
    return out;
}

TEST(BatchEventCurve, StepsAtExitTimesOverTheBarSpan) {
    const CostChoice cost{0, 1.0};
    {  // no trades: start and end at 0; one bar: a single point; trades all outside: the same
        EXPECT_EQ(event_pnl_curve(row_of({}, kBars), cost).times, (std::vector<NaiveTime>{kBars.front(), kBars.back()}));
        EXPECT_EQ(event_pnl_curve(row_of({}, {kBars[0]}), cost).values, (std::vector<double>{0.0}));
        const auto outside = event_pnl_curve(
            row_of({trade("2023-12-01 09:00:00", "2023-12-02 09:00:00", 50.0), trade("2024-01-05 09:00:00", "2024-01-06 09:00:00", 70.0)}, kBars), cost);
        EXPECT_EQ(outside.values, (std::vector<double>{0.0, 0.0}));
    }
    {  // two exits at one instant share one point; an open trade adds none; end point carries the total
        auto open = trade("2024-01-04 09:00:00", "2024-01-04 09:00:00", 0.0);
        open.exit_time = NaiveTime::not_a_time();
        open.exit_price = NAN;
        const BatchResult row = row_of({trade("2024-01-02 09:00:00", "2024-01-03 09:00:00", 100.0),
                                        trade("2024-01-02 09:00:00", "2024-01-03 09:00:00", -40.0, "空"), open},
                                       kBars);
        const auto pnls = costed_pnls(row, cost);
        const auto curve = event_pnl_curve(row, cost);
        EXPECT_EQ(curve.times, (std::vector<NaiveTime>{kBars[0], kBars[1], kBars[3]}));
        ASSERT_EQ(curve.values.size(), 3u);
        EXPECT_DOUBLE_EQ(curve.values[1], pnls[0] + pnls[1]);
        EXPECT_DOUBLE_EQ(curve.values[2], curve.values[1]);
        EXPECT_EQ(curve.trade_count, 3);
    }
    {  // an exit on the first bar replaces the start value; one on the last bar adds no end point
        const BatchResult row = row_of({trade("2024-01-01 09:00:00", "2024-01-02 09:00:00", 30.0),
                                        trade("2024-01-03 09:00:00", "2024-01-05 09:00:00", 20.0)},
                                       kBars);
        const auto pnls = costed_pnls(row, cost);
        const auto curve = event_pnl_curve(row, cost);
        EXPECT_EQ(curve.times, (std::vector<NaiveTime>{kBars[0], kBars[3]}));
        EXPECT_DOUBLE_EQ(curve.values[0], pnls[0]);
        EXPECT_DOUBLE_EQ(curve.values[1], pnls[0] + pnls[1]);
    }
}

TEST(BatchEventCurve, WithoutBarTimesTheTradesGiveTheSpanAndNothingGivesNone) {
    BatchResult row = row_of({trade("2024-01-02 10:00:00", "2024-01-03 10:00:00", 100.0)}, kBars);
    frame::BarFrame unreadable;
    unreadable.set_texts("symbol", {"RB9999"});
    unreadable.set_texts("datetime", {"garbage"});
    unreadable.set_numbers("close", {1.0});
    row.bars = share_bars(unreadable);
    // Unreadable bar times, and no bar times at all: the span runs from the first entry to the last exit.
    const std::vector<NaiveTime> from_trades = {at("2024-01-02 10:00:00"), at("2024-01-03 10:00:00")};
    EXPECT_EQ(event_pnl_curve(row, {}).times, from_trades);
    unreadable.drop_column("datetime");
    row.bars = share_bars(unreadable);
    EXPECT_EQ(event_pnl_curve(row, {}).times, from_trades);
    row.result.trades.clear();
    EXPECT_TRUE(event_pnl_curve(row, {}).empty());
}

TEST(BatchEventCurve, MoreSlippageLowersEveryClosedTradeKeepingTheTimes) {
    const BatchResult row = row_of({trade("2024-01-02 09:00:00", "2024-01-03 09:00:00", 100.0),
                                    trade("2024-01-03 09:00:00", "2024-01-04 09:00:00", 50.0)},
                                   kBars);
    const auto zero = event_pnl_curve(row, {0, 1.0});
    const auto two = event_pnl_curve(row, {2, 1.0});
    EXPECT_EQ(zero.times, two.times);
    for (std::size_t i = 1; i < zero.values.size(); ++i) EXPECT_LT(two.values[i], zero.values[i]);
}

TEST(BatchEventCurve, AnUnregisteredProductCannotBeCosted) {
    BatchResult row = row_of({trade("2024-01-02 09:00:00", "2024-01-03 09:00:00", 100.0)}, kBars);
    row.bars = share_bars(bars_at("CJ9999", kBars));
    EXPECT_THROW(event_pnl_curve(row, {1, 1.0}), std::exception);
}

EventCurve curve_of(std::vector<NaiveTime> times, std::vector<double> values) { return EventCurve{std::move(times), std::move(values), 0}; }

TEST(BatchSharedAxis, UnionPositionsIncrementsAndSorting) {
    const NaiveTime t1 = at("2024-01-01 09:00:00"), t2 = at("2024-01-02 09:00:00"), t3 = at("2024-01-03 09:00:00");
    std::map<int, EventCurve> curves = {{4, curve_of({t3, t1}, {50.0, 0.0})}, {7, curve_of({t2, t3}, {10.0, -5.0})}, {9, {}}};
    const auto axis = build_shared_axis(curves);
    ASSERT_TRUE(axis);
    EXPECT_EQ(axis->common_index, (std::vector<NaiveTime>{t1, t2, t3}));
    EXPECT_EQ(curves[4].times, (std::vector<NaiveTime>{t1, t3})) << "sorted and written back";
    EXPECT_EQ(axis->posmap.at(4).pos, (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(axis->posmap.at(4).increments, (std::vector<double>{0.0, 50.0}));
    EXPECT_EQ(axis->posmap.at(7).pos, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(axis->posmap.at(7).increments, (std::vector<double>{10.0, -15.0}));
    EXPECT_EQ(axis->posmap.count(9), 0u);
    std::map<int, EventCurve> none = {{1, {}}};
    EXPECT_FALSE(build_shared_axis(none));
}

TEST(BatchSharedAxis, AggregateSumsEachRowsHeldValue) {
    std::vector<NaiveTime> t;
    for (int d = 1; d <= 4; ++d) t.push_back(NaiveTime::from_fields(2024, 1, d));
    std::map<int, EventCurve> curves = {{0, curve_of({t[0], t[2]}, {0.0, 100.0})}, {1, curve_of({t[1], t[3]}, {0.0, -50.0})}};
    const auto axis = build_shared_axis(curves);
    ASSERT_TRUE(axis);
    EXPECT_EQ(aggregate_on_axis(*axis, {0, 1, 42}), (std::vector<double>{0.0, 0.0, 100.0, 50.0}));
    const auto [x, y] = row_step_xy(*axis, 0);
    EXPECT_EQ(x, (std::vector<double>{0.0, 2.0, 3.0}));
    EXPECT_EQ(y, (std::vector<double>{0.0, 100.0, 100.0}));
}

TEST(BatchSharedAxis, AtMostTheCapIsDrawnBestFinalValueFirstTiesInSelectionOrder) {
    std::map<int, EventCurve> curves;
    const NaiveTime t0 = at("2024-01-01 09:00:00"), t1 = at("2024-01-02 09:00:00");
    std::vector<int> rows;
    for (int row = 0; row < 401; ++row) {
        curves[row] = curve_of({t0, t1}, {0.0, row == 7 || row == 8 ? 0.5 : static_cast<double>(row)});
        rows.push_back(row);
    }
    const auto axis = build_shared_axis(curves);
    const auto capped = plan_drawn_rows(*axis, rows);
    EXPECT_EQ(capped.drawable.size(), 401u);
    ASSERT_EQ(capped.drawn.size(), 400u);
    EXPECT_EQ(capped.drawn.front(), 400);
    EXPECT_EQ(std::count(capped.drawn.begin(), capped.drawn.end(), 0), 0) << "the lowest final value is left out";
    // rows 7 and 8 tie at 0.5 and the cut falls between them: the earlier is drawn
    const auto tie = plan_drawn_rows(*axis, {9, 8, 7, 0}, 2);
    EXPECT_EQ(tie.drawn, (std::vector<int>{9, 8}));
    rows.pop_back();
    EXPECT_EQ(plan_drawn_rows(*axis, rows).drawn, rows);
    EXPECT_EQ(aggregate_on_axis(*axis, capped.drawable).back(), 401.0 * 400.0 / 2.0 - 7 - 8 + 1.0);
}

TEST(BatchPlot, CapNoticeAndPlacement) {
    EXPECT_EQ(cap_notice_text(400, 401), "勾选 401 条，只画收益前 400 条（总曲线仍是全部合计；用筛选换着看）");
    EXPECT_EQ(cap_notice_text(400, 12000), "勾选 12,000 条，只画收益前 400 条（总曲线仍是全部合计；用筛选换着看）");
    for (auto [drawn, total] : {std::pair{400, 400}, {0, 0}, {0, 5}}) EXPECT_EQ(cap_notice_text(drawn, total), "");
    EXPECT_EQ(aggregate_button_x(300, 100), 188);
    EXPECT_EQ(aggregate_button_x(100, 100), 8);
    EXPECT_EQ(cap_notice_x(800, 301), 249);
    EXPECT_EQ(cap_notice_x(300, 500), 8);
    EXPECT_EQ(cost_overlay_x(50), 64);
    EXPECT_EQ(cost_overlay_x(40), 60);
    EXPECT_EQ(cost_overlay_x(std::nullopt), 72);
}

TEST(BatchPlot, RangeFollowingKeepsTwentyPositionsInsideTheAxis) {
    struct Case {
        double x0, x1, want0, want1;
    };
    for (const Case& c : {Case{497.5, 502.5, 490, 510}, Case{-30, 70, 0, 100}, Case{950, 1050, 899, 999}, Case{-500, 2000, 0, 999}}) {
        const auto r = follow_x_range(c.x0, c.x1, 1000);
        ASSERT_TRUE(r);
        EXPECT_DOUBLE_EQ(r->first, c.want0) << c.x0;
        EXPECT_DOUBLE_EQ(r->second, c.want1) << c.x0;
    }
    EXPECT_FALSE(follow_x_range(0, 1, 1));
    const auto one = x_limits(1);
    EXPECT_EQ(one.x_max, 0.0);
    EXPECT_EQ(one.min_x_range, 1.0);
    EXPECT_EQ(one.view_x1, 1.0);
    EXPECT_EQ(x_limits(1000).min_x_range, 20.0);
}

TEST(BatchPlot, StepAwareYFit) {
    const std::vector<double> x_flat = {0, 5}, y_flat = {7, 7};
    auto flat = fit_visible_y({{&x_flat, &y_flat}}, 0, 10);
    ASSERT_TRUE(flat);
    EXPECT_DOUBLE_EQ(flat->first, 6.0);
    EXPECT_DOUBLE_EQ(flat->second, 8.0);
    const std::vector<double> x_wide = {0, 1, 2}, y_wide = {-200, 800, 0};
    const auto wide = fit_visible_y({{&x_wide, &y_wide}}, 0, 2);
    EXPECT_DOUBLE_EQ(wide->first, -280.0);
    EXPECT_DOUBLE_EQ(wide->second, 880.0);
    // a step curve whose last point is left of the window counts with its held value; one beginning
    // right of the window does not count
    const std::vector<double> x_left = {0, 3}, y_left = {0, 40};
    const std::vector<double> x_right = {50, 60}, y_right = {1000, 2000};
    const auto held = fit_visible_y({{&x_left, &y_left}, {&x_right, &y_right}}, 10, 20);
    EXPECT_DOUBLE_EQ(held->first, 39.0);
    EXPECT_DOUBLE_EQ(held->second, 41.0);
    EXPECT_FALSE(fit_visible_y({}, 0, 10));
}

}  // namespace
}  // namespace orrery::batch
