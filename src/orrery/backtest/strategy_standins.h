#pragma once
// The user-strategy sandbox the runner dispatches custom_code instances to, while its
// implementation is not linked into this build: it has its final name and signature and refuses to
// run with StrategyUnavailableError, so no caller ever mistakes a missing strategy for one that
// found no trades.
#include <string_view>
#include <vector>

#include "orrery/backtest/engine.h"
#include "orrery/backtest/strategy_progress.h"
#include "orrery/data/bar_frame.h"
#include "orrery/support/error.h"
#include "orrery/support/json_fwd.h"

namespace orrery::backtest {

// "策略尚未接入：<instance id>".
class StrategyUnavailableError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// The user's strategy file of `instance_id`, run in the restricted namespace.
std::vector<Trade> run_custom_strategy(std::string_view instance_id, const data::BarFrame& df,
                                       const ProgressCallback& progress_callback, const Json& runtime_parameters);

}  // namespace orrery::backtest
