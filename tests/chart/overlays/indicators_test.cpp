// Moving averages and MACD of the chart, against values computed with pandas (rolling mean;
// ewm(span, adjust=False)) on a close series with a missing bar; the frame-level rules around them
// (copies, column reuse, infinite closes, frames without a close).
#include "orrery/chart/overlays/indicators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <limits>
#include <vector>

namespace orrery::chart::overlays {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

frame::BarFrame closes(std::vector<double> c) {
    frame::BarFrame f;
    f.set_numbers("close", std::move(c));
    return f;
}

void expect_series(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (std::isnan(want[i])) EXPECT_TRUE(std::isnan(got[i])) << what << " " << i;
        else EXPECT_NEAR(got[i], want[i], 1e-9) << what << " " << i;
    }
}

const std::vector<double> kClose = {10, 11, 12, 11, 13, kNaN, 14, 15, 13, 12, 16, 17};

TEST(ChartIndicators, MacdMatchesPandasAcrossAMissingClose) {
    const MacdColumns m = calc_macd(closes(kClose), 3, 5, 2);
    expect_series(m.diff,
                  {0.0, 0.1666666667, 0.3611111111, 0.1990740741, 0.4452160494, 0.4452160494, 0.7157186949,
                   0.7514513521, 0.3047870125, -0.0615656028, 0.4932444593, 0.7626404034},
                  "diff");
    expect_series(m.dea,
                  {0.0, 0.1111111111, 0.2777777778, 0.225308642, 0.3719135802, 0.420781893, 0.6174064276,
                   0.7067697106, 0.4387812452, 0.1052166799, 0.3639018662, 0.6297275577},
                  "dea");
    expect_series(m.macd,
                  {0.0, 0.1111111111, 0.1666666667, -0.0524691358, 0.1466049383, 0.0488683128, 0.1966245346,
                   0.089363283, -0.2679884654, -0.3335645653, 0.2586851862, 0.2658256915},
                  "macd");
}

TEST(ChartIndicators, MovingAveragesNeedAFullWindowWithoutGaps) {
    std::vector<double> c(130);
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<double>(i);
    c[5] = kNaN;
    const frame::BarFrame f = add_moving_averages(closes(c));
    const auto& ma10 = f.numbers("ma10");
    EXPECT_TRUE(std::isnan(ma10[8]));    // window not full
    EXPECT_TRUE(std::isnan(ma10[14]));   // window holds the missing close
    EXPECT_DOUBLE_EQ(ma10[15], 10.5);    // 6..15
    EXPECT_TRUE(std::isnan(f.numbers("ma120")[124]));
    EXPECT_DOUBLE_EQ(f.numbers("ma120")[125], 65.5);  // 6..125
    EXPECT_TRUE(f.has_column("ma20") && f.has_column("ma60"));
}

// An infinite close counts as missing: only the windows holding it are NaN, and every later window
// has its plain mean (it must not poison the running sum for the rest of the series).
TEST(ChartIndicators, InfiniteCloseBlanksOnlyTheWindowsHoldingIt) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    for (const double bad : {kInf, -kInf}) {
        std::vector<double> c(40);
        for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<double>(i);
        c[5] = bad;
        const frame::BarFrame f = add_moving_averages(closes(c));
        const auto& ma10 = f.numbers("ma10");
        EXPECT_TRUE(std::isnan(ma10[9])) << bad;
        EXPECT_TRUE(std::isnan(ma10[14])) << bad;
        EXPECT_DOUBLE_EQ(ma10[15], 10.5) << bad;  // 6..15
        EXPECT_DOUBLE_EQ(ma10[39], 34.5) << bad;  // 30..39
    }
}

// A frame of `rows` bars with times, a number close, a text note and an attribute.
frame::BarFrame bars(std::size_t rows, double base, std::string symbol = "rb") {
    frame::BarFrame f;
    std::vector<support::NaiveTime> times;
    std::vector<double> close;
    std::vector<std::string> notes;
    for (std::size_t i = 0; i < rows; ++i) {
        times.push_back(support::NaiveTime::from_fields(2024, 1, 2, 9, 0).add_minutes(static_cast<int64_t>(i)));
        close.push_back(i == 3 ? kNaN : base + static_cast<double>(i % 7));
        notes.push_back("n" + std::to_string(i));
    }
    f.set_times(std::move(times));
    f.set_numbers("close", std::move(close));
    f.set_texts("note", std::move(notes));
    f.set_attribute("symbol", std::move(symbol));
    return f;
}

