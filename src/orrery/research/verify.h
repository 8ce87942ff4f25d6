#pragma once
// Verification of one run cell: eight computed questions that each try to take the cell's result
// apart, in a fixed order, followed by two questions listed as not done. Seven questions work on the
// cell's closed trades, the ledger and the market data already at hand; only the one-more-tick
// question reruns the backtest, once, through a function the caller supplies.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/frame/bar_frame.h"
#include "orrery/research/cell.h"
#include "orrery/research/store.h"
#include "orrery/research/verify_sheet.h"

namespace orrery::research {

// Reruns the cell's strategy on the same bars with the given ticks of slippage; its trades.
using 重跑函数 = std::function<std::vector<Trade>(int ticks)>;

// ---- questions on the trade sequence -------------------------------------------------------------------

拆台题 靠一笔还是靠多笔(const std::vector<Trade>& trades);
拆台题 每年都赚吗(const std::vector<Trade>& trades);
拆台题 样本外还行吗(const std::vector<Trade>& trades, double 切点 = 0.7);
拆台题 滚动前进(const std::vector<Trade>& trades, int 段数 = 5);

// ---- questions against other evidence ----------------------------------------------------------------

// The strategy's other run symbols in the same book (period, slippage, segment, data window, every
// version): do enough of them score above 0.5?
拆台题 换别的品种(const 账本& ledger, std::string_view 策略id, std::string_view 周期, std::string_view 当前品种,
                  int64_t 滑点 = 0, std::optional<double> 年限 = std::nullopt, std::string_view 段 = 全量);
// Is the score above the bar raised for every cell the ledger holds?
拆台题 试过多少次(const 账本& ledger, double 分);
// Does the strategy beat buying one contract on the first close and holding it to the last?
拆台题 跑赢持有了吗(const std::vector<Trade>& trades, const frame::BarFrame* 行情, std::optional<double> 乘数);
// Does the profit survive one more tick of slippage?
拆台题 加一跳还赚吗(const std::vector<Trade>& trades, const 重跑函数& 再跑一次, int 当前跳数);

// ---- the entry ----------------------------------------------------------------------------------------------

struct 验收输入 {
    int64_t 滑点 = 0;                         // the book's slippage ticks
    const frame::BarFrame* 行情 = nullptr;     // the bars the run used (cut to the book's segment)
    std::optional<double> 乘数;               // their contract's true multiplier
    重跑函数 再跑一次;                        // reruns the same run with other ticks
    std::optional<double> 年限;               // the book's data window
    std::string 段 = std::string(全量);       // the book's segment
};

// The filled sheet of one cell from the trades of one backtest of it (an open final row removed
// first). Without a closed trade: one doubt "样本" and the two questions not done, no time. Errors
// of a question, of the ledger or of the trades reach the caller.
验收单 验收(const std::vector<Trade>& trades, const 账本& ledger, std::string_view 策略id, std::string_view 品种,
            std::string_view 周期, double 分, const 验收输入& input = {});

}  // namespace orrery::research
