#pragma once
// The crosshair's texts and the geometry of its axis labels: the time text of the bar under the
// crosshair (start, end and weekday), its value text, whether each label shows, and where a label
// sits inside its axis strip.
#include "orrery/chart/engine/types.h"
#include "orrery/support/naive_time.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orrery::chart::engine {

using support::NaiveTime;

// Weekday characters, Monday = 0 ("一") to Sunday = 6 ("日").
inline constexpr std::string_view kWeekdayChars[7] = {"一", "二", "三", "四", "五", "六", "日"};

// The median of the differences between consecutive bar times over the whole series, missing
// differences left out; nullopt when none remains. Callers keep it per series: it costs one pass.
std::optional<int64_t> median_bar_spacing(std::span<const NaiveTime> times);

// The crosshair's time text for x (the bar at the nearest whole number, halves to even, clamped
// into the bars): a bar at 00:00 that is the only bar or whose next bar starts 20 hours or more
// later reads "%Y-%m-%d W"; with a spacing between 0 and 20 hours, "%Y-%m-%d %H:%M~%H:%M W" (the
// end being start + spacing); otherwise "%Y-%m-%d %H:%M W". Empty without bars or for a missing
// time. The last bar is compared with itself (gap 0), as every other bar with its successor.
std::string crosshair_time_text(std::span<const NaiveTime> times, double x, std::optional<int64_t> spacing_nanos);

// The value text of the crosshair: y in fixed decimals chosen from the visible value span (one
// decimal more than a tick step of a tenth of the span needs, at most 8).
std::string crosshair_value_text(double y, YRange visible);

// Where a label of half-length `half` centred on `center` sits along a strip from `lo` to `hi`:
// pushed inward to stay whole when the strip is longer than the label, else left centred.
double pin_label_center(double center, double half, double lo, double hi);

// The time label shows only on the bottom row, with a non-empty text, while the crosshair's bar
// lies within half a bar of the visible x range.
bool time_label_visible(bool bottom_row, bool text_empty, XRange view, double crosshair_x);
// The value label shows with a non-empty text while the value lies within the visible y range.
bool value_label_visible(bool text_empty, YRange view, double crosshair_y);

}  // namespace orrery::chart::engine
