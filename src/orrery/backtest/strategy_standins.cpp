#include "orrery/backtest/strategy_standins.h"

#include <string>

namespace orrery::backtest {

std::vector<Trade> run_custom_strategy(std::string_view instance_id, const data::BarFrame&, const ProgressCallback&,
                                       const Json&) {
    throw StrategyUnavailableError("策略尚未接入：" + std::string(instance_id));
}

}  // namespace orrery::backtest
