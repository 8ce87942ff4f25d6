#include "orrery/chart/render/series_painter.h"

#include "orrery/chart/render/palette.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <limits>
#include <vector>

namespace orrery::chart {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const QColor kBackground("#050505");
const QColor kUp("#ff3b30");
const QColor kDown("#00eaff");

QImage blank(int w, int h, const QColor& fill = kBackground) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(fill);
    return img;
}

QColor at(const QImage& img, int x, int y) { return QColor(img.pixel(x, y)); }

engine::Viewport viewport(double px_w, double px_h, engine::XRange x, engine::YRange y, double left = 0,
                          double top = 0) {
    return engine::Viewport{engine::PixelRect{left, top, px_w, px_h}, x, y};
}

// Ten bars, 20 pixels each: bar i is centred on pixel column 20 i + 10; y 0..100 maps onto rows
// 100..0, so a value v sits on row 100 - v.
class TenBars : public ::testing::Test {
protected:
    engine::Viewport vp = viewport(200, 100, {-0.5, 9.5}, {0, 100});
    std::vector<double> open = std::vector<double>(10, kNaN);
    std::vector<double> high = std::vector<double>(10, kNaN);
    std::vector<double> low = std::vector<double>(10, kNaN);
    std::vector<double> close = std::vector<double>(10, kNaN);
    void bar(int i, double o, double h, double l, double c) {
        open[i] = o;
        high[i] = h;
        low[i] = l;
        close[i] = c;
    }
};

TEST_F(TenBars, RisingCandlesAreHollowRedFallingAreFilledCyan) {
    bar(2, 40, 80, 20, 60);  // rising
    bar(5, 60, 80, 20, 40);  // falling
    bar(7, 50, 50, 50, 50);  // close equal to open counts as rising
    QImage img = blank(200, 100);
    QPainter p(&img);
    const PaintStats stats = paint_candles(p, vp, CandleData{open, high, low, close}, candle_style());
    p.end();
    EXPECT_FALSE(stats.thinned);
    EXPECT_EQ(stats.primitives, 3u);
    // Rising: outline and wicks red, inside of the body empty.
    EXPECT_EQ(at(img, 44, 50), kUp);
    EXPECT_EQ(at(img, 56, 50), kUp);
    EXPECT_EQ(at(img, 50, 40), kUp);
    EXPECT_EQ(at(img, 50, 60), kUp);
    EXPECT_EQ(at(img, 50, 50), kBackground);
    EXPECT_EQ(at(img, 47, 55), kBackground);
    EXPECT_EQ(at(img, 50, 25), kUp);  // upper wick
    EXPECT_EQ(at(img, 50, 75), kUp);  // lower wick
    EXPECT_EQ(at(img, 50, 15), kBackground);  // above the high
    // Falling: body filled cyan, wicks cyan.
    EXPECT_EQ(at(img, 110, 50), kDown);
    EXPECT_EQ(at(img, 105, 45), kDown);
    EXPECT_EQ(at(img, 110, 25), kDown);
    EXPECT_EQ(at(img, 110, 75), kDown);
    // The doji: one red line at its price.
    EXPECT_EQ(at(img, 150, 50), kUp);
    EXPECT_EQ(at(img, 146, 50), kUp);
    EXPECT_EQ(at(img, 150, 47), kBackground);
    // Columns of missing bars stay empty.
    EXPECT_EQ(at(img, 10, 50), kBackground);
    EXPECT_EQ(at(img, 90, 50), kBackground);
}

