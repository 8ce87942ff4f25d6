#include "orrery/chart/engine/bar_axis.h"

#include "chart_test_util.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace orrery::chart::engine {
namespace {

using chart::testing::at;
using chart::testing::times_of;

TEST(EngineRounding, PythonRoundTruncationAndBarSnap) {
    struct Case {
        double v;
        double even;
        double up;
        int64_t trunc;
    };
    const Case cases[] = {
        {0.5, 0.0, 1.0, 0},   {1.5, 2.0, 2.0, 1},   {2.5, 2.0, 3.0, 2},   {-2.5, -2.0, -2.0, -2},
        {-0.5, -0.0, 0.0, 0}, {3.2, 3.0, 3.0, 3},   {-3.7, -4.0, -4.0, -3}, {9.9999, 10.0, 10.0, 9},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round_half_even(c.v), c.even) << c.v;
        EXPECT_EQ(round_half_up(c.v), c.up) << c.v;
        EXPECT_EQ(trunc_to_int(c.v), c.trunc) << c.v;
    }
    EXPECT_EQ(trunc_to_int(std::nan("")), 0);
}

TEST(EngineBarAxis, LimitsAndClampKeepWidthLeftLimitWinning) {
    EXPECT_EQ(x_limits(100), (XRange{-0.5, 104.5}));
    struct Case {
        XRange in;
        XRange out;
    };
    const Case cases[] = {
        {{10, 50}, {10, 50}},          // inside
        {{80, 120}, {64.5, 104.5}},    // beyond the right limit
        {{-20, 20}, {-0.5, 39.5}},     // beyond the left limit
        {{-10, 200}, {-0.5, 209.5}},   // wider than the limits: the left limit wins
    };
    for (const auto& c : cases) EXPECT_EQ(clamp_to_limits(c.in, 100), c.out) << c.in.x0 << ".." << c.in.x1;
}

TEST(EngineBarAxis, ProgrammaticWindowIsWholeBarsAtLeastOneWide) {
    struct Case {
        double a, b;
        BarWindow w;
    };
    const Case cases[] = {
        {30.9, 10.2, {10, 30}},
        {-12.5, -3.0, {0, 1}},
        {0.0, 0.0, {0, 1}},
        {385.0, 505.0, {385, 505}},
        {-10.0, 10.0, {0, 10}},
        {264.8, 504.8, {264, 504}},
    };
    for (const auto& c : cases) EXPECT_EQ(x_window_bounds(c.a, c.b), c.w) << c.a << "," << c.b;
}

TEST(EngineBarAxis, VisibleFitBarsAndRestoreFitBars) {
    EXPECT_EQ(visible_fit_bars({900.3, 999.8}, 1000), (BarWindow{900, 999}));
    EXPECT_EQ(visible_fit_bars({-30, 980}, 1000), (BarWindow{0, 980}));
    // The last bar in view alone: right stays one past it.
    EXPECT_EQ(visible_fit_bars({999.2, 1003}, 1000), (BarWindow{999, 1000}));
    EXPECT_FALSE(visible_fit_bars({0, 10}, 0));
    EXPECT_EQ(restore_fit_bars(1080.0, 1190.5, 1200), (BarWindow{1080, 1190}));
    EXPECT_EQ(restore_fit_bars(0.0, 2.0, 0), (BarWindow{0, 1}));
}

TEST(EngineBarAxis, BarsInViewCoverEveryBarTouchingTheView) {
    struct Case {
        XRange view;
        std::optional<BarWindow> bars;
    };
    const Case cases[] = {
        {{-0.5, 104.5}, BarWindow{0, 99}},
        {{10.4, 20.6}, BarWindow{10, 21}},
        {{10.6, 20.4}, BarWindow{11, 20}},
        {{-50, -0.6}, std::nullopt},
        {{99.6, 120}, std::nullopt},
        {{99.5, 120}, BarWindow{99, 99}},
    };
    for (const auto& c : cases) EXPECT_EQ(bars_in_view(c.view, 100), c.bars) << c.view.x0;
}

TEST(EngineBarAxis, BarUnderXRoundsHalfToEvenAndStaysInTheFrame) {
    EXPECT_EQ(bar_at_x(2.5, 10), 2);
    EXPECT_EQ(bar_at_x(3.5, 10), 4);
    EXPECT_EQ(bar_at_x(-0.4, 10), 0);
    EXPECT_EQ(bar_at_x(-0.6, 10), std::nullopt);
    EXPECT_EQ(bar_at_x(9.5, 10), std::nullopt);  // rounds to 10: not a bar
    EXPECT_EQ(bar_at_x(9.4, 10), 9);
    EXPECT_EQ(snap_x_to_bar(2.5, 10), 3.0);
    EXPECT_EQ(snap_x_to_bar(-5.0, 10), 0.0);
    EXPECT_EQ(snap_x_to_bar(42.0, 10), 9.0);
}

