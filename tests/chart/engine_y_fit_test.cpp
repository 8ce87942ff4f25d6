#include "orrery/chart/engine/y_fit.h"

#include "orrery/frame/bar_frame.h"

#include "chart_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace orrery::chart::engine {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

void expect_y(std::optional<YRange> got, double y0, double y1, const char* what) {
    ASSERT_TRUE(got.has_value()) << what;
    EXPECT_NEAR(got->y0, y0, 1e-9) << what;
    EXPECT_NEAR(got->y1, y1, 1e-9) << what;
}

TEST(EngineFiniteMinMax, RangeRules) {
    const std::vector<double> a = {5, 1, 9, kNaN, 3, 7, 2, 8, 4, 6, 100};
    struct Case {
        double left, right;
        std::optional<double> min, max;
    };
    const Case cases[] = {
        {-5.0, -1.0, std::nullopt, std::nullopt},  // wholly left of the first bar
        {-5.0, -0.5, 5.0, 5.0},                    // -0.5 truncates to 0: bar 0
        {-3.0, 2.0, 1.0, 9.0},                     // left negative
        {8.0, 50.0, 4.0, 100.0},                   // right beyond the last bar
        {3.7, 9.2, 2.0, 8.0},                      // fractional: bars 3..9 (bar 3 is NaN)
        {3.0, 3.0, std::nullopt, std::nullopt},    // only a NaN
    };
    for (const auto& c : cases) {
        const auto mm = finite_min_max({a}, c.left, c.right);
        EXPECT_EQ(mm.has_value(), c.min.has_value()) << c.left << ".." << c.right;
        if (mm && c.min) {
            EXPECT_EQ(mm->min, *c.min);
            EXPECT_EQ(mm->max, *c.max);
        }
    }
    const std::vector<double> b = {-1, std::numeric_limits<double>::infinity()};
    const auto both = finite_min_max({a, b, {}}, 0, 1);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->min, -1.0);  // infinities are skipped like NaN
    EXPECT_EQ(both->max, 5.0);
}

TEST(EngineLiftTop, HeadroomRaisesTheTop) {
    EXPECT_DOUBLE_EQ(lift_top(100, 110, 0.2), 112.5);
    EXPECT_EQ(lift_top(100, 110, 0.0), 110.0);
    EXPECT_EQ(lift_top(100, 110, -0.1), 110.0);
    EXPECT_EQ(lift_top(100, 100, 0.3), 100.0);
    EXPECT_DOUBLE_EQ(axis_info_headroom_frac("MA10 1.00", 14.0, 300.0), 0.06);
    EXPECT_DOUBLE_EQ(axis_info_headroom_frac("MA10 1.00", 14.0, 30.0), 0.45);  // capped
    EXPECT_EQ(axis_info_headroom_frac("  \u3000 ", 14.0, 300.0), 0.0);         // blank text
    EXPECT_EQ(axis_info_headroom_frac("VOL 1.00", 14.0, 0.0), 0.0);            // row not laid out
}

TEST(EngineRowRules, PaddingAndMinimumSpans) {
    RangeCache c;
    c.high = {500};
    c.low = {500};
    c.volume = {0, 0, 0};
    c.position = {900, 900};
    c.equity = {0, 0};
    expect_y(price_y_window(c, 0, 0, 0.0), 499.6, 500.4, "price flat at 500");
    expect_y(volume_y_window(c, 0, 2, 0.0), 0.0, 1.0, "zero volume");
    expect_y(position_y_window(c, 0, 1), 898.2, 901.8, "open interest flat at 900");
    expect_y(equity_y_window(c, 0, 1), -1.0, 1.0, "equity flat at 0");

    c.high = {110, 120};
    c.low = {100, 105};
    c.volume = {1000, 3000};
    c.position = {900, 1000};
    c.equity = {10000, 12000};
    expect_y(price_y_window(c, 0, 1, 0.0), 98.0, 122.0, "price span 20");
    expect_y(price_y_window(c, 0, 1, 0.2), 98.0, 128.0, "price with headroom");
    expect_y(volume_y_window(c, 0, 1, 0.0), 0.0, 3180.0, "volume");
    expect_y(position_y_window(c, 0, 1), 840.0, 1060.0, "open interest span 100");
    expect_y(equity_y_window(c, 0, 1), 9500.0, 12500.0, "equity span 2000");

    RangeCache empty;
    EXPECT_FALSE(price_y_window(empty, 0, 10, 0.0));
    EXPECT_FALSE(volume_y_window(empty, 0, 10, 0.0));
}

