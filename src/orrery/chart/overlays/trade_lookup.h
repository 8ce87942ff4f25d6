#pragma once
// Indexing the trades of a backtest result against the bars of the loaded slice once per plot, so
// that everything drawn later reads ready bar indices: every drawable trade with its entry and exit
// bar, the trade by its global number (the report table's numbering of the whole result), and the
// trades acting at each opening or closing time. On a slice that reaches the end of the data a
// trade without an exit on the bars is shown as open up to the last bar at its close.
#include "orrery/chart/overlays/bar_matching.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace orrery::chart::overlays {

struct TradeIndexRecord {
    DisplayTrade display_trade;
    std::size_t entry_idx = 0;
    std::size_t exit_idx = 0;
    std::size_t trade_pos = 0;  // position of the trade in the slice's trade list
};

struct TradeLookup {
    std::vector<TradeIndexRecord> records;                       // in trade order
    std::map<int64_t, std::size_t> by_trade_no;                  // global number -> record position
    std::map<int64_t, std::vector<std::size_t>> by_action_time;  // action time (ns) -> record positions

    // The records listed under a global number, else under an action time (at most `limit`).
    std::vector<std::size_t> find(std::optional<int64_t> trade_no, NaiveTime action_time) const;
};

// The trade's normalised side from its direction.
std::string trade_side(const backtest::Trade& trade);

// `bars` holds the slice ("datetime", "close", "low", "high"); `numbers` the global number of each
// trade by position (shorter lists fall back to position + 1); `right_more` is true when data
// exists right of the slice, in which case no trade is shown as open.
TradeLookup build_trade_lookup(const frame::BarFrame& bars, std::span<const backtest::Trade> trades,
                               std::span<const int64_t> numbers, bool right_more);

}  // namespace orrery::chart::overlays
