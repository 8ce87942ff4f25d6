#pragma once
// Costs applied after the fact: a batch result's cost-free trades re-costed under a cost choice
// with 套用成本, which gives trade for trade what a run with those costs would have given, so a
// change of costs never runs a strategy again.
#include <string>

#include "orrery/backtest/costs.h"
#include "orrery/batch/records.h"

namespace orrery::batch {

// The result's trades under the cost choice, with the fees deducted in total. Errors of the cost
// stages (a product without a registered multiplier, an unreadable direction) reach the caller.
backtest::CostedTrades costed_trades(const BatchResult& row, CostChoice cost);

// The result as a run with those costs would report it: the re-costed trades, their realised
// equity curve from INITIAL_CASH on the row's bars, 滑点跳数 and 手续费合计 of the choice, the
// strategy name of the cost-free result. The row itself is not changed.
backtest::BacktestResult costed_result(const BatchResult& row, CostChoice cost);

// "·滑<ticks>跳·费<multiple %g>倍": the cost part of a saved run's note ("·滑1跳·费1.5倍").
std::string cost_note_suffix(CostChoice cost);

}  // namespace orrery::batch
