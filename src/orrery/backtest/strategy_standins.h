#pragma once
// Strategies the runner dispatches to whose implementations are not linked into this build yet: the
// moving-average and volume-position pullback families, the two pullback-quality strategies and
// the user-strategy sandbox. Each has its final name and signature and, until the real one replaces
// its definition here, refuses to run with StrategyUnavailableError, so no caller ever mistakes a
// missing strategy for one that found no trades.
#include <string_view>
#include <vector>

#include "orrery/backtest/engine.h"
#include "orrery/backtest/strategy_progress.h"
#include "orrery/data/bar_frame.h"
#include "orrery/support/error.h"
#include "orrery/support/json_fwd.h"

namespace orrery::backtest {

// "策略尚未接入：<base id>" (the whole instance id for a user strategy).
class StrategyUnavailableError : public orrery::Error {
public:
    using orrery::Error::Error;
};

std::vector<Trade> pullback_ma(const data::BarFrame& df, const ProgressCallback& progress_callback = {});
std::vector<Trade> volume_position_pullback(const data::BarFrame& df, const ProgressCallback& progress_callback = {});
std::vector<Trade> vp_pullback_standard(const data::BarFrame& df, const ProgressCallback& progress_callback = {});
std::vector<Trade> vp_pullback_strict(const data::BarFrame& df, const ProgressCallback& progress_callback = {});
std::vector<Trade> vp_pullback_ma20_exit(const data::BarFrame& df, const ProgressCallback& progress_callback = {});
std::vector<Trade> deep_pullback_reconfirm(const data::BarFrame& df, const ProgressCallback& progress_callback = {});
// `parameters`: the instance's runtime parameter values (null or {} for none).
std::vector<Trade> pullback_quality_score(const data::BarFrame& df, const ProgressCallback& progress_callback,
                                          const Json& parameters);
// The user's strategy file of `instance_id`, run in the restricted namespace.
std::vector<Trade> run_custom_strategy(std::string_view instance_id, const data::BarFrame& df,
                                       const ProgressCallback& progress_callback, const Json& runtime_parameters);

}  // namespace orrery::backtest
