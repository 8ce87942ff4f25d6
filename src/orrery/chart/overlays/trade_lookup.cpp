#include "orrery/chart/overlays/trade_lookup.h"

#include "orrery/chart/overlays/trade_overlay_model.h"
#include "orrery/frame/bar_frame.h"

#include <cmath>

namespace orrery::chart::overlays {

std::string trade_side(const backtest::Trade& trade) { return normalize_trade_side(trade.direction); }

std::vector<std::size_t> TradeLookup::find(std::optional<int64_t> trade_no, NaiveTime action_time) const {
    if (trade_no) {
        if (const auto it = by_trade_no.find(*trade_no); it != by_trade_no.end()) return {it->second};
    }
    if (action_time.valid()) {
        if (const auto it = by_action_time.find(action_time.nanos()); it != by_action_time.end()) return it->second;
    }
    return {};
}

namespace {

std::optional<int64_t> as_index(std::optional<std::size_t> index) {
    if (!index) return std::nullopt;
    return static_cast<int64_t>(*index);
}

}  // namespace

TradeLookup build_trade_lookup(const frame::BarFrame& bars, std::span<const backtest::Trade> trades,
                               std::span<const int64_t> numbers, bool right_more) {
    TradeLookup out;
    if (bars.empty() || trades.empty() || bars.column_kind(frame::col::kDatetime) != frame::ColumnKind::Time) return out;
    const std::span<const NaiveTime> times = bars.times();
    const bool has_close = bars.column_kind(frame::col::kClose) == frame::ColumnKind::Number;
    for (std::size_t p = 0; p < trades.size(); ++p) {
        const backtest::Trade& trade = trades[p];
        const int64_t trade_no = p < numbers.size() ? numbers[p] : static_cast<int64_t>(p + 1);
        const auto entry_idx = time_to_index_in_range(times, trade.entry_time);
        auto exit_idx = time_to_index_in_range(times, trade.exit_time);
        DisplayTrade display{trade, false};
        const bool is_open = !exit_idx || trade.exit_time.is_nat() || std::isnan(trade.exit_price);
        if (is_open && right_more) continue;
        if (is_open && has_close) {
            const std::string side = trade_side(trade);
            if (side.empty()) continue;
            const std::size_t latest_idx = bars.rows() - 1;
            const double latest_price = bars.numbers(frame::col::kClose)[latest_idx];
            display.trade.exit_time = times[latest_idx];
            display.trade.exit_price = latest_price;
            display.trade.pnl = trade_pnl_points(side, trade.entry_price, latest_price);
            display.open_display = true;
            exit_idx = latest_idx;
        }
        if (!entry_idx || !exit_idx) continue;
        if (!trade_prices_match_bars(bars, display, as_index(entry_idx), as_index(exit_idx))) continue;
        const std::size_t position = out.records.size();
        out.records.push_back(TradeIndexRecord{std::move(display), *entry_idx, *exit_idx, p});
        out.by_trade_no[trade_no] = position;
        const backtest::Trade& shown = out.records.back().display_trade.trade;
        for (const NaiveTime t : {shown.entry_time, shown.exit_time}) {
            if (time_to_index_in_range(times, t)) out.by_action_time[t.nanos()].push_back(position);
        }
    }
    return out;
}

}  // namespace orrery::chart::overlays
