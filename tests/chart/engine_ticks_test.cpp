#include "orrery/chart/engine/ticks.h"

#include "chart_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orrery::chart::engine {
namespace {

using chart::testing::at;
using chart::testing::regular_times;

std::vector<std::string> labels_of(const std::vector<ValueTick>& ticks) {
    std::vector<std::string> out;
    for (const auto& t : ticks) out.push_back(t.label);
    return out;
}

TEST(EngineValueTicks, NiceStepsAndLabels) {
    struct Case {
        YRange range;
        double length_px;
        double step;
        int decimals;
    };
    const Case cases[] = {
        {{0, 100}, 400, 10.0, 0},
        {{0, 100}, 100, 50.0, 0},
        {{3500, 3560}, 300, 10.0, 0},
        {{0.5, 1.5}, 400, 0.1, 1},
        {{-0.02, 0.03}, 250, 0.01, 2},
        {{0, 1e6}, 200, 200000.0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(value_tick_step(c.range, c.length_px), c.step) << c.range.y0 << ".." << c.range.y1;
        EXPECT_EQ(value_tick_decimals(c.step), c.decimals);
    }
    EXPECT_EQ(labels_of(value_ticks({-0.02, 0.03}, 250)),
              (std::vector<std::string>{"-0.02", "-0.01", "0.00", "0.01", "0.02", "0.03"}));
    EXPECT_EQ(labels_of(value_ticks({3505, 3541}, 150)),
              (std::vector<std::string>{"3510", "3520", "3530", "3540"}));
    EXPECT_TRUE(value_ticks({1, 1}, 300).empty());
    EXPECT_TRUE(value_ticks({0, 1}, 0).empty());
}

TEST(EngineTimeLabels, ResolutionFollowsTheSeriesPeriod) {
    const NaiveTime t = at("2024-10-08 09:05:07");
    EXPECT_EQ(bar_time_label(t, 86400.0), "2024-10-08");
    EXPECT_EQ(bar_time_label(t, 60.0), "2024-10-08 09:05");
    EXPECT_EQ(bar_time_label(t, 5.0), "2024-10-08 09:05:07");
    EXPECT_EQ(bar_time_label(t.add_nanos(123456789), 0.5), "2024-10-08 09:05:07.123");
    EXPECT_EQ(bar_time_label(NaiveTime::not_a_time(), 60.0), "");

    EXPECT_DOUBLE_EQ(series_period_seconds(regular_times("2024-01-02 09:00:00", 50, 5)), 300.0);
    EXPECT_DOUBLE_EQ(series_period_seconds(regular_times("2024-01-02 09:00:00", 1, 5)), 1e-9);
    // Repeated times are left out of the median.
    const auto rep = chart::testing::times_of({"2024-01-02 09:00:00", "2024-01-02 09:00:00", "2024-01-02 09:01:00"});
    EXPECT_DOUBLE_EQ(series_period_seconds(rep), 60.0);
}

TEST(EngineTimeTicks, DailyBarsOverAYearTickAtMonthStarts) {
    // Weekdays of 2024: the months mode puts a tick on the first trading day of months.
    std::vector<NaiveTime> days;
    for (NaiveTime d = at("2024-01-02 00:00:00"); d < at("2025-01-01 00:00:00"); d = d.add_days(1)) {
        if (d.weekday() < 5) days.push_back(d);
    }
    const XRange view{-0.5, static_cast<double>(days.size()) - 0.5};
    const auto ticks = time_ticks(days, view, 1600);
    ASSERT_FALSE(ticks.empty());
    for (const auto& t : ticks) {
        const NaiveTime bt = days[static_cast<std::size_t>(t.bar)];
        EXPECT_LE(bt.day(), 3) << t.label;  // the first weekday of its month
        EXPECT_EQ(t.label, bt.date_string());
    }
    EXPECT_EQ(ticks.front().label, "2024-02-01");
}

TEST(EngineTimeTicks, MinuteBarsOverOneSessionTickOnHours) {
    // 09:00..14:59 in one-minute bars: six hours in view, the hourly mode.
    const auto times = regular_times("2024-10-08 09:00:00", 360, 1);
    const auto ticks = time_ticks(times, XRange{-0.5, 359.5}, 1600);
    std::vector<std::string> labels;
    for (const auto& t : ticks) labels.push_back(t.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"2024-10-08 09:00", "2024-10-08 10:00", "2024-10-08 11:00",
                                                "2024-10-08 12:00", "2024-10-08 13:00", "2024-10-08 14:00"}));
    EXPECT_EQ(ticks[1].bar, 60);
}

TEST(EngineTimeTicks, BoundaryBetweenBarsGoesToTheNextBarAndOnlyBarsInView) {
    // Bars every 7 minutes: a quarter-hour boundary lands on the first bar after it.
    const auto times = regular_times("2024-10-08 09:01:00", 20, 7);
    // Quarter hours 09:00, 09:15, 09:30, 09:45 fall on bars 0 (09:01), 2 (09:15), 5 (09:36), 7 (09:50).
    const auto ticks = time_ticks(times, XRange{-0.5, 19.5}, 1600);
    ASSERT_GE(ticks.size(), 4u);
    EXPECT_EQ(ticks[0].bar, 0);
    EXPECT_EQ(ticks[1].bar, 2);
    EXPECT_EQ(ticks[2].bar, 5);
    EXPECT_EQ(ticks[3].bar, 7);
    EXPECT_EQ(ticks[2].label, "2024-10-08 09:36");
    const auto part = time_ticks(times, XRange{5.2, 9.8}, 1600);
    for (const auto& t : part) {
        EXPECT_GE(t.bar, 6);
        EXPECT_LE(t.bar, 9);
    }
    EXPECT_TRUE(time_ticks({}, XRange{0, 10}, 800).empty());
    EXPECT_TRUE(time_ticks(times, XRange{3, 3}, 800).empty());  // one bar: no span
}

TEST(EngineTimeTicks, MidnightOnlyLabelsShowTheDate) {
    // Hourly bars around the clock for ten days: the days mode; every label at midnight.
    const auto times = regular_times("2024-03-01 00:00:00", 240, 60);
    const auto ticks = time_ticks(times, XRange{-0.5, 239.5}, 1600);
    ASSERT_FALSE(ticks.empty());
    for (const auto& t : ticks) EXPECT_EQ(t.label.size(), 10u) << t.label;
}

TEST(EngineLabelCulling, OverlapsAndStripEdges) {
    const LabelBox boxes[] = {{-5, 20}, {30, 60}, {55, 90}, {100, 130}, {190, 215}};
    // First and last stick out; then 55..90 reaches into nothing after it, 30..60 into 55..90.
    EXPECT_EQ(visible_label_indices(boxes, 200), (std::vector<std::size_t>{2, 3}));
    const LabelBox three[] = {{-5, 20}, {30, 60}, {190, 215}};
    EXPECT_EQ(visible_label_indices(three, 200), (std::vector<std::size_t>{0, 1, 2}));  // fewer than 4: kept
    EXPECT_TRUE(visible_label_indices({}, 200).empty());
}

}  // namespace
}  // namespace orrery::chart::engine
