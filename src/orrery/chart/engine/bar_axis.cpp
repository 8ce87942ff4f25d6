#include "orrery/chart/engine/bar_axis.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orrery::chart::engine {

XRange x_limits(std::size_t n) {
    return {-kSideMargin, static_cast<double>(n) + kRightMarginCandles - kSideMargin};
}

XRange clamp_to_limits(XRange window, std::size_t n) {
    const XRange lim = x_limits(n);
    const double width = window.width();
    if (window.x1 > lim.x1) {
        window.x1 = lim.x1;
        window.x0 = lim.x1 - width;
    }
    if (window.x0 < lim.x0) {
        window.x0 = lim.x0;
        window.x1 = lim.x0 + width;
    }
    return window;
}

BarWindow x_window_bounds(double a, double b) {
    const int64_t l = trunc_to_int(std::max(0.0, std::min(a, b)));
    const int64_t r = trunc_to_int(std::max(static_cast<double>(l) + 1.0, std::max(a, b)));
    return {l, r};
}

std::optional<BarWindow> visible_fit_bars(XRange view, std::size_t n) {
    if (n == 0) return std::nullopt;
    const double last = static_cast<double>(n) - 1.0;
    const int64_t left = trunc_to_int(std::max(0.0, std::min(last, view.x0)));
    const int64_t right =
        trunc_to_int(std::max(static_cast<double>(left) + 1.0, std::min(last, view.x1)));
    return BarWindow{left, right};
}

BarWindow restore_fit_bars(double left, double right, std::size_t n) {
    if (n == 0) return {0, 1};
    const double last = static_cast<double>(n) - 1.0;
    const int64_t li = trunc_to_int(std::max(0.0, std::min(last, left)));
    const int64_t ri = trunc_to_int(std::max(static_cast<double>(li) + 1.0, std::min(last, right)));
    return {li, ri};
}

std::optional<BarWindow> bars_in_view(XRange view, std::size_t n) {
    if (n == 0 || !std::isfinite(view.x0) || !std::isfinite(view.x1) || view.x1 < view.x0) {
        return std::nullopt;
    }
    const double last = static_cast<double>(n) - 1.0;
    const double first = std::max(0.0, std::ceil(view.x0 - 0.5));
    const double end = std::min(last, std::floor(view.x1 + 0.5));
    if (first > end) return std::nullopt;
    return BarWindow{static_cast<int64_t>(first), static_cast<int64_t>(end)};
}

BarWindow source_rows(double x0, double x1) {
    if (x0 == x1) return {trunc_to_int(x1), trunc_to_int(x1)};
    return {trunc_to_int(x0 + 0.5), trunc_to_int(x1)};
}

std::optional<int64_t> bar_at_x(double x, std::size_t n) {
    if (!std::isfinite(x)) return std::nullopt;
    const double i = round_half_even(x);
    if (i < 0.0 || i >= static_cast<double>(n)) return std::nullopt;
    return static_cast<int64_t>(i);
}

double snap_x_to_bar(double x, std::size_t n) {
    if (n == 0 || !std::isfinite(x)) return x;
    const double last = static_cast<double>(n) - 1.0;
    return std::clamp(round_half_up(x), 0.0, last);
}

namespace {

// Orders times with not-a-time after every time.
bool time_before(NaiveTime a, NaiveTime b) {
    if (a.is_nat()) return false;
    if (b.is_nat()) return true;
    return a < b;
}

}  // namespace

std::size_t search_left(std::span<const NaiveTime> times, NaiveTime t) {
    auto it = std::lower_bound(times.begin(), times.end(), t, time_before);
    return static_cast<std::size_t>(it - times.begin());
}

std::optional<std::size_t> anchor_bar(std::span<const NaiveTime> times, NaiveTime t) {
    if (times.empty() || t.is_nat()) return std::nullopt;
    return std::min(search_left(times, t), times.size() - 1);
}

std::optional<std::size_t> nearest_bar(std::span<const NaiveTime> times, NaiveTime t) {
    if (times.empty() || t.is_nat()) return std::nullopt;
    std::size_t i = std::min(search_left(times, t), times.size() - 1);
    if (i > 0) {
        const NaiveTime before = times[i - 1];
        const NaiveTime here = times[i];
        if (before.valid()) {
            // A missing time is infinitely far away.
            const double d_before = std::fabs(static_cast<double>(t.nanos()) - static_cast<double>(before.nanos()));
            const double d_here = here.valid()
                ? std::fabs(static_cast<double>(here.nanos()) - static_cast<double>(t.nanos()))
                : std::numeric_limits<double>::infinity();
            if (d_before <= d_here) --i;
        }
    }
    return i;
}

bool contains_time(std::span<const NaiveTime> times, NaiveTime t) {
    if (times.empty() || t.is_nat()) return false;
    const NaiveTime first = times.front();
    const NaiveTime last = times.back();
    if (first.is_nat() || last.is_nat()) return false;
    return first <= t && t <= last;
}

int64_t x_index_shift(std::span<const NaiveTime> old_times, std::span<const NaiveTime> new_times) {
    if (old_times.empty() || new_times.empty()) return 0;
    auto valid = [](NaiveTime t) { return t.valid(); };
    auto first_old = std::find_if(old_times.begin(), old_times.end(), valid);
    if (first_old == old_times.end()) return 0;
    auto anchor = first_old;
    auto first_new = std::find_if(new_times.begin(), new_times.end(), valid);
    if (first_new != new_times.end()) {
        // An old bar the new frame still holds keeps its time in view when bars left the frame.
        auto kept = std::find_if(first_old, old_times.end(), [&](NaiveTime t) { return t.valid() && t >= *first_new; });
        if (kept != old_times.end()) anchor = kept;
    }
    const auto old_pos = static_cast<int64_t>(anchor - old_times.begin());
    const auto new_pos = static_cast<int64_t>(std::min(search_left(new_times, *anchor), new_times.size() - 1));
    return new_pos - old_pos;
}

}  // namespace orrery::chart::engine
