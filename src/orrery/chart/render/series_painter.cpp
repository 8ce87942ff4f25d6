#include "orrery/chart/render/series_painter.h"

#include "orrery/chart/render/column_canvas.h"

#include "orrery/chart/engine/bar_axis.h"
#include "orrery/chart/render/palette.h"

#include <QLine>
#include <QPainter>
#include <QPen>
#include <QPaintDevice>
#include <QPoint>
#include <QTransform>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace orrery::chart {

namespace {

QColor color_of(std::string_view hex) { return QColor(QLatin1StringView(hex.data(), static_cast<qsizetype>(hex.size()))); }

// The largest whole number not above v, for v well inside the range of int64 (a conversion and a
// comparison instead of a library call where the processor has no rounding instruction).
inline double floor_of(double v) {
    const auto whole = static_cast<double>(static_cast<int64_t>(v));
    return whole > v ? whole - 1.0 : whole;
}

// Pixel coordinates are kept well inside int range; far-off values end beyond the clip.
int to_px(double v, double lo, double hi) {
    if (std::isnan(v)) return static_cast<int>(lo);
    return static_cast<int>(floor_of(std::clamp(v, lo - 4096.0, hi + 4096.0)));
}

// Data to whole pixels, kept well inside int range (far-off values end beyond the clip).
// The viewport's mapping with its scales worked out once (the same arithmetic as Viewport's).
struct Pixels {
    explicit Pixels(const engine::Viewport& v)
        : left(v.px.left), right(v.px.right()), top(v.px.top), bottom(v.px.bottom()), x0(v.x.x0), y0(v.y.y0),
          per_x(v.px_per_x()), per_y(v.px_per_y()) {}
    int y(double v) const { return to_px(bottom - (v - y0) * per_y, top, bottom); }
    int x(int64_t bar) const { return to_px(left + (static_cast<double>(bar) - x0) * per_x, left, right); }

    double left, right, top, bottom, x0, y0, per_x, per_y;
};

struct Span {
    int64_t first = 0;
    int64_t last = -1;
    double ppb = 1.0;   // pixels per bar
    bool thinned = false;
};

// The bars to read, widened by `extra` bars on each side (lines continue to the edges).
std::optional<Span> visible_span(const engine::Viewport& vp, std::size_t n, int64_t extra) {
    const auto bars = engine::bars_in_view(vp.x, n);
    if (!bars || !(vp.px.width > 0.0) || !(vp.px.height > 0.0)) return std::nullopt;
    Span s;
    s.first = std::max<int64_t>(0, bars->left - extra);
    s.last = std::min<int64_t>(static_cast<int64_t>(n) - 1, bars->right + extra);
    s.ppb = vp.px_per_x();
    s.thinned = s.ppb < 1.0;
    return s;
}

class ClipGuard {
public:
    ClipGuard(QPainter& p, const engine::Viewport& vp) : p_(p) {
        p_.save();
        p_.setRenderHint(QPainter::Antialiasing, false);
        p_.setClipRect(QRectF(vp.px.left, vp.px.top, vp.px.width, vp.px.height), Qt::IntersectClip);
    }
    ~ClipGuard() { p_.restore(); }
    ClipGuard(const ClipGuard&) = delete;
    ClipGuard& operator=(const ClipGuard&) = delete;

private:
    QPainter& p_;
};

// Draws one-pixel lines in `colour`. Lines along a pixel row or column are filled as one pixel wide
// rectangles where the painter maps a unit to one device pixel: the same pixels a cosmetic pen
// with square caps gives them, filled much faster than lines are stroked (a million bars in view
// give tens of thousands of them). Other lines, and all lines under scaling, are stroked.
void draw_pixel_lines(QPainter& p, std::span<const QLine> lines, const QColor& colour) {
    if (lines.empty()) return;
    std::vector<QRect> rects;
    std::vector<QLine> stroked;
    const bool plain = p.transform().type() <= QTransform::TxTranslate &&
                       (p.device() == nullptr || p.device()->devicePixelRatio() == 1.0);
    if (plain) {
        rects.reserve(lines.size());
        for (const QLine& l : lines) {
            if (l.x1() == l.x2() || l.y1() == l.y2()) {
                rects.emplace_back(QPoint(std::min(l.x1(), l.x2()), std::min(l.y1(), l.y2())),
                                   QPoint(std::max(l.x1(), l.x2()), std::max(l.y1(), l.y2())));
            } else {
                stroked.push_back(l);
            }
        }
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRects(rects.data(), static_cast<int>(rects.size()));
        lines = stroked;
    }
    p.setBrush(Qt::NoBrush);
    QPen pen(colour, 1.0);
    pen.setCosmetic(true);  // one device pixel: the raster engine's fast path
    p.setPen(pen);
    if (!lines.empty()) p.drawLines(lines.data(), static_cast<int>(lines.size()));
}

// The primitives of one paint call: one batch per direction (rising, falling), each drawn in one go.
class UpDownBatches {
public:
    UpDownBatches(const UpDownStyle& style, const Span& s, const engine::Viewport& vp) : style_(style) {
        hollow_[0] = !style.down_body.isValid();
        hollow_[1] = !style.up_body.isValid();
        outline_[0] = !hollow_[0] && style.down_body != style.down_line;
        outline_[1] = !hollow_[1] && style.up_body != style.up_line;
        // Room for every primitive, so the batches never grow while they are filled.
        const auto columns = static_cast<std::size_t>(std::max(0.0, vp.px.width)) + 2;
        const auto bars = static_cast<std::size_t>(s.last - s.first + 1);
        for (Batch& b : batches_) {
            b.lines.reserve(s.thinned ? 2 * columns : 2 * bars);
            if (!s.thinned) {
                b.outlines.reserve(bars);
                b.fills.reserve(bars);
            }
        }
    }

