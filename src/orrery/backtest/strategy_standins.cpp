#include "orrery/backtest/strategy_standins.h"

#include <string>

namespace orrery::backtest {
namespace {

[[noreturn]] void unavailable(std::string_view base_id) {
    throw StrategyUnavailableError("策略尚未接入：" + std::string(base_id));
}

}  // namespace

std::vector<Trade> pullback_ma(const data::BarFrame&, const ProgressCallback&) { unavailable("pullback_ma"); }
std::vector<Trade> volume_position_pullback(const data::BarFrame&, const ProgressCallback&) {
    unavailable("volume_position_pullback");
}
std::vector<Trade> vp_pullback_standard(const data::BarFrame&, const ProgressCallback&) {
    unavailable("vp_pullback_standard");
}
std::vector<Trade> vp_pullback_strict(const data::BarFrame&, const ProgressCallback&) {
    unavailable("vp_pullback_strict");
}
std::vector<Trade> vp_pullback_ma20_exit(const data::BarFrame&, const ProgressCallback&) {
    unavailable("vp_pullback_ma20_exit");
}
std::vector<Trade> deep_pullback_reconfirm(const data::BarFrame&, const ProgressCallback&) {
    unavailable("deep_pullback_reconfirm");
}
std::vector<Trade> pullback_quality_score(const data::BarFrame&, const ProgressCallback&, const Json&) {
    unavailable("pullback_quality_score");
}
std::vector<Trade> run_custom_strategy(std::string_view instance_id, const data::BarFrame&, const ProgressCallback&,
                                       const Json&) {
    unavailable(instance_id);
}

}  // namespace orrery::backtest
