#include "orrery/chart/drawing/snapping.h"

#include "orrery/chart/engine/bar_axis.h"
#include "orrery/chart/engine/types.h"
#include "orrery/support/pytext.h"

#include <algorithm>
#include <cmath>

namespace orrery::chart::drawing {

double snap_price(double price, double tick) {
    const double t = (tick > 0.0) ? tick : 1.0;
    return support::py_round(engine::round_half_even(price / t) * t, 6);
}

int64_t snap_bar(double x, std::size_t bar_count) {
    const double last = bar_count == 0 ? 0.0 : static_cast<double>(bar_count - 1);
    const double r = std::isnan(x) ? 0.0 : engine::round_half_even(x);
    return static_cast<int64_t>(std::clamp(r, 0.0, last));
}

SnappedPoint snap_point(double x, double y, std::size_t bar_count, double tick) {
    SnappedPoint p{snap_bar(x, bar_count), snap_price(y, tick), false};
    p.moved = std::abs(static_cast<double>(p.bar) - x) > 1e-09 || std::abs(p.price - y) > 1e-09;
    return p;
}

std::optional<SnappedPoint> snap_view_point(double x, double y, std::size_t bar_count, double tick) {
    if (bar_count == 0 || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    return snap_point(x, y, bar_count, tick);
}

std::optional<std::size_t> index_for_datetime(std::span<const NaiveTime> times, std::string_view text) {
    if (times.empty() || text.empty()) return std::nullopt;
    const NaiveTime t = NaiveTime::parse(text);
    if (t.is_nat()) return std::nullopt;
    if (!times.front().valid() || !times.back().valid() || t < times.front() || t > times.back()) return std::nullopt;
    return std::min(engine::search_left(times, t), times.size() - 1);
}

std::optional<std::string> bar_time_text(std::span<const NaiveTime> times, int64_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= times.size()) return std::nullopt;
    const NaiveTime t = times[static_cast<std::size_t>(index)];
    if (t.is_nat()) return std::nullopt;
    return t.to_python_str().substr(0, 19);
}

}  // namespace orrery::chart::drawing