    void add_line(bool rising, int x0, int y0, int x1, int y1) { batches_[rising].lines.emplace_back(x0, y0, x1, y1); }

    // One body (and the parts of its wick outside it) at pixel column cx.
    void add_body(bool rising, int cx, int half, int top, int bottom, int wick_top, int wick_bottom) {
        Batch& b = batches_[rising];
        if (half <= 0) {
            b.lines.emplace_back(cx, std::min(wick_top, top), cx, std::max(wick_bottom, bottom));
            return;
        }
        if (hollow_[rising]) {
            if (wick_top < top) b.lines.emplace_back(cx, wick_top, cx, top);
            if (wick_bottom > bottom) b.lines.emplace_back(cx, bottom, cx, wick_bottom);
            if (bottom == top) {
                b.lines.emplace_back(cx - half, top, cx + half, top);  // a flat body is one line
            } else {
                b.outlines.emplace_back(cx - half, top, 2 * half, bottom - top);
            }
            return;
        }
        if (wick_top < top || wick_bottom > bottom) b.lines.emplace_back(cx, wick_top, cx, wick_bottom);
        b.fills.emplace_back(cx - half, top, 2 * half + 1, bottom - top + 1);
        if (outline_[rising] && bottom > top) b.outlines.emplace_back(cx - half, top, 2 * half, bottom - top);
    }

    // Onto the layer when there is one and there is nothing but pixel columns to draw (thinned
    // bars); otherwise through the painter, after what the layer holds.
    void draw(QPainter& p, ColumnCanvas* canvas) const {
        if (canvas != nullptr && canvas->active() && columns_only()) {
            for (const int rising : {1, 0}) {
                const QRgb pixel = ColumnCanvas::pixel_of(rising != 0 ? style_.up_line : style_.down_line);
                for (const QLine& l : batches_[rising].lines) canvas->fill_column(l.x1(), l.y1(), l.y2(), pixel);
            }
            return;
        }
        if (canvas != nullptr) canvas->flush(p);
        draw_one(p, batches_[1], style_.up_line, style_.up_body);
        draw_one(p, batches_[0], style_.down_line, style_.down_body);
    }

private:
    struct Batch {
        std::vector<QLine> lines;
        std::vector<QRect> outlines;  // hollow bodies
        std::vector<QRect> fills;     // filled bodies (the body colour)
    };

