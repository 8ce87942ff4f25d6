#include "orrery/ui/combat_review/overlay_chart.h"

#include <QPainter>
#include <QPen>

#include "orrery/ui/combat_review/chart_painting.h"

namespace orrery::ui::combat_review {

OverlayChart::OverlayChart(QWidget* parent) : QWidget(parent) { setMinimumHeight(220); }

void OverlayChart::set_series(std::vector<OverlaySeries> series) {
    model_.set_series(std::move(series));
    update();
}

void OverlayChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint_background(p, *this);
    const OverlayLayout layout = model_.layout(width(), height());
    if (layout.placeholder) {
        paint_placeholder(p, *this, QStringLiteral("左表勾选要对比的段（等它算完），这里按百分比归一叠加"));
        return;
    }
    const double left = OVERLAY_MARGINS[0];
    paint_value_grid(p, layout.grid, layout.zero_y, left, width() - OVERLAY_MARGINS[1], left - 6);
    for (const OverlayLayout::Curve& curve : layout.curves) draw_band_polyline(p, curve.points, curve.color, 1.8);
}

}  // namespace orrery::ui::combat_review
