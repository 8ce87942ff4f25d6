#include "orrery/ui/combat_review/chart_geometry.h"

#include <algorithm>
#include <cmath>

namespace orrery::ui::combat_review {

RangeBuilder::RangeBuilder(bool with_zero) {
    if (with_zero) add(0.0);
}

void RangeBuilder::add(double value) {
    if (std::isnan(value)) return;
    if (!any_) {
        lo_ = hi_ = value;
        any_ = true;
        return;
    }
    lo_ = std::min(lo_, value);
    hi_ = std::max(hi_, value);
}

void RangeBuilder::add(std::span<const double> values) {
    for (const double v : values) add(v);
}

ValueRange RangeBuilder::range() const {
    ValueRange r{lo_, hi_, hi_ - lo_};
    if (r.span == 0.0) r.span = 1.0;
    return r;
}

std::size_t thinning_step(std::size_t n, std::size_t budget) { return std::max<std::size_t>(1, budget == 0 ? n : n / budget); }

std::vector<std::size_t> thinned_positions(std::size_t n, std::size_t budget) {
    const std::size_t step = thinning_step(n, budget);
    std::vector<std::size_t> positions;
    positions.reserve(n / step + 1);
    for (std::size_t i = 0; i < n; i += step) positions.push_back(i);
    return positions;
}

double PlotBox::x_at(double k, std::size_t m) const {
    const double last = m > 1 ? static_cast<double>(m - 1) : 1.0;
    return left + k / last * width;
}

double PlotBox::y_of(double value, const ValueRange& range) const {
    return top + (1.0 - (value - range.lo) / range.span) * height;
}

std::vector<double> grid_values(const ValueRange& range) {
    std::vector<double> values;
    for (int i = 0; i < 5; ++i) values.push_back(range.lo + range.span * i / 4.0);
    return values;
}

std::vector<std::size_t> date_label_positions(std::size_t n_bars) {
    if (n_bars == 0) return {};
    const std::size_t labels = std::max<std::size_t>(2, std::min<std::size_t>(6, n_bars / 40 + 2));
    std::vector<std::size_t> positions;
    for (std::size_t k = 0; k < labels; ++k) {
        const double exact = static_cast<double>(k) * static_cast<double>(n_bars - 1) / static_cast<double>(labels - 1);
        positions.push_back(static_cast<std::size_t>(std::nearbyint(exact)));  // halves to even
    }
    return positions;
}

}  // namespace orrery::ui::combat_review
