#pragma once
// The result curves of a batch: each row's event P&L curve (cumulative net profit stepping at the
// trades' exit times, under a cost choice), the one time axis all computed curves share, the
// aggregate of many rows on it, the choice of the rows drawn, and the arithmetic of the plot's
// view: x-range following and a y fit that knows step curves hold their value.
//
// Pure functions and plain records; the plot widget only hands over the ready arrays.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orrery/batch/records.h"
#include "orrery/support/naive_time.h"

namespace orrery::batch {

using support::NaiveTime;

// Cumulative profit (money for one lot, after costs) of the trades closed up to each point; a
// step function: a value holds until the next point. Times strictly ascending.
struct EventCurve {
    std::vector<NaiveTime> times;
    std::vector<double> values;
    int64_t trade_count = 0;  // trades of the row after costs

    bool empty() const { return times.empty(); }
    friend bool operator==(const EventCurve&, const EventCurve&) = default;
};

// The row's curve under the cost choice: (start, 0.0), then one point per distinct exit time of the
// trades closed inside [start, end], then (end, total) when end lies after the last exit. The span
// is the first and last readable bar time; without one, the equity index's span, then the first
// trade's entry and the last trade's exit. Empty when no span can be found. Errors of the cost
// application reach the caller.
EventCurve event_pnl_curve(const BatchResult& row, CostChoice cost);

// One row laid on the shared axis.
struct RowOnAxis {
    std::vector<int32_t> pos;        // index in the axis of each point
    std::vector<double> vals;        // the curve's values
    std::vector<double> increments;  // each value minus the previous one (the first minus 0.0)
};

// The ascending union of the point times of every non-empty curve, and each row on it.
struct SharedAxis {
    std::vector<int64_t> all_ns;            // nanoseconds of each axis position
    std::vector<NaiveTime> common_index;    // the same instants
    std::map<int, RowOnAxis> posmap;        // row -> its arrays, for every non-empty curve
};

// The axis over all curves of `curves` (row -> curve); none when no curve has a point. A curve out
// of time order is sorted in place first.
std::optional<SharedAxis> build_shared_axis(std::map<int, EventCurve>& curves);

// The sum over `rows` (rows missing from the axis are skipped) of each row's last value at or
// before every axis position (0 before a row's first point): one weighted bin count of the
// increments and one running sum.
std::vector<double> aggregate_on_axis(const SharedAxis& axis, const std::vector<int>& rows);

// Of the rows on the axis (`rows` in selection order; others skipped), those drawn: all when at most
// `cap`, else the `cap` with the highest final value, stable (ties keep selection order).
struct DrawPlan {
    std::vector<int> drawable;  // selected rows present on the axis, in selection order
    std::vector<int> drawn;
};
DrawPlan plan_drawn_rows(const SharedAxis& axis, const std::vector<int>& rows, int cap = MAX_DRAWN_CURVES);

// x and y of a row's step curve: its positions and values, then (last axis position, last value).
std::pair<std::vector<double>, std::vector<double>> row_step_xy(const SharedAxis& axis, int row);

// "勾选 <total with thousands commas> 条，只画收益前 <drawn> 条（总曲线仍是全部合计；用筛选换着看）" when
// 0 < drawn < total; otherwise the empty text (the notice is hidden).
std::string cap_notice_text(int drawn, int total);

// Placement over the plot, in the plot's pixels (y is always 10): the aggregate toggle at the top
// right, 12 from the edge, the cap notice centred; never closer than 8 to the left edge. The cost
// overlay sits 14 right of the left axis, at least 60 from the edge (72 when the axis width is not
// known).
inline constexpr int OVERLAY_Y = 10;
int aggregate_button_x(int plot_width, int button_width);
int cap_notice_x(int plot_width, int notice_width);
int cost_overlay_x(std::optional<int> left_axis_width);

// Plot limits after a draw over an axis of `positions` positions.
struct XLimits {
    double x_min = 0.0;
    double x_max = 0.0;        // last position (0 for an empty or one-position axis)
    double min_x_range = 1.0;  // min(20, max(1, x_max))
    double view_x1 = 1.0;      // the first view shows 0 .. max(1, x_max)
};
XLimits x_limits(std::size_t positions);

// Narrowest visible x window, in positions.
inline constexpr double MIN_X_WINDOW = 20.0;
// The x window kept after the view moved to [x0, x1] on an axis of `positions` positions: at least
// min(20, last) wide, at most the whole axis, about the same centre, inside [0, last]. None when the
// axis has fewer than 2 positions (nothing to follow).
std::optional<std::pair<double, double>> follow_x_range(double x0, double x1, std::size_t positions);

// A drawn curve as the y fit reads it: x ascending.
struct DrawnCurve {
    const std::vector<double>* x = nullptr;
    const std::vector<double>* y = nullptr;
};
// The y range fitting the values visible in [x0, x1], counting for each step curve the value it
// holds at the left edge; a margin of 8 % of the span, at least 1.0. None when nothing is visible.
std::optional<std::pair<double, double>> fit_visible_y(const std::vector<DrawnCurve>& curves, double x0, double x1);

}  // namespace orrery::batch
