#include "orrery/ui/main/chart_bars.h"
#include "orrery/ui/main/strategy_overlay_columns.h"
#include "orrery/support/error.h"
#include "orrery/ui/main/main_constants.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace orrery::ui::main {
namespace {

using frame::BarFrame;
using support::NaiveTime;

// `n` one-minute bars from 2024-01-01 09:00 with open = i, high = i + 0.5, low = i - 0.5,
// close = i + 0.25, volume 1, position i and an overlay column.
FramePtr minute_bars(std::size_t n, NaiveTime start = NaiveTime::from_fields(2024, 1, 1, 9, 0)) {
    BarFrame df;
    std::vector<NaiveTime> times(n);
    std::vector<double> open(n), high(n), low(n), close(n), volume(n, 1.0), position(n), overlay(n);
    for (std::size_t i = 0; i < n; ++i) {
        times[i] = start.add_minutes(static_cast<int64_t>(i));
        open[i] = static_cast<double>(i);
        high[i] = open[i] + 0.5;
        low[i] = open[i] - 0.5;
        close[i] = open[i] + 0.25;
        position[i] = open[i];
        overlay[i] = open[i] * 10.0;
    }
    df.set_times(std::move(times));
    df.set_numbers("open", std::move(open));
    df.set_numbers("high", std::move(high));
    df.set_numbers("low", std::move(low));
    df.set_numbers("close", std::move(close));
    df.set_numbers("volume", std::move(volume));
    df.set_numbers("position", std::move(position));
    df.set_numbers("__overlay_0", std::move(overlay));
    df.set_texts("exchange", std::vector<std::string>(n, "DCE"));
    return std::make_shared<const BarFrame>(std::move(df));
}

FramePtr bars_at(std::vector<NaiveTime> times) {
    BarFrame df;
    std::vector<double> close(times.size(), 1.0);
    df.set_times(std::move(times));
    df.set_numbers("close", std::move(close));
    return std::make_shared<const BarFrame>(std::move(df));
}

TEST(DownsampleBarsForChart, MergesByTheSmallestFactorThatFits) {
    struct Case {
        std::size_t rows;
        int64_t max_bars;
        int64_t factor;
        std::size_t merged_rows;
    };
    for (const Case& c : {Case{6000, 6000, 1, 6000}, Case{6001, 6000, 2, 3001}, Case{80000, 6000, 14, 5715},
                          Case{10, 0, 1, 10}, Case{10, -3, 1, 10}, Case{0, 6000, 1, 0}}) {
        const FramePtr df = minute_bars(c.rows);
        const auto [merged, factor] = downsample_bars_for_chart(df, c.max_bars);
        EXPECT_EQ(factor, c.factor) << c.rows << " / " << c.max_bars;
        EXPECT_EQ(merged->rows(), c.merged_rows) << c.rows << " / " << c.max_bars;
        if (factor == 1) {
            EXPECT_EQ(merged.get(), df.get()) << "unmerged frames come back as the same object";
        }
    }
    EXPECT_EQ(downsample_bars_for_chart(nullptr, 10).first, nullptr);
}

TEST(DownsampleBarsForChart, AggregatesEachColumnByItsRule) {
    FramePtr df = minute_bars(7);
    {
        BarFrame copy = *df;
        copy.mutable_numbers("__overlay_0")[5] = std::numeric_limits<double>::quiet_NaN();
        df = std::make_shared<const BarFrame>(std::move(copy));
    }
    const auto [merged, factor] = downsample_bars_for_chart(df, 3);
    ASSERT_EQ(factor, 3);
    ASSERT_EQ(merged->rows(), 3u);
    EXPECT_EQ(merged->times()[1], df->times()[3]);
    EXPECT_EQ(merged->numbers("open")[1], 3.0);
    EXPECT_EQ(merged->numbers("high")[1], 5.5);
    EXPECT_EQ(merged->numbers("low")[1], 2.5);
    EXPECT_EQ(merged->numbers("close")[1], 5.25);
    EXPECT_EQ(merged->numbers("volume")[1], 3.0);
    EXPECT_EQ(merged->numbers("position")[1], 5.0);
    EXPECT_EQ(merged->numbers("__overlay_0")[1], 40.0) << "the last present overlay value of the group";
    EXPECT_EQ(merged->numbers("volume")[2], 1.0) << "the last group holds the remaining bar";
    EXPECT_FALSE(merged->has_column("exchange"));
}

TEST(EquitySliceForDisplay, TakesTheValueAtTheLastSourceTimeAtOrBefore) {
    const NaiveTime t0 = NaiveTime::from_fields(2024, 1, 1, 9, 0);
    const std::vector<NaiveTime> src{t0, t0.add_minutes(10), t0.add_minutes(20)};
    const std::vector<double> values{1.0, 2.0, 3.0};
    const std::vector<NaiveTime> display{t0.add_minutes(-5), t0, t0.add_minutes(15), t0.add_minutes(20),
                                         t0.add_minutes(99)};
    const auto aligned = equity_slice_for_display(src, values, display);
    ASSERT_TRUE(aligned);
    EXPECT_EQ(*aligned, (std::vector<double>{1.0, 1.0, 2.0, 3.0, 3.0}));

    EXPECT_FALSE(equity_slice_for_display(src, {}, display));
    EXPECT_FALSE(equity_slice_for_display(src, std::vector<double>{1.0, 2.0}, display));
    EXPECT_FALSE(equity_slice_for_display(src, values, {}));
}

TEST(FilterDfByYears, KeepsTheLastYearsAndReturnsTheInputWhenNothingIsCut) {
    const NaiveTime last = NaiveTime::from_fields(2024, 6, 30, 15, 0);
    const NaiveTime cut = last.add_months(-12);
    const FramePtr df = bars_at({cut.add_seconds(-1), cut, last});
    const FramePtr one = filter_df_by_years(df, 1);
    ASSERT_EQ(one->rows(), 2u);
    EXPECT_EQ(one->times().front(), cut) << "a bar exactly at the cut stays";

    struct Case {
        int years;
        std::size_t rows;
    };
    for (const Case& c : {Case{0, 2}, Case{-4, 2}, Case{2, 3}, Case{25, 3}})
        EXPECT_EQ(filter_df_by_years(df, c.years)->rows(), c.rows) << c.years;
    EXPECT_EQ(filter_df_by_years(df, 2).get(), df.get()) << "nothing cut: the same object";
    const FramePtr empty = std::make_shared<const BarFrame>();
    EXPECT_EQ(filter_df_by_years(empty, 1).get(), empty.get());
}

TEST(FilterDfByYears, LeapDayAndUnsortedAndMissingTimes) {
    const NaiveTime leap = NaiveTime::from_fields(2024, 2, 29, 10, 0);
    const FramePtr leap_df = bars_at({NaiveTime::from_fields(2023, 2, 27), NaiveTime::from_fields(2023, 2, 28, 10, 0), leap});
    EXPECT_EQ(filter_df_by_years(leap_df, 1)->rows(), 2u) << "29 February a year back is 28 February";

    const NaiveTime newest = NaiveTime::from_fields(2024, 6, 1);
    const FramePtr unsorted = bars_at({newest, NaiveTime::from_fields(2020, 1, 1), NaiveTime::from_fields(2024, 1, 1)});
    const FramePtr kept = filter_df_by_years(unsorted, 1);
    ASSERT_EQ(kept->rows(), 2u);
    EXPECT_EQ(kept->times()[0], newest) << "kept rows keep their order";

    const FramePtr holes = bars_at({NaiveTime::not_a_time(), newest});
    const FramePtr cleaned = filter_df_by_years(holes, 1);
    ASSERT_EQ(cleaned->rows(), 1u);
    EXPECT_EQ(filter_df_by_years(bars_at({NaiveTime::not_a_time()}), 1)->rows(), 0u);
}

}  // namespace
}  // namespace orrery::ui::main

