#include "orrery/chart/render/renderer.h"

#include "orrery/chart/engine/bar_axis.h"
#include "orrery/chart/engine/crosshair.h"
#include "orrery/chart/engine/ticks.h"
#include "orrery/chart/render/palette.h"
#include "orrery/support/utf8.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace orrery::chart {

namespace {

QColor hex(std::string_view s) { return QColor(QLatin1StringView(s.data(), static_cast<qsizetype>(s.size()))); }

QRectF rect_of(const engine::PixelRect& r) { return QRectF(r.left, r.top, r.width, r.height); }

const engine::RowGeometry* bottom_row(const std::vector<engine::RowGeometry>& rows) {
    for (const auto& r : rows) {
        if (r.time_strip) return &r;
    }
    return nullptr;
}

}  // namespace

SeriesEntry SeriesEntry::make_candles(std::string row, CandleData data, UpDownStyle style) {
    SeriesEntry e;
    e.kind = Kind::Candles;
    e.row = std::move(row);
    e.candles = data;
    e.updown = style;
    return e;
}

SeriesEntry SeriesEntry::make_bars(std::string row, BarData data, UpDownStyle style, std::string axis) {
    SeriesEntry e;
    e.kind = Kind::Bars;
    e.row = std::move(row);
    e.axis = std::move(axis);
    e.bars = data;
    e.updown = style;
    return e;
}

SeriesEntry SeriesEntry::make_line(std::string row, std::span<const double> values, LineStyle style, std::string axis,
                                   const MinMaxIndex* index) {
    SeriesEntry e;
    e.kind = Kind::Line;
    e.row = std::move(row);
    e.axis = std::move(axis);
    e.line = values;
    e.line_index = index;
    e.line_style = style;
    return e;
}

ChartLook ChartLook::standard() {
    ChartLook look;
    look.background = hex(style::kBackground);
    look.axis_pen = hex(style::kAxisPen);
    look.axis_text = hex(style::kAxisText);
    look.grid = hex(style::kAxisPen);
    look.grid.setAlpha(style::kGridAlpha);
    look.border = hex(style::kAxisPen);
    look.crosshair = hex(style::kCrosshair);
    look.label_text = hex(style::kLabelText);
    look.label_fill = hex(style::kLabelFill);
    look.label_border = hex(style::kLabelBorder);
    look.font.setPixelSize(11);
    return look;
}

Renderer::Renderer() : Renderer(ChartLook::standard()) {}

Renderer::Renderer(ChartLook look, engine::LayoutMetrics metrics) : look_(std::move(look)), metrics_(metrics) {}

std::vector<engine::RowGeometry> Renderer::layout(const engine::ChartView& view, const QRectF& area) const {
    return engine::layout_rows(view, engine::PixelRect{area.left(), area.top(), area.width(), area.height()}, metrics_);
}

