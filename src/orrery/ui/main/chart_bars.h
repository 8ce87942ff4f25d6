#pragma once
// Bar-table functions of the main chart: the cut to the data window, the merge of a too-long
// slice into coarser bars, and the alignment of an equity curve to displayed bars. No widgets, no
// state; workers and the window call them alike. Frames are shared read-only: a function that
// changes nothing hands back the very frame it was given.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "orrery/frame/bar_frame.h"
#include "orrery/support/naive_time.h"

namespace orrery::ui::main {

using FramePtr = std::shared_ptr<const frame::BarFrame>;

// The bars of the last `years` calendar years (clamped to 1..20) before the newest bar; a bar
// exactly at the cut stays. Rows without a time are dropped. The input itself when nothing changes.
FramePtr filter_df_by_years(const FramePtr& df, int years);

// Merges consecutive bars by the smallest whole factor that leaves at most `max_bars`: datetime
// and open first, high max, low min, close last, volume and amount summed, position last, symbol
// first, overlay columns last; other columns are left out. (input, 1) when nothing is merged.
std::pair<FramePtr, int64_t> downsample_bars_for_chart(const FramePtr& df, int64_t max_bars);

// One equity value per display time: the value at the last source time at or before it (the first
// value before the first source time). Nothing when the series cannot be aligned.
std::optional<std::vector<double>> equity_slice_for_display(std::span<const support::NaiveTime> src_times,
                                                            std::span<const double> equity_values,
                                                            std::span<const support::NaiveTime> display_times);

}  // namespace orrery::ui::main