TEST_F(TenBars, VolumeBarsFollowOpenAndCloseAndMacdZeroIsRising) {
    // Volume: rising hollow red, falling filled cyan, standing on 0.
    std::vector<double> value(10, kNaN);
    open[2] = 1; close[2] = 2; value[2] = 50;
    open[5] = 2; close[5] = 1; value[5] = 30;
    QImage img = blank(200, 100);
    QPainter p(&img);
    paint_bars(p, vp, BarData{open, close, value, 0.0}, volume_style());
    p.end();
    EXPECT_EQ(at(img, 42, 75), kUp);
    EXPECT_EQ(at(img, 58, 75), kUp);
    EXPECT_EQ(at(img, 50, 50), kUp);
    EXPECT_EQ(at(img, 50, 75), kBackground);
    EXPECT_EQ(at(img, 110, 85), kDown);
    EXPECT_EQ(at(img, 110, 65), kBackground);  // above its top

    // MACD histogram: open 0, close = value = histogram; y -50..50 puts 0 on row 50.
    const engine::Viewport macd = viewport(200, 100, {-0.5, 9.5}, {-50, 50});
    const std::vector<double> zero(10, 0.0);
    std::vector<double> hist(10, kNaN);
    hist[2] = 30;
    hist[5] = -20;
    hist[7] = 0;
    QImage img2 = blank(200, 100);
    QPainter p2(&img2);
    paint_bars(p2, macd, BarData{zero, hist, hist, 0.0}, volume_style());
    p2.end();
    EXPECT_EQ(at(img2, 42, 35), kUp);
    EXPECT_EQ(at(img2, 50, 35), kBackground);  // hollow
    EXPECT_EQ(at(img2, 110, 60), kDown);       // below zero: filled cyan
    EXPECT_EQ(at(img2, 150, 50), kUp);         // exactly zero: red
    EXPECT_EQ(at(img2, 150, 52), kBackground);
}

TEST_F(TenBars, LinesBreakAtMissingValues) {
    const std::vector<double> v = {kNaN, 50, 50, kNaN, 50, 50, 50, kNaN, kNaN, kNaN};
    QImage img = blank(200, 100);
    QPainter p(&img);
    paint_line(p, vp, v, LineStyle{Qt::white, 1.0});
    p.end();
    const QColor white(Qt::white);
    EXPECT_EQ(at(img, 40, 50), white);        // between bars 1 and 2
    EXPECT_EQ(at(img, 70, 50), kBackground);  // the gap around bar 3
    EXPECT_EQ(at(img, 110, 50), white);       // bars 4..6
    EXPECT_EQ(at(img, 150, 50), kBackground);
}

TEST(RenderThinning, DenseCandlesKeepEveryColumnsExtremes) {
    const std::size_t n = 10000;
    std::vector<double> open(n), high(n), low(n), close(n);
    for (std::size_t i = 0; i < n; ++i) {
        open[i] = 100 + static_cast<double>(i % 7);
        close[i] = 100 + static_cast<double>((i * 3) % 7);
        high[i] = 110;
        low[i] = 95;
    }
    high[5123] = 1000;  // one spike and one dip among ten thousand bars
    low[7777] = -500;
    // 100 pixel columns; y -600..1100 over 170 rows (0.1 row per unit).
    const engine::Viewport vp = viewport(100, 170, {-0.5, 9999.5}, {-600, 1100});
    QImage img = blank(100, 170);
    QPainter p(&img);
    const PaintStats stats = paint_candles(p, vp, CandleData{open, high, low, close}, candle_style());
    p.end();
    EXPECT_TRUE(stats.thinned);
    EXPECT_EQ(stats.bars_read, n);
    EXPECT_LE(stats.primitives, 100u);  // at most one candle per pixel column
    auto coloured = [&](int x, int y) { return at(img, x, y) != kBackground; };
    // Bar 5123 lies in column 51: its high (row 10) is drawn; no other column reaches it.
    EXPECT_TRUE(coloured(51, 11));
    EXPECT_FALSE(coloured(40, 11));
    EXPECT_FALSE(coloured(52, 11));
    // Bar 7777 lies in column 77: its low (row 160).
    EXPECT_TRUE(coloured(77, 159));
    EXPECT_FALSE(coloured(78, 159));
}

