#include "orrery/ui/profile/mini_curve.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "orrery/chart/render/series_painter.h"
#include "orrery/ui/profile/profile_palette.h"

namespace orrery::ui::profile {

MiniCurve::MiniCurve(QWidget* parent) : QWidget(parent) { setFixedHeight(96); }

void MiniCurve::set_data(std::shared_ptr<const std::vector<double>> values) {
    values_ = std::move(values);
    update();
}

void MiniCurve::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor("#0a0f14"));
    if (!values_ || values_->empty()) return;
    double lo = INFINITY;
    double hi = -INFINITY;
    for (const double v : *values_) {
        if (!std::isfinite(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    if (!(lo <= hi)) return;
    if (lo == hi) {
        lo -= 1;
        hi += 1;
    }
    const double pad = (hi - lo) * 0.05;
    const double n = static_cast<double>(values_->size());
    chart::engine::Viewport vp{{4, 4, width() - 8.0, height() - 8.0},
                               {-0.5, std::max(0.5, n - 0.5)},
                               {lo - pad, hi + pad}};
    p.setRenderHint(QPainter::Antialiasing, true);
    chart::paint_line(p, vp, *values_, chart::LineStyle{QColor(RED), 2.0});
}

}  // namespace orrery::ui::profile
