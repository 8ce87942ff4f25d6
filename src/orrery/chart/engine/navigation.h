#pragma once
// Navigation rules of a bar chart: panning, whole-bar dragging, wheel and key zoom with the zoom
// anchor, jumps to the latest bar, to the whole slice and to Home/End, anchoring and centring on a
// time with the width hold, the frame-independent navigation state, keyboard bar steps, the edge
// rules that ask the owner for a neighbouring data slice, and the guards against reacting to the
// chart's own moves.
//
// Every function here computes; none moves anything. A widget reads its current x range, calls
// the rule and applies the result (x through the row windows of y_fit.h, so y follows).
#include "orrery/chart/engine/types.h"
#include "orrery/support/naive_time.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace orrery::chart::engine {

using support::NaiveTime;

// ---- widths and simple jumps -------------------------------------------------------------------

// Width of the visible x range in bars, never below 20.0; 220.0 when the range cannot be read.
double visible_x_width(std::optional<XRange> view);

// The edges of "go to the latest bar": width = min(visible width, max(20, n)); the right edge 5 %
// of the width beyond the last bar. nullopt without bars. Apply through x_window_bounds.
std::optional<XRange> latest_window(std::size_t n, double visible_width);

// The edges of "view the whole slice": [0, n]. nullopt without bars.
std::optional<XRange> whole_slice_window(std::size_t n);

// The first view of a freshly plotted frame: its last `periods` bars plus the empty right margin,
// [max(n - periods, 0) - 0.5, n + 5.5] snapped to bar boundaries (for n > periods + 1 that is
// [n - periods - 1.5, n + 4.5]). nullopt without bars.
std::optional<XRange> initial_window(std::size_t n, int periods = kInitZoomPeriods);

// ---- sides of slice requests -------------------------------------------------------------------

// Why the chart asks its owner for other data: reaching the left or right edge of the loaded
// slice, covering nearly all of it ("out"), asking for all of it ("full"), Home or End.
enum class ShiftSide { Left, Right, Out, Full, Home, End };
// "left", "right", "out", "full", "home", "end".
std::string_view shift_side_text(ShiftSide side);

// A request for another slice: the edge bar (its time is the request's edge time), the side and
// the visible width in bars.
struct ShiftRequest {
    ShiftSide side = ShiftSide::Out;
    std::size_t bar = 0;
    double width = 20.0;
    friend bool operator==(const ShiftRequest&, const ShiftRequest&) = default;
};

// ---- Home / End --------------------------------------------------------------------------------

// A Home/End key: either a request to the owner (more data lies on that side; the view stays), or
// a local window to apply through x_window_bounds.
struct HomeEndPlan {
    double width = 20.0;                  // max(20, min(view width, n)); min(240, n) when unreadable
    std::optional<ShiftRequest> request;  // bar 0 for Home, n - 1 for End
    std::optional<XRange> window;         // Home: [-m, W - m]; End: [n - 1 + m - W, n - 1 + m]
};
std::optional<HomeEndPlan> home_end_plan(bool home, std::size_t n, std::optional<XRange> view,
                                         bool more_on_that_side);

// ---- anchoring a time after a slice change --------------------------------------------------------

// Puts bar `bar` M bars inside the chosen edge with W bars in view, W = max(20, min(width, n)),
// M = max(2, 0.02 W): right side [bar + M - W, bar + M], any other side [bar - M, bar - M + W].
// No clamping; apply through x_window_bounds.
XRange anchor_window_at(std::size_t bar, std::size_t n, bool right_side, double width);
// The same for a time (its anchor_bar); nullopt without bars or for a missing time.
std::optional<XRange> anchor_window(std::span<const NaiveTime> times, NaiveTime value,
                                    bool right_side, double width);

// ---- panning and dragging ------------------------------------------------------------------------

// A pan by whole bars keeping the width: the left edge moves by delta, then the window is kept
// inside the limits (clamp_to_limits). nullopt when the left edge would move by less than 1e-9
// (nothing to do), for delta 0 and without bars.
std::optional<XRange> pan_window(XRange current, int64_t delta, std::size_t n);

// The window of a whole-bar drag: bars = round_half_even(-dx_bars) (the bars follow the pointer),
// [base.x0 + bars, base.x1 + bars] kept inside the limits. dx_bars is the pointer's displacement
// since the press in bars (pixels times bars per pixel), measured from the press every time.
XRange drag_window(XRange base, double dx_bars, std::size_t n);

