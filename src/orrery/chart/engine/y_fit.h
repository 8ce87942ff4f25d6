#pragma once
// Per-row axis windows: the y range of a row fitted to the values of a window of bars, with a
// margin and with room at the top for the row's info text, and the per-column value caches the
// fits read (built once per frame, so a fit on every drag step never touches the bar frame).
//
// Fitting rules by axis (span = maximum - minimum of the values in range):
//   price row      low/high together   pad max(0.1 span, 0.0008 |high|, 1e-6)  [low - pad, lifted high + pad]
//   equity overlay equity values       pad max(0.25 span, 0.002 |max|, 1.0)    [min - pad, max + pad]
//   volume row     volume, max only    pad max(0.06 max, 1.0)                  [0, lifted max + pad]
//   position ovl.  open interest       pad max(0.6 span, 0.002 |max|, 1.0)     [min - pad, max + pad]
//   any other row  its data columns    pad max(0.08 span, 0.0005 |high|, 1e-6) [low - pad, lifted high + pad]
// "Lifted" passes the top through lift_top with the row's info-text headroom.
#include "orrery/chart/engine/chart_view.h"
#include "orrery/chart/engine/types.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orrery::frame {
class BarFrame;
}  // namespace orrery::frame

namespace orrery::chart::engine {

// Views of the per-bar value columns, which is what the fits read: a chart points them at the
// columns it draws (a number column of its frame is read where it lies, never copied). The viewed
// columns must outlive the view and keep their size while it is used.
struct RangeColumns {
    std::span<const double> high;
    std::span<const double> low;
    std::span<const double> volume;
    std::span<const double> position;
    std::span<const double> equity;
};

// Float columns, one entry per bar (NaN = missing); a column the frame lacks is empty.
struct RangeCache {
    std::vector<double> high;
    std::vector<double> low;
    std::vector<double> volume;
    std::vector<double> position;
    std::vector<double> equity;  // the equity values when an equity line is drawn, else empty

    operator RangeColumns() const { return {high, low, volume, position, equity}; }  // NOLINT: a view
};

// Builds high, low, volume and position from the frame (a text column is parsed as numbers, a
// value that does not parse being NaN); equity is left empty for the caller.
RangeCache build_range_cache(const frame::BarFrame& frame);
// The same into `cache`, reusing its buffers; equity is left as it is.
void refill_range_cache(RangeCache& cache, const frame::BarFrame& frame);
// Points high, low, volume and position of `view` at the frame's number columns of those names; a
// column held as text is parsed into `parsed` (reusing its buffers) and viewed there; a missing
// column is viewed empty. Equity is left as it is. Holds the same values as build_range_cache.
void refer_range_columns(RangeColumns& view, RangeCache& parsed, const frame::BarFrame& frame);

// Minimum and maximum of the finite entries of the arrays over bars first..end-1, where
// first = max(0, int(left)) and end = max(first, int(right) + 1), int() truncating toward zero
// (so right is included, and right -0.5 still takes bar 0). nullopt when nothing finite is there.
struct MinMax {
    double min = 0.0;
    double max = 0.0;
};
std::optional<MinMax> finite_min_max(std::initializer_list<std::span<const double>> arrays,
                                     double left, double right);

// Raises the top of a y range so that [low, high] fills the lower (1 - headroom_frac) of the row:
// low + (high - low) / (1 - headroom_frac). high unchanged when headroom_frac <= 0 or high <= low.
double lift_top(double low, double high, double headroom_frac);

// The share of a row's height its info text needs at its top: 0 when the text is empty (after
// trimming white space) or the row has no height yet, else min(0.45, (text height + 4) / row height).
double axis_info_headroom_frac(std::string_view text, double text_height_px, double row_height_px);

// Highest and lowest value of a data source over the range [x0, x1] and the rows counted
// (rows_in_range rules: from int(x0 + 0.5) to int(x1)); NaN values are skipped, hi/lo are NaN
// when no finite value is there.
struct HiLo {
    double hi = 0.0;
    double lo = 0.0;
    int64_t count = 0;
};
HiLo data_hilo(std::span<const std::span<const double>> columns, double x0, double x1);

// The single rules (nullopt: nothing finite in range).
std::optional<YRange> price_y_window(const RangeColumns& cache, double left, double right, double headroom_frac);
std::optional<YRange> equity_y_window(const RangeColumns& cache, double left, double right);
std::optional<YRange> volume_y_window(const RangeColumns& cache, double left, double right, double headroom_frac);
std::optional<YRange> position_y_window(const RangeColumns& cache, double left, double right);
std::optional<YRange> generic_y_window(const HiLo& hilo, double headroom_frac);

// Ctrl + wheel zooms a row vertically: each event divides the row's vertical zoom factor (1 after a
// new frame) by kZoomBase ^ (delta * wheel_scale_factor), so a notch away from the user zooms in.
double vertical_zoom_scale_after(double current, double delta, double wheel_scale_factor = kWheelScaleFactor);
// The y window of a vertically zoomed row, about the middle of its values in range:
// [mid - r / 2, mid + r / 2] with r = max((hi - lo) / scale, 2e-7); nullopt when nothing is in range.
std::optional<YRange> vertical_zoom_y_window(const HiLo& hilo, double scale);

// What set_axis_window reads besides the view.
struct FitInputs {
    const RangeColumns* cache = nullptr;
    // A row's own data columns: the generic fit of rows without a rule of their own (the MACD row:
    // its zero base, histogram, DIFF and DEA) and the fallback of the price and volume rows.
    std::map<std::string, std::vector<std::span<const double>>, std::less<>> row_columns;
    // Info-text headroom share per row key (absent = 0).
    std::map<std::string, double, std::less<>> headroom;
};

// Fits one row to bars left..right (both included): the price row by its rule and its "equity"
// overlay, the volume row by its rule and its "position" overlay, any other row (or a price or
// volume row whose own rule found nothing) by its data columns. Unless keep_x, x is pinned to
// [left, right]; with keep_x x is never touched. When even the generic fit finds nothing, x is
// still pinned (unless keep_x) and y stays. Returns whether the row's y was set.
bool set_axis_window(ChartView& view, std::string_view row_key, double left, double right,
                     bool keep_x, const FitInputs& in);

// set_axis_window for every row of the view in order (shown or not).
void set_all_axis_windows(ChartView& view, double left, double right, bool keep_x, const FitInputs& in);

}  // namespace orrery::chart::engine