namespace orrery::ui::main {
namespace {

OverlayLine line_of(std::string name, std::vector<double> values) {
    OverlayLine line;
    line.name = std::move(name);
    line.values = std::move(values);
    line.color = "#ffcc00";
    return line;
}

TEST(StrategyOverlayColumns, LinesRideWithTheirBarsAsHiddenColumns) {
    BarFrame df;
    const std::size_t n = 13000;
    std::vector<NaiveTime> times(n);
    for (std::size_t i = 0; i < n; ++i) times[i] = NaiveTime::from_fields(2024, 1, 1, 9, 0).add_minutes(static_cast<int64_t>(i));
    df.set_times(std::move(times));
    for (const char* column : {"open", "high", "low", "close", "volume"}) df.set_numbers(column, std::vector<double>(n, 1.0));
    const FramePtr full = std::make_shared<const BarFrame>(std::move(df));
    std::vector<double> rising(n);
    for (std::size_t i = 0; i < n; ++i) rising[i] = static_cast<double>(i);
    // Three lines, the second one value short: columns 0 and 2, position 1 not reused.
    const auto lines = [&](std::string_view id, const BarFrame& bars) {
        EXPECT_EQ(id, "turtle_breakout");
        EXPECT_EQ(bars.rows(), n) << "computed on the whole frame";
        return std::vector<OverlayLine>{line_of("MA20", rising), line_of("short", std::vector<double>(n - 1, 2.0)),
                                        line_of("flat", std::vector<double>(n, 7.0))};
    };
    const auto [attached, columns] = attach_strategy_overlays(full, "turtle_breakout", lines);
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0].column, "__overlay_0");
    EXPECT_EQ(columns[1].column, "__overlay_2");
    EXPECT_FALSE(full->has_column("__overlay_0")) << "the caller's frame never gains a column";
    EXPECT_TRUE(attached->has_column("__overlay_2"));