TEST(EngineTimeSearch, AnchorNearestAndContainment) {
    const auto times = times_of({"2024-01-02 09:00:00", "2024-01-02 09:01:00", "2024-01-02 09:03:00",
                                 "2024-01-02 09:04:00"});
    struct Case {
        const char* t;
        std::size_t anchor;   // first bar not before t, clamped
        std::size_t nearest;  // ties to the earlier bar
        bool inside;
    };
    const Case cases[] = {
        {"2024-01-02 08:00:00", 0, 0, false},
        {"2024-01-02 09:00:00", 0, 0, true},
        {"2024-01-02 09:00:20", 1, 0, true},
        {"2024-01-02 09:02:00", 2, 1, true},  // halfway: the earlier bar
        {"2024-01-02 09:02:40", 2, 2, true},
        {"2024-01-02 09:04:00", 3, 3, true},
        {"2024-01-02 09:04:01", 3, 3, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(anchor_bar(times, at(c.t)), c.anchor) << c.t;
        EXPECT_EQ(nearest_bar(times, at(c.t)), c.nearest) << c.t;
        EXPECT_EQ(contains_time(times, at(c.t)), c.inside) << c.t;
    }
    EXPECT_FALSE(anchor_bar({}, at("2024-01-02 09:00:00")));
    EXPECT_FALSE(nearest_bar(times, NaiveTime::not_a_time()));
    EXPECT_FALSE(contains_time(times, NaiveTime::not_a_time()));
}

TEST(EngineTimeSearch, MissingTimesSortLast) {
    std::vector<NaiveTime> times = times_of({"2024-01-02 09:00:00", "2024-01-02 09:01:00"});
    times.push_back(NaiveTime::not_a_time());
    EXPECT_EQ(search_left(times, at("2024-01-02 09:05:00")), 2u);
    EXPECT_EQ(nearest_bar(times, at("2024-01-02 09:05:00")), 1u);  // the missing bar is never nearer
    EXPECT_FALSE(contains_time(times, at("2024-01-02 09:00:30")));  // last time missing
}

TEST(EngineTimeSearch, XIndexShiftKeepsTheSameTimesInView) {
    const auto old_times = chart::testing::regular_times("2024-01-02 09:00:00", 10, 1);
    auto appended = old_times;
    for (int i = 0; i < 3; ++i) appended.push_back(old_times.back().add_minutes(i + 1));
    std::vector<NaiveTime> prepended;
    for (int i = 5; i > 0; --i) prepended.push_back(old_times.front().add_minutes(-i));
    prepended.insert(prepended.end(), old_times.begin(), old_times.end());
    const std::vector<NaiveTime> later_start(old_times.begin() + 4, old_times.end());
    std::vector<NaiveTime> leading_missing = {NaiveTime::not_a_time(), NaiveTime::not_a_time()};
    leading_missing.insert(leading_missing.end(), old_times.begin() + 2, old_times.end());

    EXPECT_EQ(x_index_shift(old_times, old_times), 0);
    EXPECT_EQ(x_index_shift(old_times, appended), 0);
    EXPECT_EQ(x_index_shift(old_times, prepended), 5);
    // A live frame that dropped four bars on the left: the same times stay in view.
    EXPECT_EQ(x_index_shift(old_times, later_start), -4);
    // A new frame wholly after the old one: nothing in common, the positions are kept.
    const auto after = chart::testing::regular_times("2024-01-03 09:00:00", 10, 1);
    EXPECT_EQ(x_index_shift(old_times, after), 0);
    // A rolling live window: two bars left on the left, two new ones on the right.
    std::vector<NaiveTime> rolled(old_times.begin() + 2, old_times.end());
    rolled.push_back(old_times.back().add_minutes(1));
    rolled.push_back(old_times.back().add_minutes(2));
    EXPECT_EQ(x_index_shift(old_times, rolled), -2);
    // Old times that begin with missing values: the first valid one (position 2) is the anchor.
    EXPECT_EQ(x_index_shift(leading_missing, old_times), 0);
    EXPECT_EQ(x_index_shift(leading_missing, prepended), 5);
    EXPECT_EQ(x_index_shift({}, old_times), 0);
    EXPECT_EQ(x_index_shift(old_times, {}), 0);
    const std::vector<NaiveTime> all_missing(3, NaiveTime::not_a_time());
    EXPECT_EQ(x_index_shift(all_missing, old_times), 0);
}

}  // namespace
}  // namespace orrery::chart::engine