// One plain left-button drag of a row: idle until begin(), which keeps the edges the drag started
// from; every event computes the window from those edges and the displacement since the press.
class WholeBarDrag {
public:
    bool active() const { return base_.has_value(); }
    const std::optional<XRange>& base() const { return base_; }
    // Start (the drag's first event, or any plain event while idle): remember the current edges.
    void begin(XRange current) { base_ = current; }
    // The range to set for this event, or nullopt when it equals `current` within 1e-9 (a move
    // within the same bar sets nothing). Without begin() nothing moves.
    std::optional<XRange> update(double dx_bars, XRange current, std::size_t n) const;
    // The drag's last event, or a failure: back to idle.
    void finish() { base_.reset(); }

private:
    std::optional<XRange> base_;
};

// ---- zoom ------------------------------------------------------------------------------------------

// The scale factor of a wheel event: kZoomBase ^ (delta * wheel_scale_factor). One notch away from
// the user (delta 120) gives 1.02^-15 (zoom in), towards the user 1.02^15 (zoom out).
double wheel_zoom_scale(double delta, double wheel_scale_factor = kWheelScaleFactor);
// The scale of one zoom key step: a notch in (direction > 0) or out (otherwise).
double step_zoom_scale(int direction, double wheel_scale_factor = kWheelScaleFactor);

// What the zoom anchor is chosen from.
struct ZoomAnchorInputs {
    bool crosshair_armed = false;
    std::optional<double> crosshair_x;         // the crosshair's bar (its snapped x)
    std::optional<NaiveTime> nav_anchor_time;  // the bar the user last navigated to
    std::span<const NaiveTime> times;          // bar start times
};
// The bar a zoom keeps in place: the armed crosshair's x (the right edge when it has none); else
// the navigation anchor's bar (anchor_bar) when its time lies within the bars and the bar within
// the view (all inclusive); else the right edge.
double zoom_anchor_x(XRange view, const ZoomAnchorInputs& in);

// The x part of a y-zoom update: both edges snapped to bar boundaries (half-integers, halves
// rounding up) within the limits; an edge pushed in by the limits moves the other edge the same
// way first, so the width is kept where it can be.
XRange snap_edges_to_bars(double x0, double x1, std::size_t n);

// Rows counted by the range [x0, x1] of a data source of n rows: from the whole part of x0 + 0.5
// to the whole part of x1, both included and clipped to the rows (both the whole part of x1 when
// x0 == x1).
int64_t rows_in_range(double x0, double x1, std::size_t n);

// A zoom by `scale` about `anchor_x`: new edges anchor + (edge - anchor) * scale, then
// snap_edges_to_bars. nullopt when the zoom is declined: a window narrower than the current one
// holding fewer than kMaxZoomPoints bars, or no bars.
std::optional<XRange> zoom_window(XRange current, double scale, double anchor_x, std::size_t n);

// A right-button box zoom: the x range between press and release (in either order), widened by one
// bar on each side when it is narrower than 2 bars. y then follows the range-change handling.
XRange box_zoom_x(double x_press, double x_release);

// ---- navigation state ----------------------------------------------------------------------------

// The frame-independent view: how many bars wide the view is (at least 20) and how far its right
// edge stops short of the last bar (at least 0).
struct NavigationState {
    double bars = 20.0;
    double right_offset = 0.0;
    friend bool operator==(const NavigationState&, const NavigationState&) = default;
};
// nullopt without bars, for an unreadable view or a view at most one bar wide.
std::optional<NavigationState> capture_navigation_state(std::size_t n, std::optional<XRange> view);
// The x window that re-applies a state to a frame of n bars (bars and right_offset are clamped to
// at least 20 and 0 first); nullopt for a frame of at most two bars. Apply exactly (no whole-bar
// rounding) and fit y to restore_fit_bars of it.
std::optional<XRange> navigation_window(NavigationState state, std::size_t n);

// ---- centring on a time ---------------------------------------------------------------------------

struct CenterPlan {
    std::size_t bar = 0;   // the nearest bar, ties to the earlier one
    int64_t visible = 80;  // the width the window was built from
    BarWindow window;      // cut at the slice's ends, not shifted
    friend bool operator==(const CenterPlan&, const CenterPlan&) = default;
};
// The window of a centring: visible = max(80, whole part of the view width) (220 when the view
// cannot be read); a preferred width (set and not 0) gives max(20, its whole part); window_bars,
// when given, gives max(20, it) and wins. half = max(10, visible / 2); [bar - half, bar + half]
// cut to 0..n-1; a window that collapsed to one bar is widened to max(20, visible) bars to the
// right. nullopt without bars or for a missing target.
std::optional<CenterPlan> center_plan(std::span<const NaiveTime> times, NaiveTime target,
                                      std::optional<XRange> view,
                                      std::optional<double> preferred_view_bars,
                                      std::optional<int64_t> window_bars);

