#include "orrery/chart/engine/crosshair.h"

#include "chart_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orrery::chart::engine {
namespace {

using chart::testing::at;
using chart::testing::regular_times;
using chart::testing::times_of;

std::string text_at(const std::vector<NaiveTime>& times, double x) {
    return crosshair_time_text(times, x, median_bar_spacing(times));
}

TEST(EngineCrosshairTime, IntradayBarsShowStartEndAndWeekday) {
    const auto five = regular_times("2026-07-01 09:00:00", 10, 5);
    EXPECT_EQ(text_at(five, 3.0), "2026-07-01 09:15~09:20 三");
    EXPECT_EQ(text_at(five, 2.5), "2026-07-01 09:10~09:15 三");  // halves go to the even bar
    EXPECT_EQ(text_at(five, -7.0), "2026-07-01 09:00~09:05 三");  // clamped into the bars
    EXPECT_EQ(text_at(five, 70.0), "2026-07-01 09:45~09:50 三");
}

TEST(EngineCrosshairTime, DailyForms) {
    const auto days = times_of({"2026-06-30 00:00:00", "2026-07-01 00:00:00", "2026-07-02 00:00:00"});
    EXPECT_EQ(text_at(days, 1.0), "2026-07-01 三");
    // The last bar has no successor and is judged by its gap to the bar before it.
    EXPECT_EQ(text_at(days, 2.0), "2026-07-02 四");
    EXPECT_EQ(text_at(days, 9.0), "2026-07-02 四");  // clamped onto the last bar
    // A last bar at 00:00 that follows an intraday bar is not daily.
    const auto midnight = times_of({"2026-07-02 23:58:00", "2026-07-02 23:59:00", "2026-07-03 00:00:00"});
    EXPECT_EQ(text_at(midnight, 2.0), "2026-07-03 00:00~00:01 五");
    const auto one = times_of({"2026-07-04 00:00:00"});
    EXPECT_EQ(text_at(one, 0.0), "2026-07-04 六");
    // An intraday bar at 00:00 whose next bar starts 20 hours or more later.
    const auto night = times_of({"2026-07-02 23:59:00", "2026-07-03 00:00:00", "2026-07-03 21:00:00",
                                 "2026-07-03 21:01:00"});
    EXPECT_EQ(text_at(night, 1.0), "2026-07-03 五");
}

TEST(EngineCrosshairTime, WideSpacingWritesNoEndAndMissingGivesEmpty) {
    const auto weekly = regular_times("2026-07-01 09:00:00", 5, 7 * 24 * 60);
    EXPECT_EQ(text_at(weekly, 1.0), "2026-07-08 09:00 三");
    EXPECT_EQ(text_at({}, 0.0), "");
    std::vector<NaiveTime> holes = {NaiveTime::not_a_time(), at("2026-07-01 09:00:00")};
    EXPECT_EQ(text_at(holes, 0.0), "");
    EXPECT_EQ(median_bar_spacing(times_of({"2026-07-01 09:00:00"})), std::nullopt);
    EXPECT_EQ(median_bar_spacing(times_of({"2026-07-01 09:00:00", "2026-07-01 09:01:00", "2026-07-01 09:04:00"})),
              int64_t{2} * NaiveTime::kNanosPerMinute);  // median of 1 and 3 minutes
}

// Medians of the spacings, with and without one spacing held by more than half of them.
TEST(EngineCrosshairTime, MedianSpacingWithAndWithoutAMajority) {
    const struct {
        const char* name;
        std::vector<int64_t> minutes;   // bar times as minutes after 09:00; -1 is a missing time
        std::optional<int64_t> median;  // minutes
    } cases[] = {
        {"all equal", {0, 1, 2, 3, 4}, 1},
        {"majority, odd count", {0, 1, 6, 7, 37, 38}, 1},          // 1 5 1 30 1
        {"majority, even count", {0, 5, 6, 7, 8}, 1},              // 5 1 1 1
        {"exactly half, even count", {0, 1, 2, 5, 10}, 2},         // 1 1 3 5
        {"no majority", {0, 1, 3, 6, 10, 15}, 3},                  // 1 2 3 4 5
        {"majority around a missing time", {0, 1, 2, -1, 10, 11, 12}, 1},
        {"only missing neighbours", {0, -1, 5}, std::nullopt},
    };
    const NaiveTime t0 = at("2026-07-01 09:00:00");
    for (const auto& c : cases) {
        std::vector<NaiveTime> times;
        for (const int64_t m : c.minutes) times.push_back(m < 0 ? NaiveTime::not_a_time() : t0.add_minutes(m));
        std::optional<int64_t> want;
        if (c.median) want = *c.median * NaiveTime::kNanosPerMinute;
        EXPECT_EQ(median_bar_spacing(times), want) << c.name;
    }
}

TEST(EngineCrosshairLabels, PinningAndVisibility) {
    EXPECT_EQ(pin_label_center(50, 20, 0, 400), 50.0);
    EXPECT_EQ(pin_label_center(5, 20, 0, 400), 20.0);     // pushed inward at the left end
    EXPECT_EQ(pin_label_center(395, 20, 0, 400), 380.0);  // and at the right end
    EXPECT_EQ(pin_label_center(5, 30, 0, 50), 5.0);       // a strip narrower than the label
    EXPECT_TRUE(time_label_visible(true, false, {10, 20}, 9.5));
    EXPECT_FALSE(time_label_visible(true, false, {10, 20}, 9.4));
    EXPECT_TRUE(time_label_visible(true, false, {10, 20}, 20.5));
    EXPECT_FALSE(time_label_visible(false, false, {10, 20}, 15));
    EXPECT_FALSE(time_label_visible(true, true, {10, 20}, 15));
    EXPECT_TRUE(value_label_visible(false, {100, 200}, 200));
    EXPECT_FALSE(value_label_visible(false, {100, 200}, 200.001));  // no margin for values
    EXPECT_EQ(crosshair_value_text(3521.456, {3500, 3600}), "3521.5");
    EXPECT_EQ(crosshair_value_text(0.12345, {0, 1}), "0.12");
}

}  // namespace
}  // namespace orrery::chart::engine
