#include "orrery/chart/render/overlay.h"

#include "orrery/chart/engine/geometry.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace orrery::chart {

namespace {

QRectF plot_rect(const engine::RowGeometry& row) {
    return QRectF(row.plot.left, row.plot.top, row.plot.width, row.plot.height);
}

QPen pen_of(const OverlayItem& item) {
    QPen pen(item.color, std::max(0.0, item.width), item.pen_style);
    if (item.pen_style == Qt::CustomDashLine && !item.dash_pattern.isEmpty()) pen.setDashPattern(item.dash_pattern);
    return pen;
}

// The symbol's outline around the origin, arrows with the tip at the origin pointing left.
QPainterPath symbol_path(const OverlayItem& item) {
    QPainterPath path;
    const double s = item.size;
    switch (item.symbol) {
        case MarkSymbol::Circle:
            path.addEllipse(QPointF(0, 0), s / 2.0, s / 2.0);
            break;
        case MarkSymbol::Square:
            path.addRect(QRectF(-s / 2.0, -s / 2.0, s, s));
            break;
        case MarkSymbol::Triangle: {
            QPolygonF tri;
            tri << QPointF(0, -s / 2.0) << QPointF(s / 2.0, s / 2.0) << QPointF(-s / 2.0, s / 2.0) << QPointF(0, -s / 2.0);
            path.addPolygon(tri);
            if (item.angle != 0.0) {  // 180 points down
                QTransform t;
                t.rotate(item.angle);
                path = t.map(path);
            }
            break;
        }
        case MarkSymbol::Arrow: {
            QPolygonF head;
            head << QPointF(0, 0) << QPointF(s, -s / 2.0) << QPointF(s, s / 2.0) << QPointF(0, 0);
            path.addPolygon(head);
            QTransform t;
            t.rotate(item.angle);
            path = t.map(path);
            break;
        }
    }
    return path;
}

}  // namespace

QRectF text_box(const QString& text, QPointF pos, QPointF anchor, double margin, const QFont& font) {
    // A text of several lines (a trade tip) is as wide as its widest line.
    const QFontMetricsF fm(font);
    const QStringList lines = text.split(QLatin1Char('\n'));
    double widest = 0.0;
    for (const QString& line : lines) widest = std::max(widest, fm.horizontalAdvance(line));
    const double w = widest + 2.0 * margin;
    const double h = fm.height() + static_cast<double>(lines.size() - 1) * fm.lineSpacing() + 2.0 * margin;
    return QRectF(pos.x() - anchor.x() * w, pos.y() - anchor.y() * h, w, h);
}

QRectF draw_text_box(QPainter& p, const QString& text, QPointF pos, QPointF anchor, const QColor& color,
                     const QColor& fill, const QColor& border, double margin, const QFont& font) {
    const QRectF box = text_box(text, pos, anchor, margin, font);
    if (fill.isValid() || border.isValid()) {
        p.setPen(border.isValid() ? QPen(border, 1.0) : QPen(Qt::NoPen));
        p.setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
        p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    p.setFont(font);
    p.setPen(color);
    p.drawText(box.adjusted(margin, margin, -margin, -margin), Qt::AlignLeft | Qt::AlignVCenter, text);
    return box;
}

QPointF overlay_anchor_px(const OverlayItem& item, const engine::Viewport& vp, const engine::RowGeometry& row) {
    if (item.pixel_pinned) return QPointF(row.plot.left + item.x0, row.plot.top + item.y0);
    return QPointF(vp.x_to_px(item.x0), vp.y_to_px(item.y0));
}

QRectF OverlayList::label_rect(const OverlayItem& item, const engine::Viewport& vp, const engine::RowGeometry& row) {
    if (item.shape == OverlayShape::HLine) {
        if (item.text.isEmpty()) return {};
        const double y = item.pixel_pinned ? row.plot.top + item.y0 : vp.y_to_px(item.y0);
        const QPointF at(row.plot.left + kHLineLabelAt * row.plot.width, y);
        const QRectF box = text_box(item.text, at, QPointF(0.5, 1.0), item.margin, item.font.value_or(QFont()));
        // Kept inside the row: moved left off the right edge, and below the line at the top.
        const double dx = std::min(0.0, row.plot.left + row.plot.width - box.right());
        const double dy = box.top() < row.plot.top ? box.height() : 0.0;
        return box.translated(dx, dy);
    }
    if (item.shape != OverlayShape::Label) return {};
    return text_box(item.text, overlay_anchor_px(item, vp, row), item.anchor, item.margin, item.font.value_or(QFont()));
}

OverlayList::Id OverlayList::add(OverlayItem item) {
    const Id id = next_id_++;
    items_.push_back(Entry{id, std::move(item)});
    return id;
}

bool OverlayList::remove(Id id) {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const Entry& e) { return e.id == id; });
    if (it == items_.end()) return false;
    items_.erase(it);
    return true;
}

std::size_t OverlayList::remove_group(int group) {
    const auto before = items_.size();
    std::erase_if(items_, [&](const Entry& e) { return e.item.group == group; });
    return before - items_.size();
}

void OverlayList::clear() { items_.clear(); }

OverlayItem* OverlayList::find(Id id) {
    for (auto& e : items_) {
        if (e.id == id) return &e.item;
    }
    return nullptr;
}

const OverlayItem* OverlayList::find(Id id) const {
    for (const auto& e : items_) {
        if (e.id == id) return &e.item;
    }
    return nullptr;
}

