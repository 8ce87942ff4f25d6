#include "orrery/ui/combat_review/overlay_chart.h"

#include <QPainter>
#include <QPen>

#include "orrery/ui/combat_review/table_cells.h"

namespace orrery::ui::combat_review {

OverlayChart::OverlayChart(QWidget* parent) : QWidget(parent) { setMinimumHeight(220); }

void OverlayChart::set_series(std::vector<OverlaySeries> series) {
    model_.set_series(std::move(series));
    update();
}

void OverlayChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0x0b, 0x12, 0x18));
    const OverlayLayout layout = model_.layout(width(), height());
    if (layout.placeholder) {
        p.setPen(COLOR_MUTED());
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("左表勾选要对比的段（等它算完），这里按百分比归一叠加"));
        return;
    }
    const double left = OVERLAY_MARGINS[0];
    const double right_edge = width() - OVERLAY_MARGINS[1];
    p.setPen(QPen(COLOR_GRID(), 1));
    for (const OverlayLayout::GridLine& line : layout.grid) {
        p.drawLine(QPointF(left, line.y), QPointF(right_edge, line.y));
        p.setPen(QColor(0x4f, 0x5a, 0x66));
        p.drawText(QRectF(0, line.label_y - 8, left - 6, 16), Qt::AlignRight | Qt::AlignVCenter, line.label);
        p.setPen(QPen(COLOR_GRID(), 1));
    }
    p.setPen(QPen(COLOR_ZERO(), 1, Qt::DashLine));
    p.drawLine(QPointF(left, layout.zero_y), QPointF(right_edge, layout.zero_y));
    for (const OverlayLayout::Curve& curve : layout.curves) {
        p.setPen(QPen(curve.color, 1.8));
        p.drawPolyline(curve.points.data(), static_cast<int>(curve.points.size()));
    }
}

}  // namespace orrery::ui::combat_review
