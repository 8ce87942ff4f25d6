#pragma once
// The arithmetic of the combat review's painted pictures (row sparkline, compare chart, overlay
// chart), free of widgets and painters so that it is tested without pixels: value ranges, thinning,
// the mapping of positions and values to pixels, grid values and date-label positions.
#include <cstddef>
#include <span>
#include <vector>

#include <QString>

namespace orrery::ui::combat_review {

// A value range; `span` is hi - lo, or 1.0 when that is zero.
struct ValueRange {
    double lo = 0.0;
    double hi = 0.0;
    double span = 1.0;
};
// The smallest and largest of the given ranges' values; 0.0 is included when `with_zero`. Values
// that are not numbers are passed over. Empty input with zero gives 0..0 (span 1.0).
class RangeBuilder {
public:
    explicit RangeBuilder(bool with_zero);
    void add(std::span<const double> values);
    void add(double value);
    ValueRange range() const;

private:
    bool any_ = false;
    double lo_ = 0.0;
    double hi_ = 0.0;
};

// Every step-th position of a series of `n` values, step = max(1, n div budget): 0, step, 2 step, ...
// (the last value only when its position is a multiple of the step).
std::size_t thinning_step(std::size_t n, std::size_t budget);
std::vector<std::size_t> thinned_positions(std::size_t n, std::size_t budget);

// The pixel box of a plot.
struct PlotBox {
    double left = 0.0;
    double top = 0.0;
    double width = 0.0;
    double height = 0.0;
    // x of the k-th of m equally spaced points: first on the left edge, last on the right edge.
    double x_at(double k, std::size_t m) const;
    // y of a value: range.hi on the top edge, range.lo on the bottom edge.
    double y_of(double value, const ValueRange& range) const;
};

// The five grid values lo + span * i / 4, bottom to top.
std::vector<double> grid_values(const ValueRange& range);

// One horizontal grid line of a chart with its value label.
struct GridLine {
    int y = 0;           // the line's row (truncated)
    double label_y = 0;  // centre of its label
    QString label;
};

// Positions of the compare chart's date labels over `n_bars` real bars:
// max(2, min(6, n_bars div 40 + 2)) labels at k * (n_bars - 1) / (labels - 1), halves to even.
std::vector<std::size_t> date_label_positions(std::size_t n_bars);

}  // namespace orrery::ui::combat_review