TEST(RenderThinning, DenseLinesAndBarsKeepMinAndMax) {
    const std::size_t n = 20000;
    std::vector<double> v(n, 0.0);
    v[12345] = 90;
    v[4321] = -90;
    const engine::Viewport vp = viewport(200, 200, {-0.5, 19999.5}, {-100, 100});
    QImage img = blank(200, 200);
    QPainter p(&img);
    const PaintStats line = paint_line(p, vp, v, LineStyle{Qt::white, 1.0});
    p.end();
    EXPECT_TRUE(line.thinned);
    EXPECT_LE(line.primitives, 4u * 201u);  // a few vertices per pixel column
    const QColor white(Qt::white);
    EXPECT_EQ(at(img, 123, 10), white);   // column of bar 12345 reaches 90 (row 10)
    EXPECT_EQ(at(img, 43, 190), white);   // column of bar 4321 reaches -90
    EXPECT_EQ(at(img, 100, 10), kBackground);

    const std::vector<double> zero(n, 0.0);
    QImage img2 = blank(200, 200);
    QPainter p2(&img2);
    const PaintStats bars = paint_bars(p2, vp, BarData{zero, v, v, 0.0}, volume_style());
    p2.end();
    EXPECT_TRUE(bars.thinned);
    EXPECT_EQ(at(img2, 123, 15), kUp);    // positive histogram in rising red
    EXPECT_EQ(at(img2, 43, 185), kDown);  // negative in falling cyan
    EXPECT_EQ(at(img2, 100, 15), kBackground);
}

TEST(RenderClipping, OnlyTheVisibleBarsAreReadAndNothingLeavesTheViewport) {
    const std::size_t n = 1000;
    std::vector<double> open(n), high(n), low(n), close(n), vol(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double base = 500 + 300 * std::sin(static_cast<double>(i) * 0.37);
        open[i] = base;
        close[i] = base + ((i % 2) != 0u ? 40 : -40);
        high[i] = base + 200;
        low[i] = base - 200;
        vol[i] = 1000;
    }
    // A 100 x 60 viewport in the middle of a white 200 x 100 image, showing bars 100..150 and a
    // value range the data overshoots on both sides.
    const engine::Viewport vp = viewport(100, 60, {100.5, 149.5}, {400, 600}, 50, 20);
    QImage img = blank(200, 100, Qt::white);
    QPainter p(&img);
    const PaintStats c = paint_candles(p, vp, CandleData{open, high, low, close}, candle_style());
    const PaintStats b = paint_bars(p, vp, BarData{open, close, vol, 0.0}, volume_style());
    const PaintStats l = paint_line(p, vp, close, LineStyle{Qt::black, 3.0});
    p.end();
    EXPECT_EQ(c.bars_read, 51u);
    EXPECT_EQ(b.bars_read, 51u);
    EXPECT_EQ(l.bars_read, 53u);  // one more on each side so the line reaches the edges
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 200; ++x) {
            if (x >= 50 && x < 150 && y >= 20 && y < 80) continue;
            ASSERT_EQ(at(img, x, y), QColor(Qt::white)) << x << "," << y;
        }
    }
    // Something was painted inside.
    int painted = 0;
    for (int y = 20; y < 80; ++y) {
        for (int x = 50; x < 150; ++x) painted += at(img, x, y) != QColor(Qt::white) ? 1 : 0;
    }
    EXPECT_GT(painted, 100);
}

TEST(RenderClipping, ViewOutsideTheBarsPaintsNothing) {
    const std::vector<double> v(10, 50.0);
    QImage img = blank(100, 100);
    QPainter p(&img);
    const engine::Viewport vp = viewport(100, 100, {20, 40}, {0, 100});
    EXPECT_EQ(paint_candles(p, vp, CandleData{v, v, v, v}, candle_style()).bars_read, 0u);
    EXPECT_EQ(paint_line(p, vp, v, LineStyle{Qt::white, 1.0}).bars_read, 0u);
    p.end();
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) ASSERT_EQ(at(img, x, y), kBackground);
    }
}

}  // namespace
}  // namespace orrery::chart
