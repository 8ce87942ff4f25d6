#pragma once
// The chart's base indicators over a bar frame: the four moving averages added as columns
// ("ma10", "ma20", "ma60", "ma120") and the three MACD series of the MACD row. Both are whole-column
// kernels of the series layer with pandas' rules (rolling mean over a full window; unadjusted
// exponential means by span). Neither changes its input.
#include "orrery/frame/bar_frame.h"
#include "orrery/series/indicators.h"

namespace orrery::chart::overlays {

// diff, dea and macd (the histogram), one value per bar.
using MacdColumns = series::Macd;

// The moving-average windows, in the order their columns are added.
inline constexpr std::size_t kMaWindows[] = {10, 20, 60, 120};

// A copy of `df` with "ma10", "ma20", "ma60" and "ma120": means of "close" over the last 10, 20, 60
// and 120 bars, NaN until the window is full and wherever the window holds a missing close. An
// infinite close counts as missing (only the windows holding it are blank). A frame without a
// "close" column, or without rows, is copied as it is.
frame::BarFrame add_moving_averages(const frame::BarFrame& df);
// The same four columns added to `df` itself (replacing columns of those names).
void append_moving_averages(frame::BarFrame& df);
// Makes `out` equal to add_moving_averages(df), overwriting its columns in place (no allocation)
// when it already holds a frame of the same columns, rows and attributes with its moving averages.
void assign_with_moving_averages(frame::BarFrame& out, const frame::BarFrame& df);

// MACD of "close" with the periods given (fractions are cut by the caller): diff = EMA(fast) -
// EMA(slow), dea = EMA(mid) of diff, macd = 2 (diff - dea). A frame without "close" gives NaN
// columns of its length; a period below 1 is refused with std::invalid_argument.
MacdColumns calc_macd(const frame::BarFrame& df, int fast = 12, int slow = 26, int mid = 9);
// The same into `out`, whose buffers are reused.
void calc_macd_into(MacdColumns& out, const frame::BarFrame& df, int fast = 12, int slow = 26, int mid = 9);

}  // namespace orrery::chart::overlays