    // A slice merged for a far zoom-out keeps each group's last value of every line.
    const FramePtr slice = std::make_shared<const BarFrame>(attached->slice(1000, n));
    const auto [merged, factor] = downsample_bars_for_chart(slice, MAIN_CHART_ZOOMOUT_MAX_BARS);
    ASSERT_EQ(factor, 2);
    const std::vector<OverlayLine> shown = strategy_overlays_for_display(merged.get(), columns);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].name, "MA20");
    EXPECT_EQ(shown[0].color, "#ffcc00");
    ASSERT_EQ(shown[0].values.size(), merged->rows());
    EXPECT_EQ(shown[0].values.front(), 1001.0);
    EXPECT_EQ(shown[0].values.back(), static_cast<double>(n - 1));
    EXPECT_EQ(shown[1].values.front(), 7.0);

    // No strategy, a failing or an empty overlay function: the frame itself and no lines.
    EXPECT_EQ(attach_strategy_overlays(full, "", lines).first, full);
    const auto failing = [](std::string_view, const BarFrame&) -> std::vector<OverlayLine> { throw Error("bad declaration"); };
    const auto [same, none] = attach_strategy_overlays(full, "turtle_breakout", failing);
    EXPECT_EQ(same, full);
    EXPECT_TRUE(none.empty());
    const auto empty = [](std::string_view, const BarFrame&) { return std::vector<OverlayLine>{}; };
    EXPECT_EQ(attach_strategy_overlays(full, "turtle_breakout", empty).first, full);
    // A slice without the columns, or no slice: no lines.
    EXPECT_TRUE(strategy_overlays_for_display(full.get(), columns).empty());
    EXPECT_TRUE(strategy_overlays_for_display(nullptr, columns).empty());
}

}  // namespace
}  // namespace orrery::ui::main
