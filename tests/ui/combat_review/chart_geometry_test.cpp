#include "orrery/ui/combat_review/chart_geometry.h"

#include <gtest/gtest.h>

#include <memory>

#include "orrery/ui/combat_review/compare_chart_model.h"
#include "orrery/ui/combat_review/overlay_chart_model.h"
#include "orrery/ui/combat_review/sparkline.h"

namespace orrery::ui::combat_review {
namespace {

using support::NaiveTime;

TEST(ChartGeometryTest, ThinningKeepsEveryStepThValue) {
    const struct {
        std::size_t n, budget, points, last;
    } cases[] = {
        {219, 110, 219, 218}, {220, 110, 110, 218}, {222, 110, 111, 220}, {330, 110, 110, 327},
        {1799, 900, 1799, 1798}, {1800, 900, 900, 1798}, {2700, 900, 900, 2697},
        {799, 400, 799, 798}, {800, 400, 400, 798}, {1199, 400, 600, 1198}, {1200, 400, 400, 1197},
    };
    for (const auto& c : cases) {
        const std::vector<std::size_t> p = thinned_positions(c.n, c.budget);
        EXPECT_EQ(p.size(), c.points) << c.n;
        EXPECT_EQ(p.back(), c.last) << c.n;
    }
}

TEST(ChartGeometryTest, DateLabelsAndGridValues) {
    EXPECT_EQ(date_label_positions(39), (std::vector<std::size_t>{0, 38}));
    EXPECT_EQ(date_label_positions(40), (std::vector<std::size_t>{0, 20, 39}));  // 19.5 goes to 20
    EXPECT_EQ(date_label_positions(200), (std::vector<std::size_t>{0, 40, 80, 119, 159, 199}));
    EXPECT_EQ(date_label_positions(1000).size(), 6u);
    RangeBuilder zero(true);
    EXPECT_EQ(grid_values(zero.range()), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
    RangeBuilder wide(true);
    wide.add(std::vector<double>{-1000, 3000, 20});
    EXPECT_EQ(grid_values(wide.range()), (std::vector<double>{-1000, 0, 1000, 2000, 3000}));
}

TEST(SparklineTest, PointsZeroLineAndThinning) {
    EXPECT_TRUE(sparkline_points(std::vector<double>{}).empty());
    EXPECT_TRUE(sparkline_points(std::vector<double>{5}).empty());
    EXPECT_FALSE(sparkline_zero_row(std::vector<double>{5}));
    const auto flat = sparkline_points(std::vector<double>{0, 0});
    EXPECT_EQ(flat, (std::vector<QPointF>{{1, 24}, {109, 24}}));
    EXPECT_EQ(sparkline_zero_row(std::vector<double>{0, 0}), 24);
    EXPECT_EQ(sparkline_points(std::vector<double>{5, 10}), (std::vector<QPointF>{{1, 24}, {109, 2}}));
    EXPECT_FALSE(sparkline_zero_row(std::vector<double>{5, 10}));
    EXPECT_EQ(sparkline_points(std::vector<double>{-3, 1}), (std::vector<QPointF>{{1, 24}, {109, 2}}));
    EXPECT_EQ(sparkline_zero_row(std::vector<double>{-3, 1}), 7);  // 7.5 truncated
    EXPECT_EQ(sparkline_zero_row(std::vector<double>{-5, 0}), 2);   // along the curve's top row
    std::vector<double> long_series(222, 1.0);
    long_series.back() = -0.1;
    EXPECT_EQ(sparkline_points(long_series).size(), 111u);
    // The colour comes from the last value of the whole series, drawn or not.
    const QImage loss = make_sparkline(long_series).toImage();
    EXPECT_EQ(loss.size(), QSize(110, 26));
    bool green = false;
    for (int x = 0; x < 110; ++x) {
        for (int y = 0; y < 26; ++y) green = green || loss.pixelColor(x, y).green() > 120;
    }
    EXPECT_TRUE(green);
    const QImage empty = make_sparkline(std::vector<double>{1}).toImage();
    EXPECT_EQ(empty.pixelColor(50, 13).alpha(), 0);
}

std::shared_ptr<combat::EquityCurve> curve(const std::vector<double>& values, int first_day = 1, int step_minutes = 60) {
    auto c = std::make_shared<combat::EquityCurve>();
    for (std::size_t i = 0; i < values.size(); ++i) {
        c->times.push_back(NaiveTime::from_fields(2025, 3, first_day, 9).add_minutes(static_cast<int64_t>(i) * step_minutes));
        c->equity.push_back(values[i]);
    }
    return c;
}

std::vector<std::string> labels(const CompareLayout& layout) {
    std::vector<std::string> out;
    for (const auto& line : layout.grid) out.push_back(line.label.toStdString());
    return out;
}

TEST(CompareChartModelTest, RangeLabelsAndZeroLine) {
    CompareChartModel model;
    EXPECT_TRUE(model.layout(600, 300).placeholder);
    model.set_data(curve({7}), curve(std::vector<double>(300, 1.0)));
    EXPECT_TRUE(model.layout(600, 300).placeholder);  // one real value: waiting text only

    model.set_data(curve({-1000, 3000, 500}), curve({200, 100}));
    CompareLayout layout = model.layout(600, 300);
    EXPECT_EQ(labels(layout), (std::vector<std::string>{"-1,000", "0", "1,000", "2,000", "3,000"}));
    EXPECT_EQ(layout.zero_y, layout.grid[1].y);
    EXPECT_EQ(layout.real_points.front(), QPointF(66, 10 + 264));

    model.set_data(curve({100, 5000}), nullptr);
    layout = model.layout(600, 300);
    EXPECT_EQ(layout.grid.front().label, "0");
    EXPECT_EQ(layout.zero_y, 300 - 26);
    EXPECT_TRUE(layout.theory_points.empty());

    model.set_data(curve({0, 0}), curve({0, 0}));
    EXPECT_EQ(labels(model.layout(600, 300)), (std::vector<std::string>{"0", "0", "0", "1", "1"}));
    model.set_data(curve({-1234.5, 0}), nullptr);
    EXPECT_EQ(labels(model.layout(600, 300)).front(), "-1,234");
    model.set_data(curve({-0.4, 0}), nullptr);
    EXPECT_EQ(labels(model.layout(600, 300)).front(), "-0");
}

TEST(CompareChartModelTest, TheoryIsPlacedOnTheRealBarsByTime) {
    CompareChartModel model;
    // Real bars every hour from 09:00; theory on every other real bar from the third, plus one
    // time that is no real bar.
    auto real = curve({0, 1, 2, 3, 4, 5, 6});
    auto theory = std::make_shared<combat::EquityCurve>();
    for (const int i : {2, 4, 6}) {
        theory->times.push_back(real->times[static_cast<std::size_t>(i)]);
        theory->equity.push_back(10.0 * i);
    }
    theory->times.insert(theory->times.begin() + 1, real->times[2].add_minutes(30));
    theory->equity.insert(theory->equity.begin() + 1, 99.0);
    model.set_data(real, theory);
    const CompareLayout layout = model.layout(612, 236);  // plot 534 x 200
    ASSERT_EQ(layout.theory_points.size(), 3u);           // the point without a bar is left out
    EXPECT_DOUBLE_EQ(layout.theory_points[0].x(), 66 + 2.0 / 6 * 534);
    EXPECT_DOUBLE_EQ(layout.theory_points[2].x(), 66 + 534.0);
    EXPECT_DOUBLE_EQ(layout.range.hi, 99.0);  // its value still widens the range
    EXPECT_EQ(layout.dates.front().text, "03-01");
    EXPECT_EQ(layout.dates.size(), 2u);
    // Thinning: 1,800 real values draw 900 points; a theoretical curve with no common time draws none.
    auto between = curve({1, 2});
    for (NaiveTime& t : between->times) t = t.add_minutes(30);
    model.set_data(curve(std::vector<double>(1800, 1.0)), between);
    const CompareLayout thin = model.layout(1000, 400);
    EXPECT_EQ(thin.real_points.size(), 900u);
    EXPECT_TRUE(thin.theory_points.empty());
}

TEST(OverlayChartModelTest, PercentCurvesOnOneRange) {
    OverlayChartModel model;
    EXPECT_TRUE(model.layout(500, 200).placeholder);
    model.set_series({{"a", curve({0, 0, 0}), 1000.0, QColor("#7fd7ff")}});
    OverlayLayout layout = model.layout(500, 200);
    std::vector<std::string> texts;
    for (const auto& line : layout.grid) texts.push_back(line.label.toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"0.0%", "0.2%", "0.5%", "0.8%", "1.0%"}));
    EXPECT_EQ(layout.zero_y, layout.grid.front().y);