    bool columns_only() const {
        return std::all_of(std::begin(batches_), std::end(batches_), [](const Batch& b) {
            return b.outlines.empty() && b.fills.empty() &&
                   std::all_of(b.lines.begin(), b.lines.end(), [](const QLine& l) { return l.x1() == l.x2(); });
        });
    }

    static void draw_one(QPainter& p, const Batch& b, const QColor& line, const QColor& body) {
        if (!b.fills.empty() && body.isValid()) {
            p.setPen(Qt::NoPen);
            p.setBrush(body);
            p.drawRects(b.fills.data(), static_cast<int>(b.fills.size()));
        }
        draw_pixel_lines(p, b.lines, line);
        p.setBrush(Qt::NoBrush);
        QPen pen(line, 1.0);
        pen.setCosmetic(true);  // one device pixel: the raster engine's fast path
        p.setPen(pen);
        if (!b.outlines.empty()) p.drawRects(b.outlines.data(), static_cast<int>(b.outlines.size()));
    }

    const UpDownStyle& style_;
    Batch batches_[2];  // [0] falling, [1] rising
    bool hollow_[2];
    bool outline_[2];
};

int body_half_width(double width_bars, double ppb) {
    const double w = width_bars * ppb;
    if (w < 2.0) return 0;
    return static_cast<int>(std::floor(w / 2.0));
}

bool valid(double v) { return std::isfinite(v); }

// Columns ahead of the one being worked out whose edge bars are asked to be loaded.
constexpr double kColumnsAhead = 24.0;

// Calls fn(column, b0, b1) for every pixel column holding bars of the span, left to right; the
// bars of one column are b0..b1. Works out the column edges instead of placing every bar, so the
// work per column is a tight loop over its bars (or a few block reads). Before each column it
// calls ahead(bar) with the first bar of a column a few columns on: the values a column reads lie
// far apart in memory when a column holds hundreds of bars, and loading them early keeps the walk
// from waiting on each one in turn.
//
// When a column holds several blocks of the block indexes (minmax_index.h), its edges are moved
// to the nearest edge below of the largest such blocks: a bar then lands less than a quarter pixel
// away from its exact column, and a column's lowest and highest value are a fold of a few whole
// blocks, whatever the number of bars it holds.
template <class Fn, class Ahead>
void for_each_column(const engine::Viewport& vp, const Span& s, Fn&& fn, Ahead&& ahead) {
    const double left = vp.px.left;
    const double x0 = vp.x.x0;
    const double ppb = s.ppb;
    // Blocks of the largest size that are still several to a column.
    int64_t snap = 0;
    for (const std::size_t size : {MinMaxIndex::kTop, MinMaxIndex::kBlock}) {
        if (snap == 0 && ppb * static_cast<double>(4 * size) <= 1.0) snap = static_cast<int64_t>(size);
    }
    auto column_of = [&](int64_t i) { return floor_of(left + (static_cast<double>(i) - x0) * ppb); };
    int64_t b0 = s.first;     // the column's first bar
    int64_t exact = s.first;  // the first bar lying in the column by its position
    while (b0 <= s.last) {
        const double col = column_of(exact);
        const double later = (col + 1.0 + kColumnsAhead - left) / ppb + x0;
        if (later <= static_cast<double>(s.last)) {
            // The first bar of that column where its edge will be put (on a block edge when snapping).
            auto bar = static_cast<int64_t>(std::ceil(later));
            if (snap != 0) bar -= bar % snap;
            ahead(bar);
        }
        auto next = static_cast<int64_t>(std::ceil((col + 1.0 - left) / ppb + x0));
        if (next <= exact) next = exact + 1;
        while (next <= s.last && column_of(next) <= col) ++next;  // rounding at the column edge
        exact = next;
        if (snap != 0 && next <= s.last && next - next % snap > b0) next -= next % snap;
        const int64_t b1 = std::min(s.last, next - 1);
        fn(static_cast<int>(col), b0, b1);
        b0 = b1 + 1;
    }
}

// Starts loading what a column edge at `bar` reads of `a` (and of its index).
void prefetch_at(std::span<const double> a, const MinMaxIndex* index, int64_t bar) {
    if (bar < 0) return;
    const auto i = static_cast<std::size_t>(bar);
    if (index != nullptr && index->matches(a)) {
        index->prefetch(a, i);
    } else if (i < a.size()) {
        __builtin_prefetch(a.data() + i);
    }
}

// Smallest and largest finite value of a[b0..b1], through the block index when it fits the values.
MinMaxIndex::Range range_of(std::span<const double> a, const MinMaxIndex* index, int64_t b0, int64_t b1) {
    const auto i0 = static_cast<std::size_t>(b0);
    const auto i1 = static_cast<std::size_t>(b1);
    if (index != nullptr && index->matches(a)) return index->range(a, i0, i1);
    return scan_range(a, i0, i1);
}

}  // namespace

