#include "orrery/chart/engine/crosshair.h"

#include "orrery/chart/engine/ticks.h"
#include "orrery/support/pytext.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <vector>

namespace orrery::chart::engine {

namespace {

std::string hour_minute(NaiveTime t) { return fmt::format("{:02d}:{:02d}", t.hour(), t.minute()); }

}  // namespace

namespace {

// The difference held by more than half of the present differences, if any: it fills both middle
// places of the sorted differences, so it is their median. Two passes and no copy of the series.
std::optional<int64_t> majority_spacing(std::span<const NaiveTime> times) {
    int64_t candidate = 0;
    std::size_t votes = 0;
    for (std::size_t i = 1; i < times.size(); ++i) {
        if (times[i].is_nat() || times[i - 1].is_nat()) continue;
        const int64_t d = times[i].nanos() - times[i - 1].nanos();
        if (votes == 0) candidate = d;
        votes += d == candidate ? 1 : 0;
        votes -= d != candidate ? 1 : 0;
    }
    std::size_t present = 0;
    std::size_t held = 0;
    for (std::size_t i = 1; i < times.size(); ++i) {
        if (times[i].is_nat() || times[i - 1].is_nat()) continue;
        ++present;
        held += times[i].nanos() - times[i - 1].nanos() == candidate ? 1 : 0;
    }
    if (present == 0 || held * 2 <= present) return std::nullopt;
    return candidate;
}

}  // namespace

std::optional<int64_t> median_bar_spacing(std::span<const NaiveTime> times) {
    if (const auto majority = majority_spacing(times)) return majority;
    std::vector<int64_t> diffs;
    diffs.reserve(times.size());
    for (std::size_t i = 1; i < times.size(); ++i) {
        if (times[i].is_nat() || times[i - 1].is_nat()) continue;
        diffs.push_back(times[i].nanos() - times[i - 1].nanos());
    }
    if (diffs.empty()) return std::nullopt;
    const std::size_t m = diffs.size() / 2;
    std::nth_element(diffs.begin(), diffs.begin() + static_cast<std::ptrdiff_t>(m), diffs.end());
    const int64_t upper = diffs[m];
    if (diffs.size() % 2 == 1) return upper;
    const int64_t lower = *std::max_element(diffs.begin(), diffs.begin() + static_cast<std::ptrdiff_t>(m));
    return lower + (upper - lower) / 2;
}

std::string crosshair_time_text(std::span<const NaiveTime> times, double x, std::optional<int64_t> spacing_nanos) {
    const std::size_t n = times.size();
    if (n == 0 || !std::isfinite(x)) return {};
    const double r = std::clamp(round_half_even(x), 0.0, static_cast<double>(n - 1));
    const auto i = static_cast<std::size_t>(r);
    const NaiveTime ts = times[i];
    if (ts.is_nat()) return {};
    const std::string_view weekday = kWeekdayChars[ts.weekday()];
    constexpr int64_t kTwentyHours = 20 * NaiveTime::kNanosPerHour;
    if (ts.hour() == 0 && ts.minute() == 0) {
        bool daily = n < 2;
        if (!daily) {
            // The last bar has no successor: its gap to the bar before it decides instead.
            if (i + 1 < n) {
                const NaiveTime next = times[i + 1];
                daily = next.valid() && next.nanos() - ts.nanos() >= kTwentyHours;
            } else {
                const NaiveTime prev = times[i - 1];
                daily = prev.valid() && ts.nanos() - prev.nanos() >= kTwentyHours;
            }
        }
        if (daily) return fmt::format("{} {}", ts.date_string(), weekday);
    }
    const std::string start = fmt::format("{} {}", ts.date_string(), hour_minute(ts));
    if (spacing_nanos && *spacing_nanos > 0 && *spacing_nanos < kTwentyHours) {
        return fmt::format("{}~{} {}", start, hour_minute(ts.add_nanos(*spacing_nanos)), weekday);
    }
    return fmt::format("{} {}", start, weekday);
}

std::string crosshair_value_text(double y, YRange visible) {
    if (!std::isfinite(y)) return {};
    const double span = std::fabs(visible.y1 - visible.y0);
    int decimals = 2;
    if (std::isfinite(span) && span > 0.0) decimals = std::min(8, value_tick_decimals(span / 10.0) + 1);
    return support::py_format_fixed(y, decimals);
}

double pin_label_center(double center, double half, double lo, double hi) {
    if (hi - lo > 2.0 * half) return std::max(lo + half, std::min(hi - half, center));
    return center;
}

bool time_label_visible(bool bottom_row, bool text_empty, XRange view, double crosshair_x) {
    return bottom_row && !text_empty && view.x0 - 0.5 <= crosshair_x && crosshair_x <= view.x1 + 0.5;
}

bool value_label_visible(bool text_empty, YRange view, double crosshair_y) {
    return !text_empty && view.y0 <= crosshair_y && crosshair_y <= view.y1;
}

}  // namespace orrery::chart::engine
