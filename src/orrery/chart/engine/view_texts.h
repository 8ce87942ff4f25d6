#pragma once
// Texts of the K-line chart's navigation: the notice shown while each drawn bar merges several
// source bars, the lines of the bar-details box, and the label and height of the navigation
// marker left by a centring.
#include "orrery/chart/engine/types.h"
#include "orrery/support/naive_time.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrery::frame {
class BarFrame;
}  // namespace orrery::frame

namespace orrery::chart::engine {

using support::NaiveTime;

// ---- merged bars ---------------------------------------------------------------------------------

// The merge factor kept from what the owner passes: the whole part of the value, at least 1; a
// missing (NaN), infinite or zero factor counts as 1.
int64_t merged_bars_factor(double factor);
// "⚠ 缩得太远：<factor> 根<unit> 合并成一根画（放大即回原始K线）　" with the unit the source
// period ("根" when empty); the empty text when the factor is at most 1.
std::string merged_notice_text(int64_t factor, std::string_view period);

// ---- bar details ------------------------------------------------------------------------------------

// The lines of the details box of bar `index`: time, open/high, low/close, change against the
// previous close (the first bar against itself) with its percentage (0 for a zero previous close),
// then volume and open interest when the frame has those columns, then MA10/MA20/MA60/MA120 when
// present and not missing. Empty when index is not a bar of the frame.
std::vector<std::string> bar_details_lines(const frame::BarFrame& frame, std::size_t index);

// ---- navigation marker --------------------------------------------------------------------------

// The marker's label: `label` when not empty, else the requested time as "%Y-%m-%d %H:%M:%S".
std::string navigation_label_text(NaiveTime value, std::string_view label);
// The label's height: 8 % of the visible price range below its top; the bar's high when the
// range cannot be read.
double navigation_label_y(std::optional<YRange> price_view, double bar_high);

}  // namespace orrery::chart::engine
