#pragma once
// The arithmetic of the report tab's curve, widget-free: display sampling that keeps every
// bucket's extremes, the x window and y fit of the view, the five value labels, the time labels of
// the bottom axis, and the curve's clipboard text and CSV export bytes.
//
// Point i of the displayed lists is drawn at x = i: the x coordinate counts points, not time.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orrery/backtest/engine.h"
#include "orrery/support/naive_time.h"

namespace orrery::ui::report {

// A curve of at most this many points is displayed unsampled.
inline constexpr std::size_t EQUITY_FULL_RES_LIMIT = 120000;
// A longer curve is cut into at most this many buckets.
inline constexpr std::size_t MAX_EQUITY_DISPLAY_POINTS = 6000;

struct DisplayPoints {
    std::vector<support::NaiveTime> datetimes;
    std::vector<double> values;
};

// Every point up to EQUITY_FULL_RES_LIMIT; beyond it the first occurrences of each bucket's lowest
// and highest value in position order, plus the last point.
DisplayPoints sample_equity_for_display(const backtest::EquitySeries& curve);

// The x window after a range change of a curve of n points: at most n − 1 and at least
// min(20, n − 1) wide, kept about its centre and inside [0, n − 1]. None for fewer than 2 points.
std::optional<std::pair<double, double>> clamp_equity_x_window(double x0, double x1, std::size_t n);

// The y range that fits the visible points (positions trunc(x0) to trunc(x1) + 1, the whole curve
// when that window lies outside it), with an 8 % margin (a flat stretch: 1 % of its value, at least
// 1). NaN points are skipped; none when nothing is visible.
std::optional<std::pair<double, double>> fit_equity_y(const std::vector<double>& values, double x0, double x1);

// The five label values at 12, 32, 52, 72 and 92 % of the y range, bottom to top.
std::array<double, 5> equity_y_label_values(double y0, double y1);
// The labels' x: 2.2 % of the visible width right of its left edge.
double equity_y_label_x(double x0, double x1);
// ",.0f" of a value: thousands grouped, no decimals, halves to even.
std::string equity_value_text(double v);

// The point index for a plot x (halves to the even neighbour); none outside [0, n).
std::optional<std::size_t> equity_index_at(double x, std::size_t n);

// The time label of a tick at `value` on a level `spacing` points apart: "%Y" (>= 240), "%Y-%m"
// (>= 20), "%m-%d" (>= 1), "%H:%M" (below); empty outside the times.
std::string equity_tick_text(const std::vector<support::NaiveTime>& datetimes, double value, double spacing);

// One labelled tick of the bottom axis: plot x and text.
struct EquityAxisTick {
    double x = 0;
    std::string text;
    friend bool operator==(const EquityAxisTick&, const EquityAxisTick&) = default;
};

// The bottom axis's ticks for the view [x0, x1] drawn `width_px` wide, on points that have a time.
// Tick spacings climb a 1-2-5 ladder of whole points from about 80 pixels apart; the first spacing
// whose labels all differ and fit between their neighbours (`text_width` measures a label in
// pixels) wins. Labels follow the calendar gap between neighbouring ticks: "%Y" a year or more
// apart, "%Y-%m" a month or more, "%m-%d" a day or more, "%H:%M" closer; the same layer of formats
// as the per-level tick text above, measured in time because one point may stand for a minute or
// a day.
std::vector<EquityAxisTick> equity_axis_ticks(const std::vector<support::NaiveTime>& datetimes, double x0, double x1,
                                              double width_px,
                                              const std::function<double(const std::string&)>& text_width);

// Hover label "%Y-%m-%d\n<value>" and selection label "%Y-%m-%d %H:%M\n<value>".
std::string equity_hover_text(support::NaiveTime t, double v);
std::string equity_selection_text(support::NaiveTime t, double v);

// One "<%Y-%m-%d %H:%M:%S>\t<.2f>" line per point, joined by line feeds, no trailing line feed.
std::string equity_clipboard_text(const backtest::EquitySeries& curve);
// UTF-8 byte-order mark, "datetime,equity", then time (a date alone when every time is midnight)
// and the shortest round-trip value (500000.0), CR LF line ends.
std::string equity_csv(const backtest::EquitySeries& curve);

}  // namespace orrery::ui::report