TEST(EngineRowRules, GenericFitUsesDataSourceRange) {
    const std::vector<double> zero(5, 0.0);
    const std::vector<double> hist = {-2, 4, kNaN, 1, -1};
    const std::span<const double> cols[] = {zero, hist};
    const HiLo h = data_hilo(cols, 0, 4);
    EXPECT_EQ(h.hi, 4.0);
    EXPECT_EQ(h.lo, -2.0);
    EXPECT_EQ(h.count, 5);
    expect_y(generic_y_window(h, 0.0), -2.48, 4.48, "macd");
    // A range beyond the data counts no rows.
    const HiLo none = data_hilo(cols, 10, 20);
    EXPECT_EQ(none.count, 0);
    EXPECT_FALSE(generic_y_window(none, 0.0));
    // The data-source range rule: from int(x0 + 0.5) to int(x1).
    EXPECT_EQ(data_hilo(cols, 0.6, 3.9).count, 3);  // rows 1..3
}

TEST(EngineVerticalZoom, CtrlWheelNarrowsTheRowAboutItsMiddle) {
    const double in = vertical_zoom_scale_after(1.0, 120.0);
    EXPECT_NEAR(in, 1.0 / std::pow(1.02, -15.0), 1e-12);  // a notch away from the user zooms in
    EXPECT_NEAR(vertical_zoom_scale_after(in, -120.0), 1.0, 1e-12);
    const HiLo h{110.0, 100.0, 5};
    expect_y(vertical_zoom_y_window(h, 1.0), 100.0, 110.0, "scale 1");
    expect_y(vertical_zoom_y_window(h, 2.0), 102.5, 107.5, "scale 2");
    expect_y(vertical_zoom_y_window(HiLo{5.0, 5.0, 1}, 1.0), 5.0 - 1e-7, 5.0 + 1e-7, "flat");
    EXPECT_FALSE(vertical_zoom_y_window(HiLo{0, 0, 0}, 1.0));
}

class AxisWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        view = ChartView::kline();
        view.bar_count = 4;
        view.x = XRange{-0.5, 8.5};
        cache.high = {11, 12, 13, 14};
        cache.low = {9, 10, 11, 12};
        cache.volume = {10, 20, 30, 40};
        macd_zero.assign(4, 0.0);
        macd_hist = {1, -1, 2, -2};
        in.row_columns["macd"] = {macd_zero, macd_hist};
        in.row_columns["price"] = {cache.high, cache.low};
    }
    // The fit inputs with the range cache viewed as it holds now.
    const FitInputs& fit() {
        columns = cache;
        in.cache = &columns;
        return in;
    }
    ChartView view;
    RangeCache cache;
    RangeColumns columns;
    std::vector<double> macd_zero;
    std::vector<double> macd_hist;
    FitInputs in;
};

TEST_F(AxisWindowTest, PinsXUnlessKeepX) {
    EXPECT_TRUE(set_axis_window(view, "price", 1, 2, false, fit()));
    EXPECT_EQ(view.x, (XRange{1, 2}));
    EXPECT_NEAR(view.row("price")->y.y0, 10.0 - 0.3, 1e-9);
    view.x = XRange{0.3, 2.7};
    EXPECT_TRUE(set_axis_window(view, "price", 0, 2, true, fit()));
    EXPECT_EQ(view.x, (XRange{0.3, 2.7}));  // keep_x never touches x
}

TEST_F(AxisWindowTest, EmptyEquityLeavesItsAxisAndPriceStillSucceeds) {
    const YRange before = view.row("price")->overlay("equity")->y;
    EXPECT_TRUE(set_axis_window(view, "price", 0, 3, false, fit()));
    EXPECT_EQ(view.row("price")->overlay("equity")->y, before);
    cache.equity = {100, 100, 100, 100};
    EXPECT_TRUE(set_axis_window(view, "price", 0, 3, false, fit()));
    EXPECT_EQ(view.row("price")->overlay("equity")->y, (YRange{99.0, 101.0}));
}

TEST_F(AxisWindowTest, VolumeStartsAtZeroAndOpenInterestOnlyWithItsColumn) {
    const YRange pos_before = view.row("volume")->overlay("position")->y;
    in.headroom["volume"] = 0.2;
    EXPECT_TRUE(set_axis_window(view, "volume", 0, 3, false, fit()));
    EXPECT_EQ(view.row("volume")->y.y0, 0.0);
    EXPECT_NEAR(view.row("volume")->y.y1, (40.0 + 2.4) / 0.8, 1e-9);
    EXPECT_EQ(view.row("volume")->overlay("position")->y, pos_before);  // no "position" column
    cache.position = {900, 900, 900, 900};
    set_axis_window(view, "volume", 0, 3, false, fit());
    EXPECT_EQ(view.row("volume")->overlay("position")->y, (YRange{898.2, 901.8}));
}

