#include "orrery/chart/render/minmax_index.h"

#include "orrery/chart/render/column_canvas.h"
#include "orrery/chart/render/series_painter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTransform>

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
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

TEST(MinMaxIndex, RangesAndFirstPositionsAgreeWithAFullScanAnywhere) {
    // Every block size, edges on and off block edges, ties (first position wins), missing runs.
    std::vector<double> v(5000);
    uint64_t seed = 12345;
    for (double& x : v) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        x = static_cast<double>((seed >> 40) % 50);  // many equal values
    }
    for (std::size_t i = 1024; i < 1600; ++i) v[i] = kNaN;  // more than a largest block missing
    v[3333] = -0.0;
    v[3334] = 0.0;
    const MinMaxIndex index(v);
    // Without positions (series that only ask for ranges) the summaries and answers are the same.
    MinMaxIndex ranges_only;
    ranges_only.reserve(v.size(), false);
    ranges_only.rebuild(v, false);
    EXPECT_FALSE(ranges_only.has_positions());
    for (std::size_t k = 0; k < 3000; ++k) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        std::size_t a = (seed >> 33) % v.size();
        std::size_t b = (seed >> 13) % v.size();
        if (k % 3 == 0) a -= a % MinMaxIndex::kBlock, b = std::min(v.size() - 1, b - b % MinMaxIndex::kBlock + 63);
        if (a > b) std::swap(a, b);
        const auto want = scan_extremes(v, a, b);
        const auto got = index.extremes(v, a, b);
        ASSERT_EQ(got.min, want.min) << a << ".." << b;
        ASSERT_EQ(got.max, want.max) << a << ".." << b;
        ASSERT_EQ(got.min_at, want.min_at) << a << ".." << b;
        ASSERT_EQ(got.max_at, want.max_at) << a << ".." << b;
        const auto range = index.range(v, a, b);
        ASSERT_EQ(range.min, scan_range(v, a, b).min) << a << ".." << b;
        ASSERT_EQ(range.max, scan_range(v, a, b).max) << a << ".." << b;
        const auto only = ranges_only.range(v, a, b);
        ASSERT_EQ(std::make_pair(only.min, only.max), std::make_pair(range.min, range.max)) << a << ".." << b;
        ASSERT_EQ(ranges_only.extremes(v, a, b).max_at, want.max_at) << a << ".." << b;
        if (!std::isinf(want.max)) {
            ASSERT_EQ(ranges_only.find_first(v, a, b, want.max), want.max_at) << a << ".." << b;
        }
        if (!std::isinf(want.max)) {
            ASSERT_EQ(index.find_first(v, a, b, want.max), want.max_at) << a << ".." << b;
        }
    }
    const auto missing = index.extremes(v, 1024, 1599);
    EXPECT_EQ(missing.max_at, 1600u);
    EXPECT_EQ(missing.min_at, 1600u);
}

TEST(MinMaxIndex, FinestBlocksAgreeWithAScanOnSignedZerosInfinitiesAndGaps) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::vector<double>> blocks = {
        {0.0, -0.0, 1, 1, -0.0, 0.0, 2, 2},        // equal zeros of both signs: the first is kept
        {inf, inf, inf, inf, inf, inf, inf, inf},  // only +inf: a largest value, no smallest
        {-inf, -inf, kNaN, -inf, kNaN, -inf, -inf, -inf},
        {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN},
        {kNaN, 3, -inf, 3, inf, -inf, kNaN, inf},
        {5, 4, 3},  // a short last block
    };
    std::vector<double> v;
    for (const auto& b : blocks) v.insert(v.end(), b.begin(), b.end());
    const MinMaxIndex index(v);
    for (std::size_t a = 0; a < v.size(); a += MinMaxIndex::kFine) {
        for (std::size_t b = a; b < v.size(); ++b) {
            const auto want = scan_extremes(v, a, b);
            const auto got = index.extremes(v, a, b);
            ASSERT_EQ(got.min_at, want.min_at) << a << ".." << b;
            ASSERT_EQ(got.max_at, want.max_at) << a << ".." << b;
            ASSERT_TRUE(got.min == want.min && std::signbit(got.min) == std::signbit(want.min)) << a << ".." << b;
            ASSERT_TRUE(got.max == want.max && std::signbit(got.max) == std::signbit(want.max)) << a << ".." << b;
        }
    }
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
    // A change deep inside a largest block, refreshed from there.
    std::vector<double> w = wiggle(3000);
    MinMaxIndex long_index(w);
    w[1500] = 1e9;
    w.push_back(-1e9);
    long_index.update_from(w, 1500);
    EXPECT_EQ(long_index.extremes(w, 0, 3000).max_at, 1500u);
    EXPECT_EQ(long_index.extremes(w, 0, 3000).min_at, 3000u);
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
    open[777] = kNaN;  // a bar without an open counts as rising
    close[778] = std::numeric_limits<double>::infinity();
    const MinMaxIndex ih(high), il(low), iv(vol), ic(close);
    const RisingBits rising(open, close);
    ASSERT_EQ(rising.size(), n);
    EXPECT_TRUE(rising.rising(777));
    EXPECT_TRUE(rising.rising(778));
    EXPECT_FALSE(rising.rising(3));  // close below open
    const engine::Viewport price{engine::PixelRect{0, 0, 300, 150}, {100.5, 49000.5}, {-150, 550}};
    const engine::Viewport volume{engine::PixelRect{0, 150, 300, 50}, {100.5, 49000.5}, {0, 1100}};
    auto draw = [&](bool indexed) {
        QImage img(300, 200, QImage::Format_RGB32);
        img.fill(Qt::black);
        QPainter p(&img);
        paint_candles(p, price, CandleData{open, high, low, close, indexed ? &ih : nullptr, indexed ? &il : nullptr},
                      candle_style());
        paint_line(p, price, close, LineStyle{Qt::white, 1.0}, indexed ? &ic : nullptr);
        paint_bars(p, volume, BarData{open, close, vol, 0.0, indexed ? &iv : nullptr, indexed ? &rising : nullptr},
                   volume_style());
        p.end();
        return img;
    };
    EXPECT_EQ(draw(true), draw(false));
    // Bar directions made for other bars are not used.
    const RisingBits other(std::vector<double>(10, 1.0), std::vector<double>(10, 0.0));
    QImage with_other(300, 200, QImage::Format_RGB32);
    with_other.fill(Qt::black);
    QPainter o(&with_other);
    paint_bars(o, volume, BarData{open, close, vol, 0.0, &iv, &other}, volume_style());
    o.end();
    QImage plain(300, 200, QImage::Format_RGB32);
    plain.fill(Qt::black);
    QPainter pl(&plain);
    paint_bars(pl, volume, BarData{open, close, vol, 0.0}, volume_style());
    pl.end();
    EXPECT_EQ(with_other, plain);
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

