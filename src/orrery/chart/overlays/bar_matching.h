#pragma once
// Placing trade events on the displayed bars: a time to its nearest bar, a price against the range
// of one bar (with a generous band), a trade's prices against its entry and exit bars, and the
// chart point of a trade's entry or exit signal. Nothing here fails on bad input: a missing time,
// a NaN price or an index off the bars gives no bar, false or the caller's fallback point.
#include "orrery/backtest/engine.h"
#include "orrery/support/naive_time.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace orrery::frame {
class BarFrame;
}

namespace orrery::chart::overlays {

using support::NaiveTime;

// A trade as the chart draws it: a result trade, or the display copy of a trade still open at the
// end of the data, whose exit is the last bar at its close and whose pnl is in price points.
struct DisplayTrade {
    backtest::Trade trade;
    bool open_display = false;
};

// A point on the price row: x in bars (bar i at x = i, half-way values for midpoints), y the price.
struct ChartPoint {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const ChartPoint&, const ChartPoint&) = default;
};

// The bar nearest to `value` in ascending `times`, the earlier bar on equal distance; a time
// before the first bar gives 0, after the last the last index. None for no bars or a missing time.
std::optional<std::size_t> time_to_index(std::span<const NaiveTime> times, NaiveTime value);

// The same, but none for a time earlier than the first or later than the last bar time (both
// ends included).
std::optional<std::size_t> time_to_index_in_range(std::span<const NaiveTime> times, NaiveTime value);

// Whether `price` plausibly belongs to bar `index` of `bars` ("low"/"high" columns): within
// [low - pad, high + pad], where span = max(high - low, |price| x 0.001, 1e-06) and
// pad = max(span x 0.75, |price| x 0.002, 1.0). False for no bar, a missing column or a
// non-finite value.
bool bar_contains_price(const frame::BarFrame& bars, std::optional<int64_t> index, double price);

// The entry price on the entry bar and, unless the trade is an open display, the exit price on
// the exit bar.
bool trade_prices_match_bars(const frame::BarFrame& bars, const DisplayTrade& trade, std::optional<int64_t> entry_idx,
                             std::optional<int64_t> exit_idx);

enum class SignalSide { entry, exit };

// The bar and price on which the strategy decided the entry (or exit): the recorded signal time
// mapped with time_to_index_in_range and the recorded signal price; the fallback point when the
// trade has no such signal or its time lies outside the bars.
ChartPoint signal_point(std::span<const NaiveTime> times, const backtest::Trade& trade, SignalSide which,
                        ChartPoint fallback);

}  // namespace orrery::chart::overlays