TEST_F(AxisWindowTest, MacdUsesGenericFitAndPriceFallsBackWhenItsRuleFindsNothing) {
    EXPECT_TRUE(set_axis_window(view, "macd", 0, 3, false, fit()));
    EXPECT_NEAR(view.row("macd")->y.y0, -2.32, 1e-9);
    EXPECT_NEAR(view.row("macd")->y.y1, 2.32, 1e-9);
    // Highs and lows all missing in range: the price row's own data columns decide.
    cache.high = {kNaN, kNaN, kNaN, kNaN};
    cache.low = {kNaN, kNaN, kNaN, kNaN};
    std::vector<double> closes = {1, 2, 3, 4};
    in.row_columns["price"] = {closes};
    EXPECT_TRUE(set_axis_window(view, "price", 0, 3, false, fit()));
    EXPECT_NEAR(view.row("price")->y.y1, 4.0 + 0.24, 1e-9);
}

TEST_F(AxisWindowTest, NothingFoundStillPinsXButKeepsY) {
    const YRange y_before = view.row("macd")->y;
    EXPECT_FALSE(set_axis_window(view, "macd", 10, 20, false, fit()));
    EXPECT_EQ(view.x, (XRange{10, 20}));
    EXPECT_EQ(view.row("macd")->y, y_before);
    view.x = XRange{1.5, 2.5};
    EXPECT_FALSE(set_axis_window(view, "macd", 10, 20, true, fit()));
    EXPECT_EQ(view.x, (XRange{1.5, 2.5}));  // with keep_x a failed fit changes nothing
    EXPECT_FALSE(set_axis_window(view, "nope", 0, 3, false, fit()));
}

TEST_F(AxisWindowTest, AllRowsInOrder) {
    set_all_axis_windows(view, 0, 3, false, fit());
    EXPECT_EQ(view.x, (XRange{0, 3}));
    EXPECT_LT(view.row("price")->y.y0, 9.0);
    EXPECT_EQ(view.row("volume")->y.y0, 0.0);
    EXPECT_LT(view.row("macd")->y.y0, -2.0);
}

TEST(EngineRangeCache, BuiltFromTheFrameColumns) {
    frame::BarFrame f;
    f.set_times(chart::testing::regular_times("2024-01-02 09:00:00", 3, 1));
    f.set_numbers("high", {3, 4, 5});
    f.set_numbers("low", {1, 2, 3});
    f.set_texts("volume", {"10", "x", "30"});
    const RangeCache c = build_range_cache(f);
    EXPECT_EQ(c.high, (std::vector<double>{3, 4, 5}));
    ASSERT_EQ(c.volume.size(), 3u);
    EXPECT_EQ(c.volume[0], 10.0);
    EXPECT_TRUE(std::isnan(c.volume[1]));  // a value that does not convert
    EXPECT_TRUE(c.position.empty());      // no such column
    EXPECT_TRUE(c.equity.empty());
}

TEST(EngineRangeCache, ViewsNumberColumnsWhereTheyLieAndParsesTextOnes) {
    frame::BarFrame f;
    f.set_times(chart::testing::regular_times("2024-01-02 09:00:00", 3, 1));
    f.set_numbers("high", {3, 4, 5});
    f.set_numbers("low", {1, 2, 3});
    f.set_texts("volume", {"10", "x", "30"});
    RangeColumns view;
    RangeCache parsed;
    parsed.high = {9, 9};  // left over from an earlier frame
    refer_range_columns(view, parsed, f);
    EXPECT_EQ(view.high.data(), f.numbers("high").data());  // not copied
    EXPECT_EQ(view.low.data(), f.numbers("low").data());
    EXPECT_EQ(view.volume.data(), parsed.volume.data());
    const RangeCache built = build_range_cache(f);
    const auto same = [](std::span<const double> a, const std::vector<double>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); });
    };
    EXPECT_TRUE(same(view.high, built.high));
    EXPECT_TRUE(same(view.low, built.low));
    EXPECT_TRUE(same(view.volume, built.volume));
    EXPECT_TRUE(view.position.empty());
    EXPECT_TRUE(parsed.high.empty());  // a number column leaves no parsed copy behind
}

}  // namespace
}  // namespace orrery::chart::engine
