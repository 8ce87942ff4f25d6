#include "orrery/chart/engine/navigation.h"

#include "orrery/chart/engine/bar_axis.h"

#include <algorithm>
#include <cmath>

namespace orrery::chart::engine {

namespace {

bool readable(const std::optional<XRange>& view) {
    return view && std::isfinite(view->x0) && std::isfinite(view->x1);
}

}  // namespace

double visible_x_width(std::optional<XRange> view) {
    if (!readable(view)) return 220.0;
    return std::max(20.0, view->width());
}

std::optional<XRange> latest_window(std::size_t n, double visible_width) {
    if (n == 0) return std::nullopt;
    const double width = std::min(visible_width, std::max(20.0, static_cast<double>(n)));
    const double x1 = (static_cast<double>(n) - 1.0) + 0.05 * width;
    return XRange{x1 - width, x1};
}

std::optional<XRange> whole_slice_window(std::size_t n) {
    if (n == 0) return std::nullopt;
    return XRange{0.0, static_cast<double>(n)};
}

std::optional<XRange> initial_window(std::size_t n, int periods) {
    if (n == 0) return std::nullopt;
    const double len = static_cast<double>(n);
    const double x0 = std::max(len - periods, 0.0) - kSideMargin;
    const double x1 = len + kRightMarginCandles + kSideMargin;
    return snap_edges_to_bars(x0, x1, n);
}

std::string_view shift_side_text(ShiftSide side) {
    switch (side) {
        case ShiftSide::Left: return "left";
        case ShiftSide::Right: return "right";
        case ShiftSide::Out: return "out";
        case ShiftSide::Full: return "full";
        case ShiftSide::Home: return "home";
        case ShiftSide::End: return "end";
    }
    return "out";
}

std::optional<HomeEndPlan> home_end_plan(bool home, std::size_t n, std::optional<XRange> view,
                                         bool more_on_that_side) {
    if (n == 0) return std::nullopt;
    const double count = static_cast<double>(n);
    HomeEndPlan plan;
    plan.width = readable(view) ? std::max(20.0, std::min(view->width(), count))
                                : std::min(240.0, count);
    if (more_on_that_side) {
        plan.request = ShiftRequest{home ? ShiftSide::Home : ShiftSide::End, home ? 0 : n - 1, plan.width};
        return plan;
    }
    const double w = plan.width;
    const double m = std::max(2.0, w * 0.02);
    plan.window = home ? XRange{-m, w - m} : XRange{count - 1.0 + m - w, count - 1.0 + m};
    return plan;
}

XRange anchor_window_at(std::size_t bar, std::size_t n, bool right_side, double width) {
    const double w = std::max(20.0, std::min(width, static_cast<double>(n)));
    const double m = std::max(2.0, w * 0.02);
    const double idx = static_cast<double>(bar);
    if (right_side) return XRange{idx + m - w, idx + m};
    return XRange{idx - m, idx - m + w};
}

std::optional<XRange> anchor_window(std::span<const NaiveTime> times, NaiveTime value,
                                    bool right_side, double width) {
    const auto bar = anchor_bar(times, value);
    if (!bar) return std::nullopt;
    return anchor_window_at(*bar, times.size(), right_side, width);
}

std::optional<XRange> pan_window(XRange current, int64_t delta, std::size_t n) {
    if (n == 0 || delta == 0) return std::nullopt;
    const double width = current.width();
    XRange w{current.x0 + static_cast<double>(delta), current.x0 + static_cast<double>(delta) + width};
    w = clamp_to_limits(w, n);
    if (std::fabs(w.x0 - current.x0) < kEdgeEpsilon) return std::nullopt;
    return w;
}

XRange drag_window(XRange base, double dx_bars, std::size_t n) {
    const double bars = round_half_even(-dx_bars);
    const double width = base.width();
    XRange w{base.x0 + bars, base.x0 + bars + width};
    return clamp_to_limits(w, n);
}

std::optional<XRange> WholeBarDrag::update(double dx_bars, XRange current, std::size_t n) const {
    if (!base_ || !std::isfinite(dx_bars)) return std::nullopt;
    const XRange w = drag_window(*base_, dx_bars, n);
    if (std::fabs(w.x0 - current.x0) > kEdgeEpsilon || std::fabs(w.x1 - current.x1) > kEdgeEpsilon) {
        return w;
    }
    return std::nullopt;
}

double wheel_zoom_scale(double delta, double wheel_scale_factor) {
    return std::pow(kZoomBase, delta * wheel_scale_factor);
}

double step_zoom_scale(int direction, double wheel_scale_factor) {
    const double s = direction > 0 ? 1.0 : -1.0;
    return std::pow(kZoomBase, kWheelNotchDelta * wheel_scale_factor * s);
}

double zoom_anchor_x(XRange view, const ZoomAnchorInputs& in) {
    if (in.crosshair_armed) {
        if (in.crosshair_x && std::isfinite(*in.crosshair_x)) return *in.crosshair_x;
        return view.x1;
    }
    if (in.nav_anchor_time && !in.times.empty() && contains_time(in.times, *in.nav_anchor_time)) {
        if (const auto bar = anchor_bar(in.times, *in.nav_anchor_time)) {
            const double i = static_cast<double>(*bar);
            if (view.x0 <= i && i <= view.x1) return i;
        }
    }
    return view.x1;
}

XRange snap_edges_to_bars(double x0, double x1, std::size_t n) {
    const XRange lim = x_limits(n);
    const double xl = std::max(round_half_up(x0 - kSideMargin) + kSideMargin, lim.x0);
    const double xr = std::min(round_half_up(x1 - kSideMargin) + kSideMargin, lim.x1);
    const double dxl = xl - x0;
    const double dxr = xr - x1;
    if (dxl > 0) x1 += dxl;
    if (dxr < 0) x0 += dxr;
    x0 = std::max(round_half_up(x0 - kSideMargin) + kSideMargin, lim.x0);
    x1 = std::min(round_half_up(x1 - kSideMargin) + kSideMargin, lim.x1);
    return {x0, x1};
}

int64_t rows_in_range(double x0, double x1, std::size_t n) {
    if (n == 0) return 0;
    const BarWindow rows = source_rows(x0, x1);
    const int64_t a = std::max<int64_t>(rows.left, 0);
    const int64_t b = std::min<int64_t>(rows.right, static_cast<int64_t>(n) - 1);
    return std::max<int64_t>(0, b - a + 1);
}

std::optional<XRange> zoom_window(XRange current, double scale, double anchor_x, std::size_t n) {
    if (n == 0 || !std::isfinite(scale) || !std::isfinite(anchor_x)) return std::nullopt;
    const double x0 = anchor_x + (current.x0 - anchor_x) * scale;
    const double x1 = anchor_x + (current.x1 - anchor_x) * scale;
    const XRange w = snap_edges_to_bars(x0, x1, n);
    const int64_t count = rows_in_range(w.x0, w.x1, n);
    if (w.width() < current.width() && count < kMaxZoomPoints) return std::nullopt;
    return w;
}

XRange box_zoom_x(double x_press, double x_release) {
    XRange r{std::min(x_press, x_release), std::max(x_press, x_release)};
    if (r.width() < 2.0) {
        r.x0 -= 1.0;
        r.x1 += 1.0;
    }
    return r;
}

std::optional<NavigationState> capture_navigation_state(std::size_t n, std::optional<XRange> view) {
    if (n == 0 || !readable(view)) return std::nullopt;
    const double width = view->width();
    if (width <= 1.0) return std::nullopt;
    const double last = std::max(0.0, static_cast<double>(n) - 1.0);
    return NavigationState{std::max(20.0, width), std::max(0.0, last - view->x1)};
}

std::optional<XRange> navigation_window(NavigationState state, std::size_t n) {
    if (n == 0) return std::nullopt;
    const auto last_i = static_cast<int64_t>(n) - 1;
    if (last_i <= 1) return std::nullopt;
    const double last = static_cast<double>(last_i);
    const double bars = std::max(20.0, std::isfinite(state.bars) ? state.bars : 0.0);
    const double offset = std::max(0.0, std::isfinite(state.right_offset) ? state.right_offset : 0.0);
    if (bars >= last) return XRange{0.0, last};
    double right = std::max(0.0, std::min(last, last - offset));
    const double left = std::max(0.0, right - bars);
    right = std::min(last, std::max(right, left + std::min(bars, last)));
    return XRange{left, right};
}

std::optional<CenterPlan> center_plan(std::span<const NaiveTime> times, NaiveTime target,
                                      std::optional<XRange> view,
                                      std::optional<double> preferred_view_bars,
                                      std::optional<int64_t> window_bars) {
    const auto bar = nearest_bar(times, target);
    if (!bar) return std::nullopt;
    const auto n = static_cast<int64_t>(times.size());
    int64_t visible = readable(view) ? std::max<int64_t>(80, trunc_to_int(view->width())) : 220;
    if (preferred_view_bars && std::isfinite(*preferred_view_bars) && *preferred_view_bars != 0.0) {
        visible = std::max<int64_t>(20, trunc_to_int(*preferred_view_bars));
    }
    if (window_bars) visible = std::max<int64_t>(20, *window_bars);
    const int64_t half = std::max<int64_t>(10, visible / 2);
    const auto i = static_cast<int64_t>(*bar);
    int64_t left = std::max<int64_t>(0, i - half);
    int64_t right = std::min<int64_t>(n - 1, i + half);
    if (right <= left) right = std::min<int64_t>(n - 1, left + std::max<int64_t>(20, visible));
    return CenterPlan{*bar, visible, BarWindow{left, right}};
}

std::optional<BarWindow> hold_width_window(std::size_t bar, std::optional<double> want,
                                           std::optional<XRange> view, std::size_t n) {
    if (!want || !std::isfinite(*want) || *want == 0.0 || bar >= n || !readable(view)) return std::nullopt;
    if (std::fabs(view->width() - *want) <= std::max(6.0, *want * 0.1)) return std::nullopt;
    const int64_t half = std::max<int64_t>(10, trunc_to_int(std::floor(*want / 2.0)));
    const auto i = static_cast<int64_t>(bar);
    return BarWindow{std::max<int64_t>(0, i - half), std::min<int64_t>(static_cast<int64_t>(n) - 1, i + half)};
}

StepPlan step_bar_plan(int64_t delta, std::size_t n, XRange view, bool crosshair_armed,
                       std::optional<double> crosshair_x) {
    StepPlan plan;
    if (n == 0 || delta == 0) return plan;
    if (!crosshair_armed) {
        plan.pan_delta = delta;
        return plan;
    }
    double cur = view.x0 + (view.x1 - view.x0) / 2.0;
    if (crosshair_x && std::isfinite(*crosshair_x)) cur = *crosshair_x;
    const double last = static_cast<double>(n) - 1.0;
    const double new_x = std::clamp(round_half_even(cur) + static_cast<double>(delta), 0.0, last);
    if (new_x < view.x0 + 0.5 || new_x > view.x1 - 0.5) plan.pan_delta = delta;
    plan.crosshair_x = new_x;
    return plan;
}

std::optional<ShiftRequest> edge_request_for(XRange view, std::size_t n, bool left_more,
                                             bool right_more) {
    if (n == 0 || (!left_more && !right_more)) return std::nullopt;
    const double count = static_cast<double>(n);
    const double last = count - 1.0;
    const double width = std::max(20.0, view.width());
    const double reserve = std::max(60.0, width * 0.5);
    auto bar_at = [&](double x) {
        return static_cast<std::size_t>(trunc_to_int(std::max(0.0, std::min(last, x))));
    };
    if (width >= 0.9 * count) return ShiftRequest{ShiftSide::Out, 0, width};
    if (right_more && view.x1 >= count - reserve) return ShiftRequest{ShiftSide::Right, bar_at(view.x1), width};
    if (left_more && view.x0 <= reserve) return ShiftRequest{ShiftSide::Left, bar_at(view.x0), width};
    return std::nullopt;
}

XRangeChange on_x_range_changed(ViewGuards& guards, double now, std::optional<XRange> view,
                                std::size_t n, bool left_more, bool right_more) {
    XRangeChange out;
    if (guards.program_view_freeze != 0 && now - guards.freeze_touch_at > kFreezeStaleSeconds) {
        guards.program_view_freeze = 0;
    }
    if (!guards.edge_suppress && !guards.yfit_busy && guards.program_view_freeze == 0) {
        if (readable(view) && view->width() >= 20.0) out.preferred_view_bars = view->width();
        out.fit_y = true;
    }
    if (guards.edge_suppress || n == 0) return out;
    if (guards.program_view_freeze != 0) return out;
    if (!left_more && !right_more) return out;
    if (now - guards.edge_last_emit < kEdgeThrottleSeconds) return out;
    if (!readable(view)) return out;
    out.request = edge_request_for(*view, n, left_more, right_more);
    if (out.request) guards.edge_last_emit = now;
    return out;
}

std::pair<int64_t, int64_t> main_chain_visible_bounds(std::size_t n, std::optional<XRange> view) {
    if (n == 0) return {0, 0};
    const auto last = static_cast<int64_t>(n) - 1;
    if (!readable(view)) return {0, std::max<int64_t>(0, last)};
    return {std::max<int64_t>(0, trunc_to_int(view->x0) - 2), std::min<int64_t>(last, trunc_to_int(view->x1) + 2)};
}

double pixels_per_bar(double view_px_width, double x_width) {
    return std::max(1.0, view_px_width) / std::max(1.0, x_width);
}

}  // namespace orrery::chart::engine
