#include "orrery/backtest/strategies.h"

namespace orrery::backtest {

BacktestResult run_strategy(std::string_view /*strategy_id*/, std::string_view strategy_name,
                            const data::BarFrame& df, const ProgressCallback& progress_callback,
                            const Json& /*runtime_parameters*/, std::optional<int> 滑点跳数,
                            bool /*收手续费*/, double /*手续费倍数*/) {
    if (progress_callback) progress_callback(1);
    BacktestResult result;
    result.strategy_name = std::string(strategy_name);
    result.initial_cash = INITIAL_CASH;
    // No strategy, no trades: the realised curve stays at the initial cash on every bar.
    if (df.rows() > 0 && df.column_kind(data::col::kDatetime) == data::ColumnKind::Time) {
        result.equity.index = df.times();
        result.equity.values.assign(df.rows(), INITIAL_CASH);
    }
    result.滑点跳数 = 滑点跳数.value_or(0);
    result.手续费合计 = 0.0;
    if (progress_callback) progress_callback(100);
    return result;
}

}  // namespace orrery::backtest
