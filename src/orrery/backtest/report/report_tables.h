#pragma once
// The calendar and cost tables of the detailed report: realised P&L by year and by month, and the
// same trades re-priced to 0, 1 and 2 ticks of slippage side by side. Each returns one HTML
// fragment built with the report kit; nothing is stored.
#include <string>
#include <string_view>
#include <vector>

#include "orrery/backtest/engine.h"

namespace orrery::frame {
class BarFrame;
}  // namespace orrery::frame

namespace orrery::backtest::report {

// One row per calendar year of the closed trades' exits with a total row, or the empty notice.
std::string 按年表(const std::vector<Trade>& trades);
// A year-by-month grid of the closed trades' summed P&L with its legend line, or the empty notice.
std::string 按月表(const std::vector<Trade>& trades);

// The registered price tick of the symbol's product. MoneyValueError when the product has no
// registered tick: slippage money is never computed on a guessed tick.
double registered_price_tick(std::string_view symbol);

// `result` with its trades re-priced from its own tick count to `到跳` ticks and its realised equity
// rebuilt on `df`. The tick comes from registered_price_tick(symbol), the multiplier from 真实乘数(df);
// both are looked up only when the tick counts differ. Errors of those lookups and of 打滑点 pass.
BacktestResult 换到滑点(const BacktestResult& result, const frame::BarFrame& df, std::string_view symbol, int 到跳);

// The side-by-side table at 0, 1 and 2 ticks (the report's own row marked and shaded), followed by a
// warning when more slippage turns the profit into a loss. A row whose re-pricing fails shows
// "换算失败：" and the escaped message instead of figures.
std::string 滑点对比表(std::string_view symbol, std::string_view period, const frame::BarFrame& df,
                      const BacktestResult& result);

}  // namespace orrery::backtest::report
