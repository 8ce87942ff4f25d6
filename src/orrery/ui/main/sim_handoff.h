#pragma once
// The records that hand backtest results to the trading workbench as strategy tasks: one per
// result, with its identity, a note with the historical return, the data window and the most
// recent historical trades, so that the workbench can show the strategy's past entries and exits.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery/support/json_fwd.h"

namespace orrery::frame {
class BarFrame;
}
namespace orrery::backtest {
struct BacktestResult;
struct Trade;
}  // namespace orrery::backtest

namespace orrery::ui::main {

// At most this many trades, and the time span of this many last bars, are handed over.
inline constexpr std::size_t HANDOFF_RECENT_BARS = 1000;
// Bars loaded for a hand-off that comes without its frame.
inline constexpr int HANDOFF_TAIL_ROWS = 1500;

// The result's identity and what it ran on; `years` is null when not known.
struct HandOffSource {
    std::string strategy_id;
    std::string strategy_name;
    std::string symbol;
    std::string period;
    const backtest::BacktestResult* result = nullptr;
    const frame::BarFrame* df = nullptr;  // may be null or empty
    Json years;
};

// The trades that overlap the span of the frame's last 1000 bars (an open trade counts up to the
// end), at most the last 1000 of them, as rows of entry_time, exit_time, direction, entry_price,
// exit_price, pnl, bars, reason, is_open. Empty without a frame, rows or times.
Json serialize_recent_trades(const std::vector<backtest::Trade>& trades, const frame::BarFrame* df);

// The hand-off record of one result (14 keys); `note_prefix` "历史回测收益 " or "批量回测收益 ",
// `source` "main_result" or "batch_result".
Json build_task_handoff(const HandOffSource& source, std::string_view note_prefix, std::string_view source_tag);

// A sum of money with a comma as thousands separator and two decimals: -1,234.50.
std::string money_text(double value);

// The execution settings a task carries for a strategy's stored record: "execution_settings" (a
// copy) and "auto_volume" (its single_open_volume, 1 lot when it names none).
void set_execution_settings_for_task(Json& task, const Json& settings);

}  // namespace orrery::ui::main