void Renderer::paint(QPainter& p, const QRectF& area, const Scene& scene) const {
    p.save();
    p.fillRect(area, look_.background);
    if (scene.view == nullptr) {
        p.restore();
        return;
    }
    const engine::ChartView& view = *scene.view;
    const auto rows = layout(view, area);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, true);

    // Vertical grid lines sit at the time ticks, in every shown row.
    paint_time_axis(p, view, scene.times, rows, scene.grid);

    for (const auto& row : rows) {
        const engine::Viewport vp = engine::row_viewport(view, row);
        if (scene.grid) {
            p.save();
            p.setClipRect(rect_of(row.plot), Qt::IntersectClip);
            p.setPen(QPen(look_.grid, 1.0));
            for (const auto& t : engine::value_ticks(vp.y, row.plot.height, look_.value_tick_spacing_px)) {
                const double y = std::floor(vp.y_to_px(t.value));
                p.drawLine(QPointF(row.plot.left, y), QPointF(row.plot.right(), y));
            }
            p.restore();
        }
        // The thinned series of the row go through one layer, drawn before the overlays.
        ColumnCanvas* canvas = ColumnCanvas::usable(p) ? &canvas_ : nullptr;
        if (canvas != nullptr) canvas->begin(rect_of(row.plot));
        for (const auto& s : scene.series) {
            if (!s.visible || s.row != row.key) continue;
            const engine::Viewport svp = engine::row_viewport(view, row, s.axis);
            switch (s.kind) {
                case SeriesEntry::Kind::Candles:
                    paint_candles(p, svp, s.candles, s.updown, canvas);
                    break;
                case SeriesEntry::Kind::Bars:
                    paint_bars(p, svp, s.bars, s.updown, canvas);
                    break;
                case SeriesEntry::Kind::Line:
                    paint_line(p, svp, s.line, s.line_style, s.line_index, canvas);
                    break;
            }
        }
        if (canvas != nullptr) canvas->end(p);
        if (scene.overlays != nullptr) scene.overlays->paint_row(p, view, row);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(look_.border, 1.0));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(row.plot.left, row.plot.top, row.plot.width - 1.0, row.plot.height - 1.0));
        paint_value_axis(p, vp, row, scene.grid);
    }
    paint_crosshair(p, view, rows, scene.crosshair);
    p.restore();
}

void Renderer::paint_value_axis(QPainter& p, const engine::Viewport& vp, const engine::RowGeometry& row, bool) const {
    const QRectF strip = rect_of(row.value_strip);
    if (strip.width() <= 0.0 || strip.height() <= 0.0) return;
    p.save();
    p.setClipRect(strip, Qt::IntersectClip);
    p.setFont(look_.font);
    const QFontMetricsF fm(look_.font);
    const double half_h = fm.height() / 2.0;
    for (const auto& t : engine::value_ticks(vp.y, row.plot.height, look_.value_tick_spacing_px)) {
        const double y = std::floor(vp.y_to_px(t.value));
        if (y < strip.top() || y > strip.bottom()) continue;
        p.setPen(QPen(look_.axis_pen, 1.0));
        p.drawLine(QPointF(strip.left(), y), QPointF(strip.left() + 4.0, y));
        if (y - half_h < strip.top() || y + half_h > strip.bottom()) continue;
        p.setPen(look_.axis_text);
        p.drawText(QRectF(strip.left() + 6.0, y - half_h, strip.width() - 6.0, 2.0 * half_h),
                   Qt::AlignLeft | Qt::AlignVCenter, support::to_qstring(t.label));
    }
    p.restore();
}

void Renderer::paint_time_axis(QPainter& p, const engine::ChartView& view, std::span<const support::NaiveTime> times,
                               const std::vector<engine::RowGeometry>& rows, bool grid) const {
    const engine::RowGeometry* bottom = bottom_row(rows);
    if (bottom == nullptr || times.empty()) return;
    const engine::Viewport vp = engine::row_viewport(view, *bottom);
    const auto ticks = engine::time_ticks(times, view.x, bottom->plot.width);
    if (ticks.empty()) return;
    std::vector<double> xs;
    xs.reserve(ticks.size());
    for (const auto& t : ticks) xs.push_back(std::floor(vp.x_to_px(static_cast<double>(t.bar))));
    if (grid) {
        p.save();
        p.setPen(QPen(look_.grid, 1.0));
        for (const auto& row : rows) {
            p.save();
            p.setClipRect(rect_of(row.plot), Qt::IntersectClip);
            for (double x : xs) p.drawLine(QPointF(x, row.plot.top), QPointF(x, row.plot.bottom()));
            p.restore();
        }
        p.restore();
    }
    const QRectF strip = rect_of(*bottom->time_strip);
    if (strip.height() <= 0.0) return;
    p.save();
    p.setClipRect(strip, Qt::IntersectClip);
    p.setFont(look_.font);
    const QFontMetricsF fm(look_.font);
    std::vector<QString> texts;
    std::vector<engine::LabelBox> boxes;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        texts.push_back(support::to_qstring(ticks[i].label));
        const double w = fm.horizontalAdvance(texts.back());
        boxes.push_back({xs[i] - w / 2.0 - strip.left(), xs[i] + w / 2.0 - strip.left()});
    }
    p.setPen(QPen(look_.axis_pen, 1.0));
    p.drawLine(QPointF(strip.left(), strip.top()), QPointF(strip.right(), strip.top()));
    for (double x : xs) p.drawLine(QPointF(x, strip.top()), QPointF(x, strip.top() + 4.0));
    p.setPen(look_.axis_text);
    for (std::size_t i : engine::visible_label_indices(boxes, strip.width())) {
        p.drawText(QRectF(strip.left() + boxes[i].left, strip.top() + 5.0, boxes[i].right - boxes[i].left,
                          fm.height()),
                   Qt::AlignCenter, texts[i]);
    }
    p.restore();
}

