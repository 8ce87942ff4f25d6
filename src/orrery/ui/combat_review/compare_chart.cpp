#include "orrery/ui/combat_review/compare_chart.h"

#include <QPainter>
#include <QPen>

#include "orrery/ui/combat_review/table_cells.h"

namespace orrery::ui::combat_review {

CompareChart::CompareChart(QWidget* parent) : QWidget(parent) { setMinimumHeight(230); }

void CompareChart::set_data(CompareChartModel::CurvePtr real, CompareChartModel::CurvePtr theory) {
    model_.set_data(std::move(real), std::move(theory));
    update();
}

void CompareChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0x0b, 0x12, 0x18));
    const CompareLayout layout = model_.layout(width(), height());
    if (layout.placeholder) {
        p.setPen(COLOR_MUTED());
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("正在算：真实曲线 + 同期理论…"));
        return;
    }
    const QColor label_colour(0x4f, 0x5a, 0x66);
    const double right_edge = width() - COMPARE_MARGINS[1];
    const double left = COMPARE_MARGINS[0];
    p.setPen(QPen(COLOR_GRID(), 1));
    for (const CompareLayout::GridLine& line : layout.grid) {
        p.drawLine(QPointF(left, line.y), QPointF(right_edge, line.y));
        p.setPen(label_colour);
        p.drawText(QRectF(0, line.label_y - 8, left - 8, 16), Qt::AlignRight | Qt::AlignVCenter, line.label);
        p.setPen(QPen(COLOR_GRID(), 1));
    }
    p.setPen(QPen(COLOR_ZERO(), 1, Qt::DashLine));
    p.drawLine(QPointF(left, layout.zero_y), QPointF(right_edge, layout.zero_y));
    p.setPen(label_colour);
    for (const CompareLayout::DateLabel& label : layout.dates) p.drawText(label.rect, Qt::AlignCenter, label.text);

    QPen theory_pen(COLOR_THEORY(), 1.6);
    theory_pen.setStyle(Qt::DashLine);
    p.setPen(theory_pen);
    if (!layout.theory_points.empty()) p.drawPolyline(layout.theory_points.data(), static_cast<int>(layout.theory_points.size()));
    p.setPen(QPen(COLOR_REAL(), 2));
    if (!layout.real_points.empty()) p.drawPolyline(layout.real_points.data(), static_cast<int>(layout.real_points.size()));
}

}  // namespace orrery::ui::combat_review
