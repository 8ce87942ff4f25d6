#pragma once
// The small picture of a segment's real curve in the overview's last column.
#include <optional>
#include <span>
#include <vector>

#include <QPixmap>
#include <QPointF>

namespace orrery::ui::combat_review {

// The points the sparkline draws for `values` in a `width` x `height` pixmap: every step-th value
// (step = max(1, n div width)), the first at x = 1 and the last at width - 1, the lowest value at
// y = height - 2 and the highest at y = 2. Empty for fewer than two values.
std::vector<QPointF> sparkline_points(std::span<const double> values, int width = 110, int height = 26);
// The row of the dashed zero line (truncated toward zero), when zero lies within the values' range.
std::optional<int> sparkline_zero_row(std::span<const double> values, int height = 26);

// A new transparent pixmap with the zero line and the curve, red when the series' last value is zero
// or more and green below; fully transparent for fewer than two values.
QPixmap make_sparkline(std::span<const double> values, int width = 110, int height = 26);

}  // namespace orrery::ui::combat_review
