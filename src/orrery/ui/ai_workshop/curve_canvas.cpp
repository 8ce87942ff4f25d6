#include "orrery/ui/ai_workshop/curve_canvas.h"

#include <algorithm>
#include <cmath>

#include <QPaintEvent>
#include <QPainter>

#include <nlohmann/json.hpp>

namespace orrery::ui::ai_workshop {

const std::vector<LineStyle>& 线样式() {
    static const std::vector<LineStyle> rows{
        {QStringLiteral("本版"), QColor("#ff6e63"), Qt::SolidLine, 2.2},
        {QStringLiteral("基准"), QColor("#8fa8b8"), Qt::DashLine, 1.6},
        {QStringLiteral("原版"), QColor("#55697a"), Qt::DotLine, 1.3},
        {QStringLiteral("买入持有"), QColor("#d8c088"), Qt::SolidLine, 1.2},
    };
    return rows;
}

std::vector<double> equity_values(const Json& equity_points) {
    std::vector<double> values;
    if (!equity_points.is_array()) return values;
    values.reserve(equity_points.size());
    for (const auto& point : equity_points) {
        if (point.is_array() && point.size() >= 2 && point[1].is_number()) values.push_back(point[1].get<double>());
    }
    return values;
}

CurveSeries make_series(const LineStyle& style, const Json& score_record) {
    CurveSeries series{style.label, style.colour, style.style, style.width, {}};
    if (score_record.is_object()) {
        auto it = score_record.find("equity");
        if (it != score_record.end()) series.values = equity_values(*it);
    }
    return series;
}

CurveCanvas::CurveCanvas(QWidget* parent) : QWidget(parent) { setMinimumSize(360, 120); }

void CurveCanvas::set_series(std::vector<CurveSeries> series) {
    series_.clear();
    for (auto& s : series) {
        if (!s.values.empty()) series_.push_back(std::move(s));
    }
    update();
}

void CurveCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(rect(), QColor("#0b1216"));
    painter.setPen(QPen(QColor("#223039"), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(0, 0, width() - 1, height() - 1);
    if (series_.empty()) {
        painter.setPen(QColor("#5c6b74"));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("应用一版补丁后，这里自动出对比曲线"));
        return;
    }
    // One scale for all curves, one-point series included.
    double lo = INFINITY, hi = -INFINITY;
    bool any = false;
    for (const auto& s : series_) {
        for (double v : s.values) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            any = true;
        }
    }
    if (!any) return;
    if (hi - lo < 1e-9) hi = lo + 1.0;
    const int w = width() - 12;
    const int h = height() - 26;
    const QFontMetrics metrics = painter.fontMetrics();
    int legend_x = 8;
    for (const auto& s : series_) {
        const std::size_t n = s.values.size();
        if (n < 2) continue;
        QPen pen(s.colour);
        pen.setWidthF(s.width);
        pen.setStyle(s.style);
        painter.setPen(pen);
        double px = 0, py = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double x = 6 + w * static_cast<double>(i) / static_cast<double>(n - 1);
            const double y = 4 + h * (1 - (s.values[i] - lo) / (hi - lo));
            if (i > 0) painter.drawLine(static_cast<int>(px), static_cast<int>(py), static_cast<int>(x), static_cast<int>(y));
            px = x;
            py = y;
        }
        painter.setPen(QPen(s.colour, 1, Qt::SolidLine));
        const QString text = QStringLiteral("─ ") + s.label;
        painter.drawText(legend_x, height() - 6, text);
        legend_x += metrics.horizontalAdvance(text) + 18;
    }
}

}  // namespace orrery::ui::ai_workshop
