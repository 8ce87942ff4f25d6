#include "orrery/ui/combat_review/chart_painting.h"

#include <cmath>

#include <QPainter>
#include <QPen>
#include <QWidget>

#include "orrery/ui/combat_review/table_cells.h"

namespace orrery::ui::combat_review {

void paint_background(QPainter& p, const QWidget& widget) {
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(widget.rect(), QColor(0x0b, 0x12, 0x18));
}

void paint_placeholder(QPainter& p, const QWidget& widget, const QString& text) {
    p.setPen(COLOR_MUTED());
    p.drawText(widget.rect(), Qt::AlignCenter, text);
}

void paint_value_grid(QPainter& p, const std::vector<GridLine>& grid, int zero_y, double left, double right_edge,
                      double label_width) {
    const QColor label_colour(0x4f, 0x5a, 0x66);
    p.setPen(QPen(COLOR_GRID(), 1));
    for (const GridLine& line : grid) {
        p.drawLine(QPointF(left, line.y), QPointF(right_edge, line.y));
        p.setPen(label_colour);
        p.drawText(QRectF(0, line.label_y - 8, label_width, 16), Qt::AlignRight | Qt::AlignVCenter, line.label);
        p.setPen(QPen(COLOR_GRID(), 1));
    }
    p.setPen(QPen(COLOR_ZERO(), 1, Qt::DashLine));
    p.drawLine(QPointF(left, zero_y), QPointF(right_edge, zero_y));
}

void draw_polyline(QPainter& p, std::span<const QPointF> points, const QPen& pen) {
    constexpr std::size_t kPiece = 16;  // segments per piece
    if (points.size() < 2) return;
    const bool dashed = pen.style() != Qt::SolidLine && pen.widthF() > 0;
    QPen piece_pen = pen;
    double travelled = 0.0;  // length drawn so far, for the dash pattern of the next piece
    for (std::size_t first = 0; first + 1 < points.size(); first += kPiece) {
        const std::size_t count = std::min(kPiece + 1, points.size() - first);
        if (dashed) piece_pen.setDashOffset(pen.dashOffset() + travelled / pen.widthF());
        p.setPen(piece_pen);
        p.drawPolyline(points.data() + first, static_cast<int>(count));
        if (dashed) {
            for (std::size_t k = first; k + 1 < first + count; ++k) {
                travelled += std::hypot(points[k + 1].x() - points[k].x(), points[k + 1].y() - points[k].y());
            }
        }
    }
}

void draw_band_polyline(QPainter& p, std::span<const QPointF> points, const QColor& color, double width) {
    if (points.size() < 2) return;
    p.setPen(QPen(color, 1.0));
    const double half = (width - 1.0) / 2.0;
    if (half <= 0) {
        p.drawPolyline(points.data(), static_cast<int>(points.size()));
        return;
    }
    std::vector<QPointF> above(points.size());
    std::vector<QPointF> below(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        // The normal of the line through the neighbours of each point.
        const QPointF& before = points[i == 0 ? 0 : i - 1];
        const QPointF& after = points[i + 1 < points.size() ? i + 1 : i];
        const double dx = after.x() - before.x();
        const double dy = after.y() - before.y();
        const double length = std::hypot(dx, dy);
        const QPointF normal = length > 0 ? QPointF(-dy / length, dx / length) : QPointF(0, 1);
        above[i] = points[i] + normal * half;
        below[i] = points[i] - normal * half;
    }
    p.drawPolyline(above.data(), static_cast<int>(above.size()));
    p.drawPolyline(below.data(), static_cast<int>(below.size()));
}

}  // namespace orrery::ui::combat_review
