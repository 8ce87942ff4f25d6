#include "orrery/ui/combat_review/sparkline.h"

#include <QPainter>
#include <QPen>

#include "orrery/ui/combat_review/chart_geometry.h"
#include "orrery/ui/combat_review/table_cells.h"

namespace orrery::ui::combat_review {
namespace {

ValueRange range_of(std::span<const double> values) {
    RangeBuilder builder(false);
    builder.add(values);
    return builder.range();
}

double row_of(double value, const ValueRange& range, int height) {
    return (height - 2) - (value - range.lo) / range.span * (height - 4);
}

}  // namespace

std::vector<QPointF> sparkline_points(std::span<const double> values, int width, int height) {
    std::vector<QPointF> points;
    if (values.size() < 2) return points;
    const ValueRange range = range_of(values);
    const std::vector<std::size_t> positions = thinned_positions(values.size(), static_cast<std::size_t>(width));
    const double last = static_cast<double>(std::max<std::size_t>(1, positions.size() - 1));
    points.reserve(positions.size());
    for (std::size_t j = 0; j < positions.size(); ++j) {
        points.emplace_back(static_cast<double>(j) / last * (width - 2) + 1, row_of(values[positions[j]], range, height));
    }
    return points;
}

std::optional<int> sparkline_zero_row(std::span<const double> values, int height) {
    if (values.size() < 2) return std::nullopt;
    const ValueRange range = range_of(values);
    if (!(range.lo <= 0 && 0 <= range.hi)) return std::nullopt;
    return static_cast<int>(row_of(0.0, range, height));
}

QPixmap make_sparkline(std::span<const double> values, int width, int height) {
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    if (values.size() < 2) return pixmap;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (const std::optional<int> zero = sparkline_zero_row(values, height)) {
        painter.setPen(QPen(COLOR_ZERO(), 1, Qt::DashLine));
        painter.drawLine(0, *zero, width, *zero);
    }
    const std::vector<QPointF> points = sparkline_points(values, width, height);
    painter.setPen(QPen(values.back() >= 0 ? COLOR_WIN() : COLOR_LOSS(), 1.3));
    painter.drawPolyline(points.data(), static_cast<int>(points.size()));
    painter.end();
    return pixmap;
}

}  // namespace orrery::ui::combat_review
