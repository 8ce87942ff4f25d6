#include "orrery/chart/overlays/bar_matching.h"

#include "orrery/chart/engine/bar_axis.h"
#include "orrery/frame/bar_frame.h"

#include <algorithm>
#include <cmath>

namespace orrery::chart::overlays {

std::optional<std::size_t> time_to_index(std::span<const NaiveTime> times, NaiveTime value) {
    return engine::nearest_bar(times, value);
}

std::optional<std::size_t> time_to_index_in_range(std::span<const NaiveTime> times, NaiveTime value) {
    if (!engine::contains_time(times, value)) return std::nullopt;
    return time_to_index(times, value);
}

bool bar_contains_price(const frame::BarFrame& bars, std::optional<int64_t> index, double price) {
    if (!index || bars.empty() || *index < 0 || static_cast<std::size_t>(*index) >= bars.rows()) return false;
    if (bars.column_kind(frame::col::kLow) != frame::ColumnKind::Number ||
        bars.column_kind(frame::col::kHigh) != frame::ColumnKind::Number) {
        return false;
    }
    double low = bars.numbers(frame::col::kLow)[static_cast<std::size_t>(*index)];
    double high = bars.numbers(frame::col::kHigh)[static_cast<std::size_t>(*index)];
    if (!std::isfinite(low) || !std::isfinite(high) || !std::isfinite(price)) return false;
    if (high < low) std::swap(low, high);
    const double bar_span = std::max({high - low, std::abs(price) * 0.001, 1e-06});
    const double pad = std::max({bar_span * 0.75, std::abs(price) * 0.002, 1.0});
    return low - pad <= price && price <= high + pad;
}

bool trade_prices_match_bars(const frame::BarFrame& bars, const DisplayTrade& trade, std::optional<int64_t> entry_idx,
                             std::optional<int64_t> exit_idx) {
    if (!bar_contains_price(bars, entry_idx, trade.trade.entry_price)) return false;
    if (trade.open_display) return true;
    return bar_contains_price(bars, exit_idx, trade.trade.exit_price);
}

ChartPoint signal_point(std::span<const NaiveTime> times, const backtest::Trade& trade, SignalSide which,
                        ChartPoint fallback) {
    const bool entry = which == SignalSide::entry;
    const std::optional<NaiveTime>& time = entry ? trade.signal_time : trade.exit_signal_time;
    const std::optional<double>& price = entry ? trade.signal_price : trade.exit_signal_price;
    if (!time || !price) return fallback;
    const auto index = time_to_index_in_range(times, *time);
    if (!index) return fallback;
    return {static_cast<double>(*index), *price};
}

}  // namespace orrery::chart::overlays