// The width hold after a centring on `bar`: nullopt when the preferred width `want` is unset or 0,
// the view cannot be read, `bar` is not one of the n bars, or the width is within max(6, 0.1 want) of it;
// otherwise [bar - half, bar + half] cut to the bars, half = max(10, floor(want / 2)).
std::optional<BarWindow> hold_width_window(std::size_t bar, std::optional<double> want,
                                           std::optional<XRange> view, std::size_t n);

// Tells the width holds of superseded centrings from the current one.
class CenterSequence {
public:
    // A new centring: its sequence number.
    int64_t next() { return ++seq_; }
    bool is_current(int64_t seq) const { return seq == seq_; }
    int64_t current() const { return seq_; }

private:
    int64_t seq_ = 0;
};

// ---- keyboard and side-button steps -----------------------------------------------------------------

// One bar step: without an armed crosshair the view pans by delta; with it the crosshair moves to
// its bar (round half even) + delta, kept within the bars, and the view also pans by delta when
// that bar is not wholly inside the view (new x < x0 + 0.5 or > x1 - 0.5). A crosshair without a
// position counts as standing in the middle of the view.
struct StepPlan {
    std::optional<int64_t> pan_delta;
    std::optional<double> crosshair_x;
    friend bool operator==(const StepPlan&, const StepPlan&) = default;
};
StepPlan step_bar_plan(int64_t delta, std::size_t n, XRange view, bool crosshair_armed,
                       std::optional<double> crosshair_x);

// ---- edge loading and guards --------------------------------------------------------------------------

// The edge rule, first match wins (width = max(20, view width), reserve = max(60, 0.5 width)):
// "out" when width >= 0.9 n (bar 0); "right" when right_more and x1 >= n - reserve (bar at the
// whole part of max(0, min(n - 1, x1))); "left" when left_more and x0 <= reserve (bar at the
// whole part of max(0, min(n - 1, x0))). nullopt otherwise, without bars, or with neither flag.
std::optional<ShiftRequest> edge_request_for(XRange view, std::size_t n, bool left_more,
                                             bool right_more);

// Flags that keep the range-change handling from reacting to the chart's own moves, and the
// throttle of slice requests. Times are monotonic-clock seconds.
struct ViewGuards {
    bool edge_suppress = false;       // around a move that must not trigger edge loading
    int program_view_freeze = 0;      // count of program-driven moves in progress
    double freeze_touch_at = 0.0;     // time of the latest raise of the counter
    double edge_last_emit = 0.0;      // time of the latest slice request
    bool yfit_busy = false;           // a y fit is applying its windows

    void raise_freeze(double now) {
        ++program_view_freeze;
        freeze_touch_at = now;
    }
    void lower_freeze() { program_view_freeze = program_view_freeze > 0 ? program_view_freeze - 1 : 0; }
};

inline constexpr double kFreezeStaleSeconds = 2.0;  // a counter untouched this long is released
inline constexpr double kEdgeThrottleSeconds = 0.5; // no two slice requests closer than this

// What one change of the price row's x range asks for.
struct XRangeChange {
    bool fit_y = false;                          // a user change: fit the rows' y to the view
    std::optional<double> preferred_view_bars;   // a user change at least 20 bars wide
    std::optional<ShiftRequest> request;         // emit it (edge_last_emit is already stamped)
};
// The range-change handler: releases a stale freeze counter (> 2 s), treats the change as the
// user's when no guard is set, and applies the edge rule unless suppressed, frozen, without flags
// or within 0.5 s of the last request. `view` is nullopt when the range cannot be read.
XRangeChange on_x_range_changed(ViewGuards& guards, double now, std::optional<XRange> view,
                                std::size_t n, bool left_more, bool right_more);

// ---- overlay bounds --------------------------------------------------------------------------------------

// Bar indices between which contract-switch lines are drawn: (max(0, int(x0) - 2),
// min(n - 1, int(x1) + 2)); (0, 0) without bars; the whole frame when the view cannot be read.
// right may be below left when the view lies outside the bars.
std::pair<int64_t, int64_t> main_chain_visible_bounds(std::size_t n, std::optional<XRange> view);

// Pixels per bar in view: max(1, view width in pixels) / max(1, x width in bars).
double pixels_per_bar(double view_px_width, double x_width);

}  // namespace orrery::chart::engine
