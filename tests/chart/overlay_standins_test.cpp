// Moving averages and MACD of the chart, against values computed with pandas (rolling mean;
// ewm(span, adjust=False)) on a close series with a missing bar.
#include "orrery/chart/overlay_standins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace orrery::chart {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

data::BarFrame closes(std::vector<double> c) {
    data::BarFrame f;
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
    const data::BarFrame f = add_moving_averages(closes(c));
    const auto& ma10 = f.numbers("ma10");
    EXPECT_TRUE(std::isnan(ma10[8]));    // window not full
    EXPECT_TRUE(std::isnan(ma10[14]));   // window holds the missing close
    EXPECT_DOUBLE_EQ(ma10[15], 10.5);    // 6..15
    EXPECT_TRUE(std::isnan(f.numbers("ma120")[124]));
    EXPECT_DOUBLE_EQ(f.numbers("ma120")[125], 65.5);  // 6..125
    EXPECT_TRUE(f.has_column("ma20") && f.has_column("ma60"));
}

TEST(ChartIndicators, DefaultsForEveryStrategy) {
    EXPECT_EQ(macd_subplot_params("any"), std::make_tuple(12, 26, 9));
    EXPECT_TRUE(strategy_overlay_lines("any", closes({1, 2, 3})).empty());
}

}  // namespace
}  // namespace orrery::chart