// Thinned series written through the pixel layer give the very image the painter gives them
// (order among series kept, a see-through colour and a wide line between them), with few and with
// many bars to a pixel column.
TEST(ColumnCanvas, ThinnedSeriesLookTheSameThroughTheLayer) {
    for (const std::size_t n : {std::size_t{6000}, std::size_t{300000}}) {
        std::vector<double> open = wiggle(n), close(n), high(n), low(n), hist(n), zero(n, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            close[i] = open[i] + ((i % 3) != 0u ? 2.0 : -2.0);
            high[i] = std::max(open[i], close[i]) + static_cast<double>(i % 5);
            low[i] = std::min(open[i], close[i]) - static_cast<double>(i % 7);
            hist[i] = std::sin(static_cast<double>(i) * 0.003) * 50.0 + static_cast<double>(i % 11) - 5.0;
        }
        open[n / 3] = kNaN;
        hist[n / 2] = kNaN;
        const MinMaxIndex ih(high), il(low), ic(close), iv(hist);
        const double right = static_cast<double>(n) - 0.5;
        const engine::Viewport price{engine::PixelRect{10, 5, 280.5, 140}, {-0.5, right}, {-150, 200}};
        const engine::Viewport macd{engine::PixelRect{10, 150, 280.5, 45}, {-0.5, right}, {-70, 70}};
        auto draw = [&](bool layered) {
            QImage img(300, 200, QImage::Format_RGB32);
            img.fill(Qt::black);
            QPainter p(&img);
            ColumnCanvas canvas;
            ColumnCanvas* layer = layered ? &canvas : nullptr;
            if (layered) canvas.begin(QRectF(price.px.left, price.px.top, price.px.width, price.px.height));
            paint_candles(p, price, CandleData{open, high, low, close, &ih, &il}, candle_style(), layer);
            paint_line(p, price, close, LineStyle{QColor(255, 255, 255, 120), 1.0}, &ic, layer);
            paint_line(p, price, open, LineStyle{Qt::green, 2.0}, nullptr, layer);  // through the painter
            paint_line(p, price, low, LineStyle{Qt::yellow, 1.0}, &il, layer);
            if (layered) {
                canvas.end(p);
                canvas.begin(QRectF(macd.px.left, macd.px.top, macd.px.width, macd.px.height));
            }
            paint_bars(p, macd, BarData{zero, hist, hist, 0.0, &iv}, volume_style(), layer);
            if (layered) canvas.end(p);
            p.end();
            return img;
        };
        EXPECT_EQ(draw(true), draw(false)) << n << " bars";
    }
}

