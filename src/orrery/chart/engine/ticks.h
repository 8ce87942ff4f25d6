#pragma once
// Tick generation for the value axis (nice steps of 1, 2 or 5 times a power of ten) and for the
// time axis of a bar chart, where ticks sit on bars: calendar boundaries (years, months, Mondays,
// days, hours, minutes, seconds, chosen by the time span in view) mapped to the first bar at or
// after each boundary, labelled with that bar's start time written to the resolution of the series.
// Plus the culling of labels that overlap or stick out of their strip.
#include "orrery/chart/engine/types.h"
#include "orrery/support/naive_time.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orrery::chart::engine {

using support::NaiveTime;

// ---- value axis ------------------------------------------------------------------------------------

struct ValueTick {
    double value = 0.0;
    std::string label;
};

// The step of value ticks: the smallest 1, 2 or 5 times a power of ten whose ticks lie at least
// `min_spacing_px` apart on an axis of `length_px` pixels showing `range`; 0 for an empty or
// unusable range.
double value_tick_step(YRange range, double length_px, double min_spacing_px = 40.0);
// Decimals that write every multiple of `step` exactly (0 for steps of 1 and above).
int value_tick_decimals(double step);
// Ticks at the multiples of the step inside the range, labels in fixed decimals ("-0" written "0").
std::vector<ValueTick> value_ticks(YRange range, double length_px, double min_spacing_px = 40.0);

// ---- time axis -------------------------------------------------------------------------------------

// The usual spacing of the bars in seconds: the median of the non-zero differences between the
// first 100 bar times (missing times left out); 1e-9 when fewer than two bars.
double series_period_seconds(std::span<const NaiveTime> times);

// A bar's start time written to the resolution of its series: the date for daily series
// (period >= 23 h), "%Y-%m-%d %H:%M" for periods >= 59 s, with seconds for periods >= 1 s, with
// milliseconds below. Empty for a missing time.
std::string bar_time_label(NaiveTime t, double period_seconds);

struct TimeTick {
    int64_t bar = 0;
    std::string label;
    friend bool operator==(const TimeTick&, const TimeTick&) = default;
};

// Ticks of the time axis for the view [x0, x1] over an axis `width_px` pixels wide. The mode is
// chosen from the span between the first and last bar in view (years above 2 x 365 days, months
// above 90 days, weeks above 21 days, days above 3 days, 3 hours above 9 hours, hours above 3 hours,
// 15 minutes above 45 minutes, 5 minutes above 15 minutes, minutes above 3 minutes, then 15, 5, 1
// seconds); the boundaries of that mode inside the span (dates normalised to midnight) are thinned
// to about width / ((label length + 2) x 10) - 1 ticks (one fewer for uneven bar spacing, at
// least 4); each boundary goes to the first bar at or after it; labels are the bars' times
// (bar_time_label; the year alone in years mode; the date alone when every label is at midnight).
// Only bars inside the view are kept.
std::vector<TimeTick> time_ticks(std::span<const NaiveTime> times, XRange view, double width_px);

// ---- label culling ---------------------------------------------------------------------------------

// A label's horizontal extent in strip pixels.
struct LabelBox {
    double left = 0.0;
    double right = 0.0;
};
// Which labels to draw, by index: with four or more labels, the first is dropped when it sticks
// out on the left (left < 0) and the last when it sticks out on the right (right > strip width);
// then, from the right, every label reaching into the next kept one is dropped. Boxes are given
// in ascending order.
std::vector<std::size_t> visible_label_indices(std::span<const LabelBox> boxes, double strip_width);

}  // namespace orrery::chart::engine
