#include "orrery/frame/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo_data/demo_data.h"
#include "frame/bar_frames.h"

namespace orrery::frame {
namespace {

using testkit::at;
using testkit::Bar;
using testkit::bars;
using testkit::kNaN;
using testkit::time_texts;

TEST(ResampleMinutes, FiveMinuteBarAggregatesEveryColumn) {
    const BarFrame in = bars("NI9999", {
                                           {"2026-01-05 09:00", 10, 12, 9, 11, 1, 100, 10},
                                           {"2026-01-05 09:01", 11, 15, 10, 14, 2, 101, 20},
                                           {"2026-01-05 09:02", 14, 14, 8, 9, 3, 102, 30},
                                           {"2026-01-05 09:03", 9, 10, 9, 10, 4, 103, 40},
                                           {"2026-01-05 09:04", 10, 11, 10, 10.5, 5, 104, 50},
                                       });
    const BarFrame out = resample_minutes(in, 5);
    ASSERT_EQ(out.rows(), 1u);
    EXPECT_EQ(time_texts(out), std::vector<std::string>{"2026-01-05 09:00:00"});
    EXPECT_EQ(out.numbers(col::kOpen)[0], 10);
    EXPECT_EQ(out.numbers(col::kHigh)[0], 15);
    EXPECT_EQ(out.numbers(col::kLow)[0], 8);
    EXPECT_EQ(out.numbers(col::kClose)[0], 10.5);
    EXPECT_EQ(out.numbers(col::kVolume)[0], 15);
    EXPECT_EQ(out.numbers(col::kPosition)[0], 104);
    EXPECT_EQ(out.numbers(col::kAmount)[0], 150);  // a sum, not the last value
    EXPECT_EQ(out.texts(col::kSymbol)[0], "NI9999");
    // datetime first, then the aggregation map's order; the input stays as it was.
    EXPECT_EQ(out.column_names(), (std::vector<std::string>{"datetime", "open", "high", "low", "close", "volume",
                                                            "position", "amount", "symbol"}));
    EXPECT_EQ(in.rows(), 5u);
}

struct GridCase {
    const char* name;
    int minutes;
    std::vector<const char*> inputs;
    std::vector<const char*> expected_bins;
};

class ResampleGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(ResampleGrid, BinsAreClosedAndLabelledOnTheLeftOfTheClockGrid) {
    const GridCase& c = GetParam();
    std::vector<Bar> rows;
    double price = 1.0;
    for (const char* t : c.inputs) rows.push_back(Bar{t, price, price, price, price});
    const BarFrame out = resample_minutes(bars("X", rows), c.minutes);
    std::vector<std::string> expected;
    for (const char* t : c.expected_bins) expected.push_back(at(t).to_string());
    EXPECT_EQ(time_texts(out), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResampleGrid,
    ::testing::Values(
        // 15-minute bars 09:00 and 09:15 form the 30-minute bar 09:00; 09:30 opens the next one.
        GridCase{"thirty_from_fifteen", 30,
                 {"2026-01-05 09:00", "2026-01-05 09:15", "2026-01-05 09:30"},
                 {"2026-01-05 09:00", "2026-01-05 09:30"}},
        // Hour bins follow the clock, not the session: a break 10:15-10:30, an afternoon from 13:30.
        GridCase{"hour_bins_follow_the_clock", 60,
                 {"2026-01-05 10:00", "2026-01-05 10:14", "2026-01-05 10:30", "2026-01-05 10:59",
                  "2026-01-05 11:00", "2026-01-05 11:29", "2026-01-05 13:30", "2026-01-05 13:59",
                  "2026-01-05 14:00"},
                 {"2026-01-05 10:00", "2026-01-05 11:00", "2026-01-05 13:00", "2026-01-05 14:00"}},
        // Hours without bars (night, midday, weekend) give no rows.
        GridCase{"gaps_give_no_rows", 15,
                 {"2026-01-02 14:59", "2026-01-05 09:00", "2026-01-05 09:14", "2026-01-05 21:00"},
                 {"2026-01-02 14:45", "2026-01-05 09:00", "2026-01-05 21:00"}},
        // A night session running past midnight keeps the quarter-hour grid.
        GridCase{"night_past_midnight", 15,
                 {"2026-01-05 23:50", "2026-01-05 23:59", "2026-01-06 00:00", "2026-01-06 00:14", "2026-01-06 00:15"},
                 {"2026-01-05 23:45", "2026-01-06 00:00", "2026-01-06 00:15"}},
        // A width that does not divide a day counts from midnight of the earliest bar's day only.
        GridCase{"grid_from_first_midnight", 7,
                 {"2026-01-05 00:06", "2026-01-05 00:07", "2026-01-05 23:58", "2026-01-06 00:02", "2026-01-06 00:05"},
                 {"2026-01-05 00:00", "2026-01-05 00:07", "2026-01-05 23:55", "2026-01-06 00:02"}},
        // A bar on a bin start opens that bin.
        GridCase{"bin_start_opens_bin", 5,
                 {"2026-01-05 09:04:59", "2026-01-05 09:05:00"},
                 {"2026-01-05 09:00", "2026-01-05 09:05"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResampleMinutes, MissingValuesAreSkippedAndIncompleteBinsDropped) {
    const BarFrame in = bars("X", {
                                      // bin 09:00: position all missing, amount all missing, open missing first
                                      {"2026-01-05 09:00", kNaN, 5, 4, 4.5, kNaN, kNaN, kNaN},
                                      {"2026-01-05 09:01", 4.2, 6, 3, kNaN, 2, kNaN, kNaN},
                                      // bin 09:05: no close anywhere -> no bar
                                      {"2026-01-05 09:05", 1, 1, 1, kNaN, 1, 1, 1},
                                  });
    const BarFrame out = resample_minutes(in, 5);
    ASSERT_EQ(out.rows(), 1u);
    EXPECT_EQ(out.numbers(col::kOpen)[0], 4.2);   // first value present
    EXPECT_EQ(out.numbers(col::kClose)[0], 4.5);  // last value present
    EXPECT_EQ(out.numbers(col::kHigh)[0], 6);
    EXPECT_EQ(out.numbers(col::kLow)[0], 3);
    EXPECT_EQ(out.numbers(col::kVolume)[0], 2);
    EXPECT_TRUE(std::isnan(out.numbers(col::kPosition)[0]));  // the bar stays with position missing
    EXPECT_EQ(out.numbers(col::kAmount)[0], 0.0);              // a sum over nothing is 0
}

TEST(ResampleMinutes, RowsAreTakenInTimeOrderWithTiesInIncomingOrder) {
    const BarFrame in = bars("X", {
                                      {"2026-01-05 09:03", 30, 30, 30, 30},
                                      {"2026-01-05 09:01", 10, 10, 10, 10},
                                      {"2026-01-05 09:03", 31, 31, 31, 31},
                                      {"2026-01-05 09:01", 11, 11, 11, 11},
                                  });
    const BarFrame out = resample_minutes(in, 5);
    ASSERT_EQ(out.rows(), 1u);
    EXPECT_EQ(out.numbers(col::kOpen)[0], 10);
    EXPECT_EQ(out.numbers(col::kClose)[0], 31);
    EXPECT_EQ(out.numbers(col::kVolume)[0], 4);
}

TEST(ResampleMinutes, RowsWithoutTimeAreLeftOutAndGridStartsAtEarliestBar) {
    BarFrame in = bars("X", {
                                {"2026-01-05 09:03", 30, 30, 30, 30},
                                {"2026-01-05 09:01", 10, 10, 10, 10},
                            });
    std::vector<NaiveTime> times = in.times();
    times[0] = NaiveTime::not_a_time();
    in.set_times(times);
    const BarFrame out = resample_minutes(in, 5);
    ASSERT_EQ(out.rows(), 1u);
    EXPECT_EQ(out.numbers(col::kClose)[0], 10);
}

TEST(ResampleMinutes, DisorderFoundLateIsBinnedLikeDisorderFoundEarly) {
    BarFrame in = bars("X", {
                                {"2026-01-05 09:00", 1, 1, 1, 1},
                                {"2026-01-05 09:01", 2, 2, 2, 2},
                                {"2026-01-05 09:06", 3, 3, 3, 3},
                                {"2026-01-05 09:09", 4, 4, 4, 4},
                                {"2026-01-05 09:02", 5, 5, 5, 5},
                            });
    std::vector<NaiveTime> times = in.times();
    times[3] = NaiveTime::not_a_time();
    in.set_times(times);
    const BarFrame out = resample_minutes(in, 5);
    EXPECT_EQ(time_texts(out), (std::vector<std::string>{"2026-01-05 09:00:00", "2026-01-05 09:05:00"}));
    EXPECT_EQ(out.numbers(col::kClose), (std::vector<double>{5, 3}));
    EXPECT_EQ(out.numbers(col::kVolume), (std::vector<double>{3, 1}));
}

TEST(ResampleMinutes, TextColumnsTakeLastPresentValueAndOtherColumnsAreDropped) {
    BarFrame in = bars("cu2609", {{"2026-01-05 09:00", 1, 1, 1, 1}, {"2026-01-05 09:01", 2, 2, 2, 2}});
    in.set_texts(col::kExchange, {"SHFE", ""});
    in.set_texts("main_contract", {"cu2609", "cu2610"});
    in.drop_column(col::kAmount);
    const BarFrame out = resample_minutes(in, 15);
    ASSERT_EQ(out.rows(), 1u);
    EXPECT_EQ(out.texts(col::kExchange)[0], "SHFE");
    EXPECT_FALSE(out.has_column("main_contract"));
    EXPECT_FALSE(out.has_column(col::kAmount));  // only taken when the frame has it
}

TEST(ResampleMinutes, EmptyFrameWithColumnsGivesEmptyFrame) {
    const BarFrame out = resample_minutes(bars("X", {}), 15);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(out.has_column(col::kClose));
}

TEST(ResampleMinutes, RefusesFramesItCannotBin) {
    BarFrame no_position = bars("X", {{"2026-01-05 09:00", 1, 1, 1, 1}});
    no_position.drop_column(col::kPosition);
    EXPECT_THROW(resample_minutes(no_position, 5), ColumnError);

    BarFrame text_times = bars("X", {{"2026-01-05 09:00", 1, 1, 1, 1}});
    text_times.set_texts(col::kDatetime, {"2026-01-05 09:00:00"});
    EXPECT_THROW(resample_minutes(text_times, 5), ColumnError);

    EXPECT_THROW(resample_minutes(BarFrame(), 5), ColumnError);
    EXPECT_THROW(resample_minutes(bars("X", {{"2026-01-05 09:00", 1, 1, 1, 1}}), 0), std::invalid_argument);
}

TEST(ResampleMinutes, MatchesDemoFifteenMinuteAggregates) {
    // The demo generator's own clock-grid aggregation is an independent reference.
    const demo::SeriesSpec* series = demo::find_series("NI9999");
    ASSERT_NE(series, nullptr);
    const auto days = demo::trading_days_ending(NaiveTime::from_fields(2026, 12, 11), 3);
    const BarFrame minutes = demo::generate_minute_bars(*series, days);
    const BarFrame ours = resample_minutes(minutes, 15);
    const BarFrame reference = demo::aggregate_15m(minutes);
    ASSERT_EQ(ours.rows(), reference.rows());
    EXPECT_EQ(ours, reference);
}

}  // namespace
}  // namespace orrery::frame
