#include "orrery/ui/profile/radar_widget.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QPainter>
#include <QPolygonF>

#include "orrery/backtest/strategy_profile.h"
#include "orrery/support/pytext.h"
#include "orrery/ui/profile/profile_palette.h"

namespace orrery::ui::profile {

RadarWidget::RadarWidget(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(200);
    setMinimumWidth(210);
}

void RadarWidget::set_values(const Scores& values) {
    values_ = values;
    update();
}

std::vector<double> RadarWidget::axis_scores() const {
    std::vector<double> out;
    for (const std::string_view axis : backtest::RADAR_AXES) {
        double v = 0.0;
        for (const auto& [name, score] : values_)
            if (name == axis) v = score;
        if (std::isnan(v)) v = 0.0;
        out.push_back(std::max(0.0, std::min(100.0, v)));
    }
    return out;
}

QPointF RadarWidget::centre(int w, int h) { return {w / 2.0, h / 2.0 + 4}; }
double RadarWidget::outer_radius(int w, int h) { return std::min(w, h) / 2.0 - 32; }

void RadarWidget::paintEvent(QPaintEvent*) {
    try {
        paint();
    } catch (const std::exception&) {
        // A failed paint is skipped; the next one starts afresh.
    }
}

void RadarWidget::paint() {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPointF c = centre(width(), height());
    const double r = outer_radius(width(), height());
    if (r <= 10) return;
    auto pt = [&](int i, double radius) {
        const double theta = -std::numbers::pi / 2 + i * std::numbers::pi / 3;
        return QPointF(c.x() + radius * std::cos(theta), c.y() + radius * std::sin(theta));
    };
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(LINE), 1));
    for (const double fraction : {0.25, 0.5, 0.75, 1.0}) {
        QPolygonF ring;
        for (int i = 0; i < 6; ++i) ring << pt(i, r * fraction);
        p.drawPolygon(ring);
    }
    p.setPen(QPen(QColor("#1c262e"), 1));
    for (int i = 0; i < 6; ++i) p.drawLine(c, pt(i, r));

    const std::vector<double> vals = axis_scores();
    QColor fill(PURPLE);
    fill.setAlpha(60);
    p.setBrush(fill);
    p.setPen(QPen(QColor(PURPLE), 2));
    QPolygonF shape;
    for (int i = 0; i < 6; ++i) shape << pt(i, r * vals[i] / 100);
    p.drawPolygon(shape);
    p.setBrush(QColor(PURPLE));
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 6; ++i) p.drawEllipse(pt(i, r * vals[i] / 100), 2.6, 2.6);

    QFont name_font(QStringLiteral("Microsoft YaHei"));
    name_font.setPointSize(10);
    name_font.setBold(true);
    QFont value_font(QStringLiteral("Consolas"));
    value_font.setPointSize(9);
    for (int i = 0; i < 6; ++i) {
        const QPointF anchor = pt(i, r + 18);
        Qt::Alignment h = Qt::AlignHCenter;
        double left = anchor.x() - 40;
        if (std::fabs(anchor.x() - c.x()) >= 3) {
            h = anchor.x() > c.x() ? Qt::AlignLeft : Qt::AlignRight;
            left = anchor.x() > c.x() ? anchor.x() : anchor.x() - 80;
        }
        p.setFont(name_font);
        p.setPen(QColor("#d2dbe4"));
        p.drawText(QRect(static_cast<int>(left), static_cast<int>(anchor.y() - 12), 80, 14), h | Qt::AlignVCenter,
                   QString::fromUtf8(backtest::RADAR_AXES[i].data(), static_cast<int>(backtest::RADAR_AXES[i].size())));
        p.setFont(value_font);
        p.setPen(QColor("#9aabb7"));
        p.drawText(QRect(static_cast<int>(left), static_cast<int>(anchor.y() + 1), 80, 12), h | Qt::AlignVCenter,
                   QString::fromStdString(support::py_format_fixed(vals[i], 0)));
    }
}

}  // namespace orrery::ui::profile
