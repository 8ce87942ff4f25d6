#include "orrery/ui/profile/bars_widget.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "orrery/ui/profile/profile_palette.h"

namespace orrery::ui::profile {

BarsWidget::BarsWidget(QWidget* parent) : QWidget(parent) { setMinimumHeight(120); }

void BarsWidget::set_bars(const Bars& bars, bool show_labels) {
    bars_ = bars;
    show_labels_ = show_labels;
    update();
}

std::vector<BarsWidget::BarRect> BarsWidget::bar_rects(const Bars& bars, int w, int h) {
    std::vector<BarRect> out;
    if (bars.empty()) return out;
    const double mid = h / 2.0;
    const auto n = static_cast<double>(bars.size());
    double mx = 0.0;
    for (const auto& bar : bars)
        if (std::isfinite(bar.second)) mx = std::max(mx, std::fabs(bar.second));
    if (mx == 0.0) mx = 1.0;
    const double bw = w / n;
    const double gap = bars.size() > 40 ? 0.6 : 2.0;
    const double half = mid - 14;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const double v = std::isfinite(bars[i].second) ? bars[i].second : 0.0;  // a missing figure draws nothing tall
        const double x = static_cast<double>(i) * bw;
        const double bh = std::fabs(v) / mx * half;
        const bool profit = v >= 0;
        const double top = profit ? mid - bh : mid;
        out.push_back({static_cast<int>(x + gap / 2), static_cast<int>(top), std::max(1, static_cast<int>(bw - gap)),
                       std::max(1, static_cast<int>(bh)), profit});
    }
    return out;
}

void BarsWidget::paintEvent(QPaintEvent*) {
    try {
        paint();
    } catch (const std::exception&) {
        // A failed paint leaves what was drawn; the next paint starts afresh.
    }
}

void BarsWidget::paint() {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    const int w = width();
    const int h = height();
    const double mid = h / 2.0;
    p.setPen(QPen(QColor("#3a4650"), 1));
    p.drawLine(0, static_cast<int>(mid), w, static_cast<int>(mid));
    if (bars_.empty()) return;
    const auto rects = bar_rects(bars_, w, h);
    for (const BarRect& r : rects)
        p.fillRect(QRect(r.left, r.top, r.width, r.height), QColor(r.profit ? RED : GREEN));
    if (!show_labels_ || bars_.size() > 12) return;
    QFont font(QStringLiteral("Consolas"));
    font.setPointSize(8);
    p.setFont(font);
    p.setPen(QColor(FAINT));
    const double bw = static_cast<double>(w) / static_cast<double>(bars_.size());
    for (std::size_t i = 0; i < bars_.size(); ++i) {
        const double centre = static_cast<double>(i) * bw + bw / 2;
        const double ty = bars_[i].second >= 0 ? mid + 12 : mid - 4;
        p.drawText(QRect(static_cast<int>(centre - bw / 2), static_cast<int>(ty - 8), static_cast<int>(bw), 12),
                   Qt::AlignHCenter, QString::fromStdString(bars_[i].first));
    }
}

}  // namespace orrery::ui::profile
