#include "orrery/batch/recost.h"

#include <fmt/format.h>

#include "orrery/backtest/strategy_tables.h"

namespace orrery::batch {

backtest::CostedTrades costed_trades(const BatchResult& row, CostChoice cost) {
    return backtest::套用成本(row.df(), row.result.trades, cost.slippage_ticks, cost.commission_multiple);
}

backtest::BacktestResult costed_result(const BatchResult& row, CostChoice cost) {
    auto [trades, fees] = costed_trades(row, cost);
    backtest::BacktestResult out;
    out.strategy_name = row.result.strategy_name;
    out.equity = backtest::equity_from_trades(row.df(), trades, backtest::INITIAL_CASH);
    out.trades = std::move(trades);
    out.initial_cash = backtest::INITIAL_CASH;
    out.滑点跳数 = cost.slippage_ticks;
    out.手续费合计 = fees;
    return out;
}

std::string cost_note_suffix(CostChoice cost) {
    return fmt::format("·滑{}跳·费{}倍", cost.slippage_ticks, fmt::format("{:g}", cost.commission_multiple));
}

}  // namespace orrery::batch
