#include "orrery/chart/overlays/main_chain_lines.h"

#include "orrery/market/trading_calendar.h"

#include <algorithm>
#include <utility>

namespace orrery::chart::overlays {

engine::BarWindow main_chain_visible_bounds(std::optional<engine::XRange> view, std::size_t rows) {
    if (rows == 0) return {0, 0};
    const auto last = static_cast<int64_t>(rows) - 1;
    if (!view) return {0, last};
    return {std::max<int64_t>(0, engine::trunc_to_int(view->x0) - 2),
            std::min<int64_t>(last, engine::trunc_to_int(view->x1) + 2)};
}

std::string segment_display_text(const marketdata::MainChainSegment& segment) {
    return segment.label().empty() ? segment.main_symbol() : segment.label();
}

MainChainLines plan_main_chain_lines(std::span<const NaiveTime> times,
                                     std::span<const marketdata::MainChainSegment> segments, engine::BarWindow bounds) {
    MainChainLines out;
    if (segments.empty() || times.empty() || bounds.right <= bounds.left || bounds.left < 0) return out;
    const auto right = std::min<int64_t>(bounds.right, static_cast<int64_t>(times.size()) - 1);
    NaiveTime visible_start;
    NaiveTime visible_end;
    for (int64_t i = bounds.left; i <= right; ++i) {
        if (!times[static_cast<std::size_t>(i)].valid()) continue;
        if (!visible_start.valid()) visible_start = times[static_cast<std::size_t>(i)];
        visible_end = times[static_cast<std::size_t>(i)];
    }
    if (!visible_start.valid()) return out;
    const std::vector<NaiveTime> day_list = market::trading_day_series(times);
    const std::span<const NaiveTime> days(day_list);

    const marketdata::MainChainSegment* sticky = nullptr;
    std::vector<std::pair<NaiveTime, const marketdata::MainChainSegment*>> started;
    for (const marketdata::MainChainSegment& segment : segments) {
        const NaiveTime start = marketdata::segment_start_bar_time(times, segment.start_time(), days);
        if (!start.valid()) continue;
        if (start <= visible_start) started.emplace_back(start, &segment);
        const NaiveTime end = segment.end_time().empty() ? NaiveTime()
                                                         : marketdata::segment_start_bar_time(times, segment.end_time(), days);
        if (start <= visible_start && (!end.valid() || visible_start < end)) sticky = &segment;
        if (start < visible_start || start > visible_end) continue;
        const auto index = marketdata::segment_start_index(times, segment.start_time(), days);
        if (!index || static_cast<int64_t>(*index) < bounds.left || static_cast<int64_t>(*index) > bounds.right) continue;
        out.lines.push_back({*index, segment_display_text(segment)});
    }
    if (sticky == nullptr && !started.empty()) {
        // The segment that started last at or before the window's first bar; the later one in list
        // order on equal starts.
        std::stable_sort(started.begin(), started.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        sticky = started.back().second;
    }
    if (sticky != nullptr) out.sticky = segment_display_text(*sticky);
    return out;
}

}  // namespace orrery::chart::overlays