UpDownStyle candle_style(double width) {
    return UpDownStyle{color_of(UP_COLOR), QColor(), color_of(DOWN_COLOR), color_of(DOWN_COLOR), width};
}

UpDownStyle volume_style(double width) { return candle_style(width); }

PaintStats paint_candles(QPainter& p, const engine::Viewport& vp, const CandleData& data, const UpDownStyle& style,
                         ColumnCanvas* canvas) {
    PaintStats stats;
    const std::size_t n = std::min({data.open.size(), data.high.size(), data.low.size(), data.close.size()});
    const auto span = visible_span(vp, n, 0);
    if (!span) return stats;
    stats.thinned = span->thinned;
    const ClipGuard clip(p, vp);
    const Pixels px(vp);
    stats.bars_read = static_cast<std::size_t>(span->last - span->first + 1);
    UpDownBatches batches(style, *span, vp);

    if (!span->thinned) {
        const int half = body_half_width(style.width, span->ppb);
        for (int64_t i = span->first; i <= span->last; ++i) {
            const auto k = static_cast<std::size_t>(i);
            const double o = data.open[k];
            const double c = data.close[k];
            if (!valid(o) || !valid(c)) continue;
            const double h = valid(data.high[k]) ? std::max({data.high[k], o, c}) : std::max(o, c);
            const double l = valid(data.low[k]) ? std::min({data.low[k], o, c}) : std::min(o, c);
            const int cx = px.x(i);
            const int yo = px.y(o);
            const int yc = px.y(c);
            batches.add_body(c >= o, cx, half, std::min(yo, yc), std::max(yo, yc), px.y(h), px.y(l));
            ++stats.primitives;
        }
    } else {
        // One candle per pixel column: first open, highest high, lowest low, last close.
        for_each_column(vp, *span, [&](int col, int64_t b0, int64_t b1) {
            int64_t f = b0;
            while (f <= b1 && (!valid(data.open[static_cast<std::size_t>(f)]) || !valid(data.close[static_cast<std::size_t>(f)]))) ++f;
            if (f > b1) return;
            int64_t l = b1;
            while (!valid(data.open[static_cast<std::size_t>(l)]) || !valid(data.close[static_cast<std::size_t>(l)])) --l;
            const double o = data.open[static_cast<std::size_t>(f)];
            const double c = data.close[static_cast<std::size_t>(l)];
            const double h = std::max({range_of(data.high, data.high_index, b0, b1).max, o, c});
            const double lo = std::min({range_of(data.low, data.low_index, b0, b1).min, o, c});
            batches.add_line(c >= o, col, px.y(h), col, px.y(lo));
            ++stats.primitives;
        }, [&](int64_t bar) {
            prefetch_at(data.high, data.high_index, bar);
            prefetch_at(data.low, data.low_index, bar);
            prefetch_at(data.open, nullptr, bar);
            prefetch_at(data.close, nullptr, bar - 1);
        });
    }
    batches.draw(p, canvas);
    return stats;
}