void Renderer::paint_crosshair(QPainter& p, const engine::ChartView& view,
                               const std::vector<engine::RowGeometry>& rows, const Crosshair& c) const {
    if (!c.visible || rows.empty()) return;
    p.save();
    QPen pen(look_.crosshair, 1.0, Qt::CustomDashLine);
    pen.setDashPattern({6.0, 5.0});
    p.setRenderHint(QPainter::Antialiasing, false);
    for (const auto& row : rows) {
        const engine::Viewport vp = engine::row_viewport(view, row);
        const double x = std::floor(vp.x_to_px(c.x));
        p.save();
        p.setClipRect(rect_of(row.plot), Qt::IntersectClip);
        p.setPen(pen);
        p.drawLine(QPointF(x, row.plot.top), QPointF(x, row.plot.bottom()));
        if (row.key == c.row) {
            const double y = std::floor(vp.y_to_px(c.y));
            p.drawLine(QPointF(row.plot.left, y), QPointF(row.plot.right(), y));
        }
        p.restore();
    }
    const QFont& font = look_.font;
    if (const engine::RowGeometry* bottom = bottom_row(rows)) {
        const engine::Viewport vp = engine::row_viewport(view, *bottom);
        if (engine::time_label_visible(true, c.time_text.isEmpty(), view.x, c.x)) {
            const engine::PixelRect& s = *bottom->time_strip;
            const QRectF box = text_box(c.time_text, QPointF(), QPointF(), 3.0, font);
            const double lx = engine::pin_label_center(vp.x_to_px(c.x), box.width() / 2.0, s.left, s.right());
            draw_text_box(p, c.time_text, QPointF(lx, s.bottom()), QPointF(0.5, 1.0), look_.label_text,
                          look_.label_fill, look_.label_border, 3.0, font);
        }
    }
    for (const auto& row : rows) {
        if (row.key != c.row) continue;
        const engine::Viewport vp = engine::row_viewport(view, row);
        if (!engine::value_label_visible(c.value_text.isEmpty(), vp.y, c.y)) break;
        const engine::PixelRect& s = row.value_strip;
        const QRectF box = text_box(c.value_text, QPointF(), QPointF(), 3.0, font);
        const double ly = engine::pin_label_center(vp.y_to_px(c.y), box.height() / 2.0, s.top, s.bottom());
        draw_text_box(p, c.value_text, QPointF(s.right(), ly), QPointF(1.0, 0.5), look_.label_text, look_.label_fill,
                      look_.label_border, 3.0, font);
    }
    p.restore();
}

std::optional<PointerHit> Renderer::pointer_at(const engine::ChartView& view,
                                               const std::vector<engine::RowGeometry>& rows, QPointF pos) {
    for (const auto& row : rows) {
        if (!row.plot.contains(pos.x(), pos.y())) continue;
        const engine::Viewport vp = engine::row_viewport(view, row);
        PointerHit hit;
        hit.row = row.key;
        hit.x = vp.px_to_x(pos.x());
        hit.y = vp.px_to_y(pos.y());
        hit.bar = engine::bar_at_x(hit.x, view.bar_count);
        return hit;
    }
    return std::nullopt;
}

}  // namespace orrery::chart
