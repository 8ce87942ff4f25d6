#include "orrery/chart/engine/chart_view.h"

#include <gtest/gtest.h>

#include <vector>

namespace orrery::chart::engine {
namespace {

double height_of(const std::vector<RowGeometry>& rows, std::string_view key) {
    for (const auto& r : rows) {
        if (r.key == key) return r.plot.height;
    }
    return -1.0;
}

TEST(EngineLayout, RowsShareTheHeightByStretch) {
    ChartView v = ChartView::kline();
    LayoutMetrics m;
    m.value_axis_width = 60;
    m.time_axis_height = 20;
    auto rows = layout_rows(v, PixelRect{0, 0, 1000, 1120}, m);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(height_of(rows, "price"), 700.0);
    EXPECT_EQ(height_of(rows, "volume"), 200.0);
    EXPECT_EQ(height_of(rows, "macd"), 200.0);
    EXPECT_EQ(rows[0].plot.width, 940.0);
    EXPECT_EQ(rows[0].value_strip.left, 940.0);
    EXPECT_FALSE(rows[0].time_strip);
    ASSERT_TRUE(rows[2].time_strip);
    EXPECT_EQ(rows[2].time_strip->top, 1100.0);
    EXPECT_EQ(rows[1].plot.top, rows[0].plot.bottom());  // no gaps

    // Volume collapsed: price and MACD share 7 : 2.
    v.row("volume")->visible = false;
    rows = layout_rows(v, PixelRect{0, 0, 1000, 920}, m);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(height_of(rows, "price"), 700.0);
    EXPECT_EQ(height_of(rows, "macd"), 200.0);
    // Both lower rows collapsed: the price row takes everything and carries the time axis.
    v.row("macd")->visible = false;
    rows = layout_rows(v, PixelRect{0, 0, 1000, 920}, m);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].plot.height, 900.0);
    EXPECT_TRUE(rows[0].time_strip);
    EXPECT_EQ(v.bottom_row_key(), "price");
    v.row("price")->visible = false;
    EXPECT_TRUE(layout_rows(v, PixelRect{0, 0, 1000, 920}, m).empty());
}

TEST(EngineLayout, ViewportMapsRangesOntoPixels) {
    ChartView v = ChartView::kline();
    v.x = {0, 100};
    v.row("price")->y = {10, 20};
    v.row("price")->overlay("equity")->y = {1000, 2000};
    const auto rows = layout_rows(v, PixelRect{0, 0, 260, 520}, LayoutMetrics{60, 20});
    const Viewport vp = row_viewport(v, rows[0]);
    EXPECT_DOUBLE_EQ(vp.x_to_px(50), 100.0);
    EXPECT_DOUBLE_EQ(vp.y_to_px(20), rows[0].plot.top);
    EXPECT_DOUBLE_EQ(vp.y_to_px(10), rows[0].plot.bottom());
    EXPECT_DOUBLE_EQ(vp.px_to_x(vp.x_to_px(37.25)), 37.25);
    EXPECT_DOUBLE_EQ(vp.px_to_y(vp.y_to_px(13.5)), 13.5);
    EXPECT_DOUBLE_EQ(vp.px_per_x(), 2.0);
    const Viewport eq = row_viewport(v, rows[0], "equity");
    EXPECT_DOUBLE_EQ(eq.y_to_px(2000), rows[0].plot.top);
}

TEST(EngineViewRanges, CaptureShiftRestore) {
    ChartView v = ChartView::kline();
    v.x = {900, 1000};
    v.row("price")->y = {1, 2};
    v.row("volume")->y = {0, 50};
    v.row("macd")->y = {-3, 3};
    ViewRanges r = capture_view_ranges(v);
    EXPECT_EQ(r.size(), 3u);
    r = shift_view_ranges(r, 5);
    EXPECT_EQ(r["price"].x, (XRange{905, 1005}));
    EXPECT_EQ(r["macd"].y, (YRange{-3, 3}));
    // A ranges map without "volume" leaves the volume row's y alone.
    r.erase("volume");
    v.row("volume")->y = {0, 99};
    v.row("price")->y = {7, 8};
    restore_view_ranges(v, r);
    EXPECT_EQ(v.x, (XRange{905, 1005}));
    EXPECT_EQ(v.row("price")->y, (YRange{1, 2}));
    EXPECT_EQ(v.row("volume")->y, (YRange{0, 99}));
}

}  // namespace
}  // namespace orrery::chart::engine
