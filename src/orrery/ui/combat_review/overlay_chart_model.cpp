#include "orrery/ui/combat_review/overlay_chart_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "orrery/support/pytext.h"

namespace orrery::ui::combat_review {
namespace {

// The smallest and largest value; a value that is not a number fails both tests and is passed over
// (+inf, -inf when there is none). Four independent lanes, so the comparisons do not wait on each
// other.
std::pair<double, double> extremes_of(const std::vector<double>& values) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    double lo[4] = {kInf, kInf, kInf, kInf};
    double hi[4] = {-kInf, -kInf, -kInf, -kInf};
    const std::size_t n = values.size();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            const double v = values[i + lane];
            lo[lane] = v < lo[lane] ? v : lo[lane];
            hi[lane] = v > hi[lane] ? v : hi[lane];
        }
    }
    for (; i < n; ++i) {
        lo[0] = values[i] < lo[0] ? values[i] : lo[0];
        hi[0] = values[i] > hi[0] ? values[i] : hi[0];
    }
    return {std::min({lo[0], lo[1], lo[2], lo[3]}), std::max({hi[0], hi[1], hi[2], hi[3]})};
}

}  // namespace

void OverlayChartModel::set_series(std::vector<OverlaySeries> series) {
    series_ = std::move(series);
    std::map<const combat::EquityCurve*, Extremes> kept;
    RangeBuilder builder(true);
    for (const OverlaySeries& s : series_) {
        if (s.size() == 0) continue;
        auto known = extremes_.find(s.curve.get());
        Extremes extremes;
        if (known != extremes_.end()) {
            extremes = known->second;
        } else {
            const auto [lo, hi] = extremes_of(s.curve->equity);
            extremes = {s.curve, lo, hi, lo <= hi};
        }
        kept[s.curve.get()] = extremes;
        if (!extremes.any) continue;
        // Scaling by a positive base keeps the order of the values: only the extremes are scaled.
        builder.add(extremes.lo / s.base * 100.0);
        builder.add(extremes.hi / s.base * 100.0);
    }
    extremes_ = std::move(kept);
    range_ = builder.range();
}

OverlayLayout OverlayChartModel::layout(double width, double height) const {
    OverlayLayout out;
    if (series_.empty()) return out;
    out.placeholder = false;
    out.range = range_;
    const auto [left, right, top, bottom] = OVERLAY_MARGINS;
    out.box = {left, top, width - left - right, height - top - bottom};
    for (const double v : grid_values(out.range)) {
        const double y = out.box.y_of(v, out.range);
        out.grid.push_back({static_cast<int>(y), y, QString::fromStdString(support::py_format_fixed(v, 1)) + "%"});
    }
    out.zero_y = static_cast<int>(out.box.y_of(0.0, out.range));
    for (const OverlaySeries& s : series_) {
        if (s.size() < 2) continue;
        const std::vector<std::size_t> positions = thinned_positions(s.size(), OVERLAY_POINT_BUDGET);
        OverlayLayout::Curve curve{s.color, {}};
        curve.points.reserve(positions.size());
        for (std::size_t k = 0; k < positions.size(); ++k) {
            curve.points.emplace_back(out.box.x_at(static_cast<double>(k), positions.size()),
                                      out.box.y_of(s.percent(positions[k]), out.range));
        }
        out.curves.push_back(std::move(curve));
    }
    return out;
}

}  // namespace orrery::ui::combat_review