    model.set_series({{"a", curve({100, 300}), 10000.0, QColor("#7fd7ff")}, {"b", curve({-50}), 1000.0, QColor("#e8a33d")}});
    layout = model.layout(500, 200);
    EXPECT_DOUBLE_EQ(layout.range.lo, -5.0);  // a series too short to draw still sets the range
    EXPECT_DOUBLE_EQ(layout.range.hi, 3.0);
    ASSERT_EQ(layout.curves.size(), 1u);
    EXPECT_EQ(layout.curves[0].points.front(), QPointF(56, 8 + (1 - (1.0 + 5) / 8) * 184));
    EXPECT_EQ(layout.curves[0].points.back().x(), 500 - 12);

    // Curves handed over again keep their extremes; a curve no longer among the series no longer counts.
    const auto high = curve({0, 900});
    const auto low = curve({-300, 0});
    model.set_series({{"h", high, 100.0, QColor()}});
    model.set_series({{"h", high, 100.0, QColor()}, {"l", low, 100.0, QColor()}});
    EXPECT_DOUBLE_EQ(model.layout(500, 200).range.lo, -300.0);
    EXPECT_DOUBLE_EQ(model.layout(500, 200).range.hi, 900.0);
    model.set_series({{"l", low, 100.0, QColor()}});
    EXPECT_DOUBLE_EQ(model.layout(500, 200).range.hi, 0.0);

    model.set_series({{"a", curve(std::vector<double>(800, -1.0)), 100.0, QColor()}});
    layout = model.layout(500, 200);
    EXPECT_EQ(layout.curves[0].points.size(), 400u);
    EXPECT_EQ(layout.zero_y, layout.grid.back().y);  // all below zero: the zero line on top
}

}  // namespace
}  // namespace orrery::ui::combat_review
