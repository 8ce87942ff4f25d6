#pragma once
// Trading fees and the re-costing of raw trades.
//
// 扣手续费 is the strategy runner's fee stage: it charges the opening and the closing side of every
// closed trade, at the product's rates (contract_terms) scaled by a factor. 套用成本 re-costs the
// raw trades of a run made without slippage and fees (already truncated and snapped to the tick)
// for any slippage count and fee factor, so a change of cost choice never re-runs a strategy. A
// position still open at the end of the data is never charged: the equity curve books only
// realised results.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orrery/backtest/engine.h"

namespace orrery::frame {
class BarFrame;
}  // namespace orrery::frame

namespace orrery::backtest {

// Trades after a cost stage, with the fees it deducted in total.
using CostedTrades = std::pair<std::vector<Trade>, double>;

// Each closed trade's pnl less its round-trip fee, money for one lot: 手续费值 × 2.0 × 倍数 for a
// per-lot product, (entry_price + exit_price) × 乘数 × 手续费值 / 10000.0 × 倍数 otherwise, with
// 规格(symbol) resolved once per call. Open trades pass unchanged. Errors of 规格 pass through.
CostedTrades 扣手续费(const std::vector<Trade>& trades, std::string_view symbol, double 倍数 = 1.0);
// 扣手续费 on `trades` itself (the strategy runner's stage); returns the fees deducted in total. An
// error of 规格 comes before any trade is changed.
double deduct_fees_in_place(std::vector<Trade>& trades, std::string_view symbol, double 倍数 = 1.0);

// Raw trades re-costed: 打滑点 with `滑点跳数` ticks (none, 0 or fewer: no slippage) at the tick of
// the frame's symbol and 真实乘数 of the frame, then 扣手续费 at `手续费倍数` (none or 0: the
// standard 1.0). Equals, trade for trade and in the fee total, run_strategy with the same ticks and
// a non-zero factor. Errors of the stages pass through.
CostedTrades 套用成本(const frame::BarFrame& df, const std::vector<Trade>& raw_trades,
                      std::optional<long long> 滑点跳数 = std::nullopt,
                      std::optional<double> 手续费倍数 = std::nullopt);

// The first row's `symbol` text of the frame; "" for a frame without rows or without a text
// `symbol` column.
std::string df_symbol(const frame::BarFrame& df);

}  // namespace orrery::backtest
