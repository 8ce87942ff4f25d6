#pragma once
// The date range of a batch: how many recent years the loader is asked for, and the cut of a task's
// bars to the range chosen in the window.
#include <optional>
#include <string_view>

#include <QDate>

#include "orrery/frame/bar_frame.h"

namespace orrery::batch {

// Years of a range choice: 1, 3 or 5, the first of them whose digit occurs in the text ("最近3年"
// gives 3); none for "全部", "自定义" and any text without one of those digits.
std::optional<int> recent_years(std::string_view range_mode);

// Whether a range choice is the custom range: the text holds "自", or "custom" in any letter case
// (and names no recent years).
bool is_custom_range(std::string_view range_mode);

// The bars of `df` inside the range: rows without a readable time dropped; with recent years, from
// the last bar's time moved back that many calendar years (29 February lands on 28 February) to the
// last bar; with the custom range, from `start_date` 00:00:00 to `end_date` 23:59:59, both ends
// inclusive; otherwise every row with a time. A frame without rows comes back as it is. The input is
// never changed. A start after the end gives no rows.
frame::BarFrame trim_to_range(const frame::BarFrame& df, std::string_view range_mode, QDate start_date,
                              QDate end_date);

}  // namespace orrery::batch
