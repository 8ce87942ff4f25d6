#pragma once
// The two ways a user strategy runs: in this process (child roles) or through the strategy-host
// child (every other process). Internal to the user-strategy files of this folder.
#include <string>
#include <string_view>
#include <vector>

#include "orrery/backtest/custom_strategy_lines.h"
#include "orrery/backtest/engine.h"
#include "orrery/backtest/strategy_progress.h"
#include "orrery/data/bar_frame.h"
#include "orrery/support/json_fwd.h"

namespace orrery::backtest::strategy_internal {

std::vector<Trade> run_custom_strategy_here(std::string_view instance_id, const data::BarFrame& df,
                                            const ProgressCallback& progress_callback, const Json& runtime_parameters);
std::vector<ChartLine> run_custom_chart_lines_here(std::string_view instance_id, const data::BarFrame& df);

std::vector<Trade> run_custom_strategy_in_host(std::string_view instance_id, const data::BarFrame& df,
                                               const ProgressCallback& progress_callback,
                                               const Json& runtime_parameters);
std::vector<ChartLine> run_custom_chart_lines_in_host(std::string_view instance_id, const data::BarFrame& df);

// Imports what strategy code may use and builds the sandbox's own types, so that nothing needs
// more than reading once the sandbox is entered.
void prepare_strategy_runtime();

// The text of the instance's file after the checks every run starts with: the file exists
// (CustomStrategyNotFoundError) and passes the gate (CustomStrategyError). Read errors propagate.
std::string read_checked_source(std::string_view instance_id);

// The gate's problems joined by "；".
std::string join_problems(const std::vector<std::string>& problems);

}  // namespace orrery::backtest::strategy_internal