TEST(ColumnCanvas, ABarLandsInItsOwnColumnOrTheNextWhenColumnsHoldHundredsOfBars) {
    // 1,000,000 bars over 400 columns: column edges move to block edges, by less than a column.
    const std::size_t n = 1000000;
    std::vector<double> v(n, 0.0);
    const std::size_t spike = 777777;
    v[spike] = 90;
    const MinMaxIndex index(v);
    const engine::Viewport vp{engine::PixelRect{0, 0, 400, 200}, {-0.5, static_cast<double>(n) - 0.5}, {-100, 100}};
    QImage img(400, 200, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    paint_line(p, vp, v, LineStyle{Qt::white, 1.0}, &index);
    p.end();
    const int exact = static_cast<int>(std::floor((static_cast<double>(spike) + 0.5) * 400.0 / static_cast<double>(n)));
    const auto white = [&](int x) { return QColor(img.pixel(x, 15)) == QColor(Qt::white); };
    EXPECT_TRUE(white(exact) || white(exact + 1));
    EXPECT_FALSE(white(exact - 1));
    EXPECT_FALSE(white(exact + 2));
}

// Where one tall bar among a million flat ones lands, for views of several densities and offsets:
// with fewer than a few hundred bars to a column, in its own column; with more, the column edges
// move down to block edges, so the bar lands in its own column or, when it lies less than a block
// before the next column's first bar, in that next column; never anywhere else.
TEST(ColumnCanvas, ColumnEdgesMoveToBlockEdgesByLessThanABlock) {
    const std::size_t n = 1000000;
    std::vector<double> v(n, 0.0);
    MinMaxIndex index(v);
    struct Case {
        const char* name;
        double x0;       // left edge of the view in bars
        double bars;     // bars across the 400 pixels
        int64_t block;   // bars the column edges move by at most (0: they stay)
    };
    const Case cases[] = {
        {"100 bars a column", 1000.5, 40000, 0},
        {"200 bars a column", 333333.25, 80000, 0},
        {"1,000 bars a column", 123456.5, 400000, MinMaxIndex::kBlock},
        {"2,500 bars a column", -0.5, 1000000, MinMaxIndex::kTop},
        {"2,000 bars a column, view past the last bar", 300000.75, 800000, MinMaxIndex::kBlock},
    };
    const int width = 400;
    for (const Case& c : cases) {
        const engine::Viewport vp{engine::PixelRect{0, 0, static_cast<double>(width), 200}, {c.x0, c.x0 + c.bars}, {-100, 100}};
        const double ppb = static_cast<double>(width) / c.bars;
        const auto exact = [&](int64_t i) { return static_cast<int>(std::floor((static_cast<double>(i) - c.x0) * ppb)); };
        // The first bar of a column by position, for a few columns across the view.
        std::vector<int64_t> spikes;
        for (const int column : {1, 57, 200, 311, 399}) {
            int64_t first = static_cast<int64_t>(std::ceil(static_cast<double>(column) / ppb + c.x0));
            while (exact(first) > column) --first;
            while (exact(first) < column) ++first;
            for (const int64_t d : {-513, -512, -511, -65, -64, -63, -2, -1, 0, 1, 63, 64, 511, 512}) {
                const int64_t i = first + d;
                if (i >= 0 && i < static_cast<int64_t>(n) && exact(i) >= 0 && exact(i) < width) spikes.push_back(i);
            }
        }
        std::size_t moved = 0;
        for (const int64_t i : spikes) {
            const auto at = static_cast<std::size_t>(i);
            v[at] = 90;
            index.update_from(v, at);
            QImage img(width, 200, QImage::Format_RGB32);
            img.fill(Qt::black);
            QPainter p(&img);
            paint_bars(p, vp, BarData{std::vector<double>(n, 0.0), v, v, 0.0, &index}, volume_style());
            p.end();
            v[at] = 0;
            index.update_from(v, at);
            std::vector<int> lit;  // columns reaching the value 50 (pixel row 50)
            for (int x = 0; x < width; ++x) {
                if (img.pixel(x, 50) != QColor(Qt::black).rgb()) lit.push_back(x);
            }
            const std::string where = fmt::format("{}: bar {} in column {}", c.name, i, exact(i));
            ASSERT_EQ(lit.size(), 1u) << where;
            if (lit[0] == exact(i)) continue;
            ++moved;
            EXPECT_EQ(lit[0], exact(i) + 1) << where;
            EXPECT_NE(c.block, 0) << where;
            EXPECT_EQ(exact(i + c.block), exact(i) + 1) << where << ": moved by a block or more";
        }
        if (c.block != 0) {
            EXPECT_GT(moved, 0u) << c.name << ": no bar near a column edge moved";
        }
    }
}

// The layer stands in for the painter only where one unit is one device pixel.
TEST(ColumnCanvas, UsableOnlyWithoutScaling) {
    struct Case {
        const char* name;
        QTransform transform;
        double pixel_ratio;
        bool usable;
    };
    const Case cases[] = {
        {"plain", QTransform(), 1.0, true},
        {"moved", QTransform::fromTranslate(12.5, -3), 1.0, true},
        {"scaled", QTransform::fromScale(2, 2), 1.0, false},
        {"rotated", QTransform().rotate(90), 1.0, false},
        {"high-density image", QTransform(), 2.0, false},
    };
    for (const Case& c : cases) {
        QImage img(20, 20, QImage::Format_RGB32);
        img.setDevicePixelRatio(c.pixel_ratio);
        QPainter p(&img);
        p.setTransform(c.transform);
        EXPECT_EQ(ColumnCanvas::usable(p), c.usable) << c.name;
    }
    QPainter idle;
    EXPECT_FALSE(ColumnCanvas::usable(idle));
}

}  // namespace
}  // namespace orrery::chart