std::vector<OverlayList::Id> OverlayList::ids() const {
    std::vector<Id> out;
    out.reserve(items_.size());
    for (const auto& e : items_) out.push_back(e.id);
    return out;
}

std::vector<const OverlayList::Entry*> OverlayList::row_entries_by_z(std::string_view row) const {
    std::vector<const Entry*> out;
    for (const auto& e : items_) {
        if (e.item.visible && e.item.row == row) out.push_back(&e);
    }
    std::stable_sort(out.begin(), out.end(), [](const Entry* a, const Entry* b) { return a->item.z < b->item.z; });
    return out;
}

void OverlayList::paint_row(QPainter& p, const engine::ChartView& view, const engine::RowGeometry& row) const {
    const auto entries = row_entries_by_z(row.key);
    if (entries.empty()) return;
    p.save();
    const QRectF clip = plot_rect(row);
    p.setClipRect(clip, Qt::IntersectClip);
    for (const Entry* e : entries) {
        const OverlayItem& it = e->item;
        const engine::Viewport vp = engine::row_viewport(view, row, it.axis);
        p.setRenderHint(QPainter::Antialiasing, it.shape == OverlayShape::Segment || it.shape == OverlayShape::Mark);
        switch (it.shape) {
            case OverlayShape::HLine: {
                const double y = it.pixel_pinned ? row.plot.top + it.y0 : vp.y_to_px(it.y0);
                p.setPen(pen_of(it));
                p.drawLine(QPointF(clip.left(), y), QPointF(clip.right(), y));
                if (!it.text.isEmpty()) {
                    const QRectF box = label_rect(it, vp, row);
                    draw_text_box(p, it.text, box.topLeft(), QPointF(0.0, 0.0), it.color, it.fill, it.border,
                                  it.margin, it.font.value_or(QFont()));
                }
                break;
            }
            case OverlayShape::VLine: {
                const double x = it.pixel_pinned ? row.plot.left + it.x0 : vp.x_to_px(it.x0);
                p.setPen(pen_of(it));
                p.drawLine(QPointF(x, clip.top()), QPointF(x, clip.bottom()));
                break;
            }
            case OverlayShape::Segment: {
                p.setPen(pen_of(it));
                const QPointF a = overlay_anchor_px(it, vp, row);
                const QPointF b = it.pixel_pinned ? QPointF(row.plot.left + it.x1, row.plot.top + it.y1)
                                                  : QPointF(vp.x_to_px(it.x1), vp.y_to_px(it.y1));
                p.drawLine(a, b);
                break;
            }
            case OverlayShape::Mark: {
                const QPointF at = overlay_anchor_px(it, vp, row);
                p.setPen(QPen(it.color, std::max(1.0, it.width)));
                p.setBrush(it.hollow ? QBrush(Qt::NoBrush) : QBrush(it.color));
                p.drawPath(symbol_path(it).translated(at));
                break;
            }
            case OverlayShape::Label:
                draw_text_box(p, it.text, overlay_anchor_px(it, vp, row), it.anchor, it.color, it.fill, it.border,
                              it.margin, it.font.value_or(QFont()));
                break;
        }
    }
    p.restore();
}

std::optional<OverlayList::Id> OverlayList::hit_test(const engine::ChartView& view, const engine::RowGeometry& row,
                                                     QPointF pos, double tolerance) const {
    return hit_test(view, row, pos, tolerance, {});
}

std::optional<OverlayList::Id> OverlayList::hit_test(const engine::ChartView& view, const engine::RowGeometry& row,
                                                     QPointF pos, double tolerance,
                                                     const std::function<bool(Id)>& accept) const {
    if (!plot_rect(row).adjusted(-tolerance, -tolerance, tolerance, tolerance).contains(pos)) return std::nullopt;
    const auto entries = row_entries_by_z(row.key);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const OverlayItem& item = (*it)->item;
        if (!item.hit_testable || (accept && !accept((*it)->id))) continue;
        const engine::Viewport vp = engine::row_viewport(view, row, item.axis);
        const double reach = tolerance + std::max(1.0, item.width) / 2.0;
        bool hit = false;
        switch (item.shape) {
            case OverlayShape::HLine: {
                const double y = item.pixel_pinned ? row.plot.top + item.y0 : vp.y_to_px(item.y0);
                hit = std::fabs(pos.y() - y) <= reach;
                break;
            }
            case OverlayShape::VLine: {
                const double x = item.pixel_pinned ? row.plot.left + item.x0 : vp.x_to_px(item.x0);
                hit = std::fabs(pos.x() - x) <= reach;
                break;
            }
            case OverlayShape::Segment: {
                const QPointF a = overlay_anchor_px(item, vp, row);
                const QPointF b = item.pixel_pinned ? QPointF(row.plot.left + item.x1, row.plot.top + item.y1)
                                                    : QPointF(vp.x_to_px(item.x1), vp.y_to_px(item.y1));
                hit = engine::distance_to_segment({pos.x(), pos.y()}, {a.x(), a.y()}, {b.x(), b.y()}) <= reach;
                break;
            }
            case OverlayShape::Mark: {
                const QRectF box = symbol_path(item).boundingRect().translated(overlay_anchor_px(item, vp, row));
                hit = box.adjusted(-tolerance, -tolerance, tolerance, tolerance).contains(pos);
                break;
            }
            case OverlayShape::Label:
                hit = label_rect(item, vp, row).adjusted(-tolerance, -tolerance, tolerance, tolerance).contains(pos);
                break;
        }
        if (hit) return (*it)->id;
    }
    return std::nullopt;
}

}  // namespace orrery::chart