PaintStats paint_bars(QPainter& p, const engine::Viewport& vp, const BarData& data, const UpDownStyle& style,
                      ColumnCanvas* canvas) {
    PaintStats stats;
    const std::size_t n = std::min({data.open.size(), data.close.size(), data.value.size()});
    const auto span = visible_span(vp, n, 0);
    if (!span) return stats;
    stats.thinned = span->thinned;
    stats.bars_read = static_cast<std::size_t>(span->last - span->first + 1);
    const ClipGuard clip(p, vp);
    const Pixels px(vp);
    const int ybase = px.y(data.base);
    UpDownBatches batches(style, *span, vp);

    if (!span->thinned) {
        const int half = body_half_width(style.width, span->ppb);
        for (int64_t i = span->first; i <= span->last; ++i) {
            const auto k = static_cast<std::size_t>(i);
            const double o = data.open[k];
            const double c = data.close[k];
            const double v = data.value[k];
            if (!valid(o) || !valid(c) || !valid(v)) continue;
            const int cx = px.x(i);
            const int yv = px.y(v);
            const int top = std::min(yv, ybase);
            const int bottom = std::max(yv, ybase);
            batches.add_body(o <= c, cx, half, top, bottom, top, bottom);
            ++stats.primitives;
        }
    } else {
        // One min/max pair per pixel column: the highest bar above the base and the lowest below,
        // each in the colour of the bar that reaches furthest (the first such bar). The columns
        // are worked out first and their colours after, so that the bars whose colours count are
        // being loaded while the next columns are worked out.
        const MinMaxIndex* index =
            data.value_index != nullptr && data.value_index->matches(data.value) ? data.value_index : nullptr;
        struct Column {
            int col;
            MinMaxIndex::Extremes e;
        };
        std::vector<Column> columns;
        columns.reserve(static_cast<std::size_t>(std::max(0.0, vp.px.width)) + 2);
        const RisingBits* bits = data.rising != nullptr && data.rising->size() == std::min(data.open.size(), data.close.size())
                                      ? data.rising
                                      : nullptr;
        const auto prefetch_bar = [&](std::size_t k) {
            if (k >= n || bits != nullptr) return;
            __builtin_prefetch(data.open.data() + k);
            __builtin_prefetch(data.close.data() + k);
        };
        for_each_column(vp, *span, [&](int col, int64_t b0, int64_t b1) {
            const auto i0 = static_cast<std::size_t>(b0);
            const auto i1 = static_cast<std::size_t>(b1);
            const MinMaxIndex::Extremes e = index != nullptr ? index->extremes(data.value, i0, i1)
                                                             : scan_extremes(data.value, i0, i1);
            if (!valid(e.max) || !valid(e.min)) return;
            prefetch_bar(e.max_at);
            prefetch_bar(e.min_at);
            columns.push_back({col, e});
        }, [&](int64_t bar) { prefetch_at(data.value, index, bar); });
        const auto rising_at = [&](std::size_t k) {
            if (k >= n) return true;
            if (bits != nullptr) return bits->rising(k);
            const double o = data.open[k];
            const double c = data.close[k];
            // Without branches: which way a bar went is as good as random from column to column.
            return static_cast<bool>(static_cast<int>(o <= c) | static_cast<int>(!valid(o)) | static_cast<int>(!valid(c)));
        };
        for (const Column& c : columns) {
            const MinMaxIndex::Extremes& e = c.e;
            if (e.max > data.base) batches.add_line(rising_at(e.max_at), c.col, ybase, c.col, px.y(e.max));
            if (e.min < data.base) batches.add_line(rising_at(e.min_at), c.col, ybase, c.col, px.y(e.min));
            if (e.max <= data.base && e.min >= data.base) batches.add_line(rising_at(e.max_at), c.col, ybase, c.col, ybase);
            ++stats.primitives;
        }
    }
    batches.draw(p, canvas);
    return stats;
}

