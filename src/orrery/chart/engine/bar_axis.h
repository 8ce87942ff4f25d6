#pragma once
// Bar-index x arithmetic: view limits, whole-bar windows, the bars a view shows, the bar under an
// x, and the searches that turn a time into a bar position.
//
// Times are the bars' start times in x order (ascending). A missing time (not-a-time) sorts after
// every time in the searches, as a missing timestamp does in a sorted search over datetimes.
#include "orrery/chart/engine/types.h"
#include "orrery/support/naive_time.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace orrery::chart::engine {

using support::NaiveTime;

// The x range a view of n bars may cover: [-kSideMargin, n + kRightMarginCandles - kSideMargin],
// that is [-0.5, n + 4.5].
XRange x_limits(std::size_t n);

// Keeps a window's width and moves it inside the limits: first against the right limit, then
// against the left one, so the left limit wins when the window is wider than the limits.
XRange clamp_to_limits(XRange window, std::size_t n);

// The whole-bar window of a programmatic x move between two edges given in either order:
// left = whole part of max(0, smaller edge); right = whole part of max(left + 1, larger edge).
// At least one bar wide; no upper clamp (the right edge may lie beyond the last bar).
BarWindow x_window_bounds(double a, double b);

// The bars whose values a y fit of the visible range [x0, x1] uses: left = whole part of
// max(0, min(n - 1, x0)); right = whole part of max(left + 1, min(n - 1, x1)). nullopt for n == 0.
std::optional<BarWindow> visible_fit_bars(XRange view, std::size_t n);

// The bars a restored x range [left, right] is fitted to: li = whole part of
// max(0, min(n - 1, left)), ri = whole part of max(li + 1, min(n - 1, right)); (0, 1) without bars.
BarWindow restore_fit_bars(double left, double right, std::size_t n);

// Bars that a painter must draw for the view [x0, x1]: every bar whose span i - 0.5 .. i + 0.5
// meets the view; nullopt when none does.
std::optional<BarWindow> bars_in_view(XRange view, std::size_t n);

// The rows a data-source range [x0, x1] counts, before clipping to the rows: from the whole part of
// x0 + 0.5 to the whole part of x1 (both the whole part of x1 when x0 == x1).
BarWindow source_rows(double x0, double x1);

// The bar under x: the nearest whole number (halves to the even neighbour); nullopt when it is not
// a bar of the frame (below 0 or not below n).
std::optional<int64_t> bar_at_x(double x, std::size_t n);

// A crosshair's x snapped to the nearest bar (halves up) and kept within the bars; x itself when
// there are no bars.
double snap_x_to_bar(double x, std::size_t n);

// ---- time searches ---------------------------------------------------------------------------

// The first position whose time is not before t (a sorted search, left side), 0..n.
std::size_t search_left(std::span<const NaiveTime> times, NaiveTime t);

// The bar a time anchors to: search_left clamped to 0..n-1; nullopt without bars or for a
// missing t.
std::optional<std::size_t> anchor_bar(std::span<const NaiveTime> times, NaiveTime t);

// The bar nearest to t, ties to the earlier bar: the search_left position clamped to the last
// bar, stepped back by one when the previous bar is at least as close. nullopt without bars or
// for a missing t.
std::optional<std::size_t> nearest_bar(std::span<const NaiveTime> times, NaiveTime t);

// Whether first bar time <= t <= last bar time; false without bars, for a missing t, or when
// either end is missing.
bool contains_time(std::span<const NaiveTime> times, NaiveTime t);

// How many bar positions to add to an old x so that it points at the same time in the new bars.
// The anchor is the first non-missing old time at or after the new frame's first time (the first
// non-missing old time when there is none); the result is its new position (search_left, clamped
// to 0..new n - 1) minus its old position. 0 when either series is empty or every time is missing.
// Appending on the right gives 0; k bars added on the left give k; a frame that dropped k bars on
// the left gives -k, so the view stays on the same times.
int64_t x_index_shift(std::span<const NaiveTime> old_times, std::span<const NaiveTime> new_times);

}  // namespace orrery::chart::engine
