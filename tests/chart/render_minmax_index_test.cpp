#include "orrery/chart/render/minmax_index.h"

#include "orrery/chart/render/series_painter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <limits>
#include <vector>

namespace orrery::chart {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> wiggle(std::size_t n) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = std::sin(static_cast<double>(i) * 0.017) * 100.0 + static_cast<double>(i % 13);
    return v;
}

TEST(MinMaxIndex, RangesAgreeWithAFullScan) {
    std::vector<double> v = wiggle(1000);
    v[130] = kNaN;
    v[500] = 1e6;
    for (std::size_t i = 640; i < 704; ++i) v[i] = kNaN;  // one whole block missing
    const MinMaxIndex index(v);
    EXPECT_EQ(index.size(), 1000u);
    const std::pair<std::size_t, std::size_t> ranges[] = {{0, 999}, {0, 0},   {63, 64},  {64, 127}, {1, 998},
                                                          {129, 131}, {500, 500}, {640, 703}, {600, 800}, {999, 999}};
    for (const auto& [a, b] : ranges) {
        const auto got = index.range(v, a, b);
        const auto want = scan_range(v, a, b);
        EXPECT_EQ(got.min, want.min) << a << ".." << b;
        EXPECT_EQ(got.max, want.max) << a << ".." << b;
    }
    EXPECT_EQ(index.range(v, 0, 999).max, 1e6);
    const auto missing = index.range(v, 640, 703);  // nothing finite
    EXPECT_EQ(missing.min, std::numeric_limits<double>::infinity());
    EXPECT_EQ(missing.max, -std::numeric_limits<double>::infinity());
}

TEST(MinMaxIndex, FindFirstAndTailUpdates) {
    std::vector<double> v = wiggle(300);
    v[250] = 777;
    MinMaxIndex index(v);
    EXPECT_EQ(index.find_first(v, 0, 299, 777), 250u);
    EXPECT_EQ(index.find_first(v, 0, 249, 777), 250u);  // not found: one past the range
    EXPECT_EQ(index.find_first(v, 3, 3, v[3]), 3u);
    // A live update changes the last bar and appends two.
    v.back() = -5000;
    v.push_back(9000);
    v.push_back(1);
    EXPECT_FALSE(index.matches(v));
    index.update_from(v, 299);
    EXPECT_TRUE(index.matches(v));
    EXPECT_EQ(index.range(v, 0, 301).min, -5000);
    EXPECT_EQ(index.range(v, 0, 301).max, 9000);
    // Shrinking works too.
    v.resize(100);
    index.update_from(v, 100);
    EXPECT_EQ(index.range(v, 0, 99).max, scan_range(v, 0, 99).max);
}

TEST(MinMaxIndex, ThinnedPaintingIsTheSameWithOrWithoutIndexes) {
    const std::size_t n = 50000;
    std::vector<double> open = wiggle(n), close(n), high(n), low(n), vol(n);
    for (std::size_t i = 0; i < n; ++i) {
        close[i] = open[i] + ((i % 3) != 0u ? 2.0 : -2.0);
        high[i] = std::max(open[i], close[i]) + static_cast<double>(i % 5);
        low[i] = std::min(open[i], close[i]) - static_cast<double>(i % 7);
        vol[i] = static_cast<double>((i * 7919) % 1000);
    }
    high[31337] = 500;
    const MinMaxIndex ih(high), il(low), iv(vol), ic(close);
    const engine::Viewport price{engine::PixelRect{0, 0, 300, 150}, {100.5, 49000.5}, {-150, 550}};
    const engine::Viewport volume{engine::PixelRect{0, 150, 300, 50}, {100.5, 49000.5}, {0, 1100}};
    auto draw = [&](bool indexed) {
        QImage img(300, 200, QImage::Format_RGB32);
        img.fill(Qt::black);
        QPainter p(&img);
        paint_candles(p, price, CandleData{open, high, low, close, indexed ? &ih : nullptr, indexed ? &il : nullptr},
                      candle_style());
        paint_line(p, price, close, LineStyle{Qt::white, 1.0}, indexed ? &ic : nullptr);
        paint_bars(p, volume, BarData{open, close, vol, 0.0, indexed ? &iv : nullptr}, volume_style());
        p.end();
        return img;
    };
    EXPECT_EQ(draw(true), draw(false));
    // An index built for other values is not used.
    const MinMaxIndex wrong(std::vector<double>(10, 0.0));
    QImage a(300, 200, QImage::Format_RGB32);
    a.fill(Qt::black);
    QPainter p(&a);
    paint_line(p, price, close, LineStyle{Qt::white, 1.0}, &wrong);
    p.end();
    QImage b(300, 200, QImage::Format_RGB32);
    b.fill(Qt::black);
    QPainter q(&b);
    paint_line(q, price, close, LineStyle{Qt::white, 1.0});
    q.end();
    EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace orrery::chart