PaintStats paint_line(QPainter& p, const engine::Viewport& vp, std::span<const double> values, const LineStyle& style,
                      const MinMaxIndex* index, ColumnCanvas* canvas) {
    PaintStats stats;
    const auto span = visible_span(vp, values.size(), 1);
    if (!span) return stats;
    stats.thinned = span->thinned;
    stats.bars_read = static_cast<std::size_t>(span->last - span->first + 1);
    const ClipGuard clip(p, vp);
    QPen pen(style.color, std::max(1.0, style.width), style.pen_style);
    // One device pixel: the raster engine's fast path; a square cap draws the end pixel of a segment.
    pen.setCosmetic(style.width <= 1.0);
    pen.setCapStyle(style.width <= 1.0 ? Qt::SquareCap : Qt::FlatCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const Pixels px(vp);
    std::vector<QPoint> run;
    run.reserve(4096);
    auto flush = [&] {
        if (run.size() >= 2) p.drawPolyline(run.data(), static_cast<int>(run.size()));
        stats.primitives += run.size();
        run.clear();
    };
    if (!span->thinned) {
        if (canvas != nullptr) canvas->flush(p);
        for (int64_t i = span->first; i <= span->last; ++i) {
            const double v = values[static_cast<std::size_t>(i)];
            if (!valid(v)) {
                flush();
                continue;
            }
            run.emplace_back(px.x(i), px.y(v));
        }
        flush();
        return stats;
    }
    // One min/max pair per pixel column, joined to the previous column from its last value to this
    // column's first; a column without a value breaks the line. Drawn as separate segments, which
    // the raster engine strokes much faster than one long zig-zag polyline. A thin solid line
    // needs no slanted segments at all: the join to the next column is split between the two
    // columns' vertical runs (half each, as a one-pixel step is drawn), so that every segment
    // lies along a pixel column.
    const bool pixel_runs = style.width <= 1.0 && style.pen_style == Qt::SolidLine;
    std::vector<QLine> segments;
    segments.reserve(static_cast<std::size_t>(vp.px.width * 2.0) + 8);
    bool joined = false;
    QPoint last_point;
    struct Run {
        int x = 0;
        int top = 0;
        int bottom = 0;
        void cover(int y) {
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    };
    std::optional<Run> open_run;  // the previous column's run, still growing by its join
    const auto close_run = [&] {
        if (open_run) segments.emplace_back(open_run->x, open_run->top, open_run->x, open_run->bottom);
        open_run.reset();
    };
    for_each_column(vp, *span, [&](int col, int64_t b0, int64_t b1) {
        int64_t f = b0;
        while (f <= b1 && !valid(values[static_cast<std::size_t>(f)])) ++f;
        if (f > b1) {
            close_run();
            joined = false;
            return;
        }
        int64_t l = b1;
        while (!valid(values[static_cast<std::size_t>(l)])) --l;
        const int yf = px.y(values[static_cast<std::size_t>(f)]);
        const int yl = px.y(values[static_cast<std::size_t>(l)]);
        int ylo = yf;
        int yhi = yf;
        if (l > f) {
            const MinMaxIndex::Range r = range_of(values, index, f, l);
            ylo = px.y(r.min);
            yhi = px.y(r.max);
        }
        if (pixel_runs) {
            Run run{col, std::min(ylo, yhi), std::max(ylo, yhi)};
            if (joined && open_run && open_run->x == col - 1) {
                const int step = yf - last_point.y();
                open_run->cover(last_point.y() + step / 2);
                if (step != 0) run.cover(last_point.y() + step / 2 + (step > 0 ? 1 : -1));
            } else if (joined) {
                segments.emplace_back(last_point, QPoint(col, yf));
            }
            close_run();
            open_run = run;
        } else {
            if (joined) segments.emplace_back(last_point, QPoint(col, yf));
            if (ylo != yhi) segments.emplace_back(col, ylo, col, yhi);
        }
        last_point = QPoint(col, yl);
        joined = true;
    }, [&](int64_t bar) {
        // The column edge there: its first bar and the last bar of the column before it.
        prefetch_at(values, index, bar);
        prefetch_at(values, nullptr, bar - 1);
    });
    close_run();
    const bool columns_only =
        std::all_of(segments.begin(), segments.end(), [](const QLine& l) { return l.x1() == l.x2(); });
    if (pixel_runs && columns_only && canvas != nullptr && canvas->active()) {
        const QRgb pixel = ColumnCanvas::pixel_of(style.color);
        for (const QLine& l : segments) canvas->fill_column(l.x1(), l.y1(), l.y2(), pixel);
    } else if (pixel_runs) {
        if (canvas != nullptr) canvas->flush(p);
        draw_pixel_lines(p, segments, style.color);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
    } else if (!segments.empty()) {
        if (canvas != nullptr) canvas->flush(p);
        p.drawLines(segments.data(), static_cast<int>(segments.size()));
    }
    stats.primitives += segments.size();
    flush();
    return stats;
}

}  // namespace orrery::chart
