#pragma once
// The strategy runner: the one entry through which every part of the program turns a strategy id
// and a bar frame into a BacktestResult.
//
// For now its strategy table is empty: every base id is one without a strategy, which yields a
// result without trades (not an error) whose realised equity curve stays at the initial cash on
// every bar.
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orrery/backtest/engine.h"
#include "orrery/data/bar_frame.h"
#include "orrery/support/json_fwd.h"

namespace orrery::backtest {

// Receives whole percentages 0..100; an empty function means no report.
using ProgressCallback = std::function<void(int)>;

inline constexpr double INITIAL_CASH = 500000.0;

// `runtime_parameters`: parameter values by key (null or an empty object: none). `滑点跳数` unset
// means the global slippage setting. Errors of a strategy or of the cost steps reach the caller.
BacktestResult run_strategy(std::string_view strategy_id, std::string_view strategy_name,
                            const data::BarFrame& df, const ProgressCallback& progress_callback = {},
                            const Json& runtime_parameters = Json::object(),
                            std::optional<int> 滑点跳数 = std::nullopt, bool 收手续费 = true,
                            double 手续费倍数 = 1.0);

}  // namespace orrery::backtest
