#pragma once
// The strategy runner: the one entry through which every part of the program turns a strategy
// instance id and a bar frame into a BacktestResult, costs included.
//
// One run: the strategy of the instance's base id produces the raw trades (a base id without a
// strategy gives none, which is no error); then, in this order and only on a non-empty list,
// intraday close truncation, tick snapping, slippage and fees; then the realised equity curve from
// INITIAL_CASH. Progress goes out as 1, the strategy's own 0..100 mapped to 2..90, the equity
// curve's mapped to 90..99, and 100. The runner keeps no state and runs on the caller's thread.
//
// The built-in strategies, their shared fill rule, progress helpers and text tables are declared
// in the headers included here.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orrery/backtest/builtin_strategies.h"
#include "orrery/backtest/engine.h"
#include "orrery/backtest/intraday_truncation.h"
#include "orrery/backtest/signal_fill.h"
#include "orrery/backtest/strategy_progress.h"
#include "orrery/backtest/strategy_tables.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/json_fwd.h"

namespace orrery::backtest {

// `strategy_id`: the instance id ("turtle_breakout@c1" runs turtle_breakout; the truncation and a
// user strategy get the whole id). `runtime_parameters`: the instance's stored values (null or {}
// for none), handed only to pullback_quality_score and user strategies. `滑点跳数`: ticks per fill,
// truncated toward zero; none reads the global setting once. `收手续费` off or an empty trade list
// charges no fees; `手续费倍数` scales the standard rates.
//
// Errors of the strategy, the slippage, the fees, the equity curve and the progress receiver reach
// the caller; a failure of the tick snapping leaves the fills unsnapped. A failure of the intraday
// truncation fails the run with IntradayTruncationError: an intraday strategy never silently keeps
// overnight positions.
BacktestResult run_strategy(std::string_view strategy_id, std::string_view strategy_name,
                            const frame::BarFrame& df, const ProgressCallback& progress_callback = {},
                            const Json& runtime_parameters = Json::object(),
                            std::optional<double> 滑点跳数 = std::nullopt, bool 收手续费 = true,
                            double 手续费倍数 = 1.0);

}  // namespace orrery::backtest