// Filling a frame that held an earlier plot gives exactly the fresh result, whether its columns
// could be overwritten in place or not.
TEST(ChartIndicators, AssignOverAnEarlierFrameEqualsAFreshOne) {
    const frame::BarFrame df = bars(150, 100.0);
    frame::BarFrame with_ma10 = df;
    with_ma10.set_numbers("ma10", std::vector<double>(150, 1.0));
    frame::BarFrame number_note = bars(150, 5.0);
    number_note.set_numbers("note", std::vector<double>(150, 1.0));
    const struct {
        const char* name;
        frame::BarFrame earlier;
    } cases[] = {
        {"nothing held", frame::BarFrame{}},
        {"same layout, other values", add_moving_averages(bars(150, 7.0))},
        {"same layout, other attribute", add_moving_averages(bars(150, 7.0, "cu"))},
        {"fewer rows", add_moving_averages(bars(40, 7.0))},
        {"more rows", add_moving_averages(bars(400, 7.0))},
        {"a column of another kind", add_moving_averages(number_note)},
        {"without its moving averages", bars(150, 7.0)},
        {"a moving average already in the source", add_moving_averages(with_ma10)},
    };
    const frame::BarFrame fresh = add_moving_averages(df);
    for (const auto& c : cases) {
        frame::BarFrame out = c.earlier;
        assign_with_moving_averages(out, df);
        EXPECT_TRUE(out == fresh) << c.name;
        EXPECT_EQ(out.column_names(), fresh.column_names()) << c.name;
        EXPECT_EQ(out.attributes(), fresh.attributes()) << c.name;
    }
}

TEST(ChartIndicators, EmptyFramesAndFramesWithoutClose) {
    const frame::BarFrame empty = add_moving_averages(closes({}));
    EXPECT_FALSE(empty.has_column("ma10"));  // nothing to average: the frame comes back as it was
    EXPECT_EQ(calc_macd(closes({})).rows(), 0u);
    frame::BarFrame no_close;
    no_close.set_numbers("open", {1, 2, 3});
    const MacdColumns m = calc_macd(no_close);
    ASSERT_EQ(m.rows(), 3u);
    EXPECT_TRUE(std::isnan(m.diff[0]) && std::isnan(m.dea[2]) && std::isnan(m.macd[1]));
    EXPECT_FALSE(add_moving_averages(no_close).has_column("ma10"));
    EXPECT_THROW(calc_macd(closes({1, 2}), 0, 26, 9), std::invalid_argument);
}

TEST(ChartIndicators, FifteenBarsFillOnlyTheTenBarAverage) {
    std::vector<double> c(15);
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = 100.0 + static_cast<double>(i);
    const frame::BarFrame f = add_moving_averages(closes(c));
    EXPECT_EQ(f.column_names(), (std::vector<std::string>{"close", "ma10", "ma20", "ma60", "ma120"}));
    EXPECT_TRUE(std::isnan(f.numbers("ma10")[8]));
    EXPECT_DOUBLE_EQ(f.numbers("ma10")[9], 104.5);
    for (const char* name : {"ma20", "ma60", "ma120"}) {
        for (const double v : f.numbers(name)) EXPECT_TRUE(std::isnan(v)) << name;
    }
    // Other periods move diff from the second bar on; a fraction cut by the caller changes nothing.
    const MacdColumns usual = calc_macd(closes(c));
    const MacdColumns slow = calc_macd(closes(c), 19, 39, 9);
    EXPECT_EQ(usual.diff[0], 0.0);
    EXPECT_NE(usual.diff[1], slow.diff[1]);
}

TEST(ChartIndicators, MacdIntoLongerBuffersMatchesAFreshOne) {
    MacdColumns m = calc_macd(closes(std::vector<double>(50, 3.0)));
    calc_macd_into(m, closes(kClose), 3, 5, 2);
    const MacdColumns fresh = calc_macd(closes(kClose), 3, 5, 2);
    expect_series(m.diff, fresh.diff, "diff");
    expect_series(m.dea, fresh.dea, "dea");
    expect_series(m.macd, fresh.macd, "macd");
}

}  // namespace
}  // namespace orrery::chart::overlays
