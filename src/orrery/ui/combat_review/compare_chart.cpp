#include "orrery/ui/combat_review/compare_chart.h"

#include <QPainter>
#include <QPen>

#include "orrery/ui/combat_review/chart_painting.h"
#include "orrery/ui/combat_review/table_cells.h"

namespace orrery::ui::combat_review {

CompareChart::CompareChart(QWidget* parent) : QWidget(parent) { setMinimumHeight(230); }

void CompareChart::set_data(CompareChartModel::CurvePtr real, CompareChartModel::CurvePtr theory) {
    model_.set_data(std::move(real), std::move(theory));
    update();
}

void CompareChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint_background(p, *this);
    const CompareLayout layout = model_.layout(width(), height());
    if (layout.placeholder) {
        paint_placeholder(p, *this, QStringLiteral("正在算：真实曲线 + 同期理论…"));
        return;
    }
    const double left = COMPARE_MARGINS[0];
    paint_value_grid(p, layout.grid, layout.zero_y, left, width() - COMPARE_MARGINS[1], left - 8);
    p.setPen(QColor(0x4f, 0x5a, 0x66));
    for (const CompareLayout::DateLabel& label : layout.dates) p.drawText(label.rect, Qt::AlignCenter, label.text);

    QPen theory_pen(COLOR_THEORY(), 1.6);
    theory_pen.setStyle(Qt::DashLine);
    draw_polyline(p, layout.theory_points, theory_pen);
    draw_polyline(p, layout.real_points, QPen(COLOR_REAL(), 2));
}

}  // namespace orrery::ui::combat_review
