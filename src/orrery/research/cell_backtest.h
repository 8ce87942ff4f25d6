#pragma once
// One backtest of one research cell, and the slippage books of its result.
//
// Every figure comes from the single strategy entry run_strategy and the properties of the result it
// returns: the figure booked into the research ledger for a strategy, symbol, period, data window and
// slippage is the figure the user gets in the main window for the same inputs. A user strategy runs
// where run_strategy sends it (a strategy-host child in the window process); built-ins run in C++.
//
// Slippage is applied after the strategy ran and never changes a signal, so one run is re-costed by
// arithmetic into the 0, 1 and 2 tick books; the costly strategy evaluation runs once.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/backtest/engine.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/marketdata/market_data_source.h"

namespace orrery::research {

// The initial cash drawdown fractions fall back to when a result carries none.
inline constexpr double 初始资金 = 500000.0;

// The metric map of one book.
struct 指标 {
    double 总盈亏 = 0.0;
    double 收益率 = 0.0;
    double 最大回撤 = 0.0;  // fraction of the initial cash
    double 胜率 = 0.0;
    double 稳定度 = 0.0;
    friend bool operator==(const 指标&, const 指标&) = default;
};

// Books by slippage tick count.
using 滑点账 = std::map<int, 指标>;

// The outcome of run_backtest.
struct 回测记录 {
    std::string 策略;  // the instance id that ran
    std::string 品种;
    std::string 周期;
    int64_t 笔数 = 0;   // trades, an open position at the end included
    double 总盈亏 = 0.0;
    double 收益率 = 0.0;
    double 最大回撤 = 0.0;
    double 胜率 = 0.0;
    std::vector<backtest::Trade> trades;  // at the run's own slippage, net of fees
    double 稳定度 = 0.0;
    std::optional<滑点账> 三账;  // absent when computing the books failed

    // One line: "<策略> @ <品种>/<周期>：<笔数> 笔　收益 +12.3%　回撤 5.6%　直不直 0.87　胜率 45%".
    std::string 摘要() const;
};

struct 回测选项 {
    std::optional<double> years;           // data window loaded when no frame is given
    const frame::BarFrame* df = nullptr;    // the bars to run on; loaded when absent
    std::string 策略名;                    // the run's display name; the id when empty
    int 滑点 = 0;                          // ticks of slippage of the run
    std::optional<std::string> segment;    // "研究", "验证" or "锁定"; absent: no cut
};

// Reads the bars of a symbol and period over a data window (absent: all history); throws what the
// loader throws. The default is the market-data front door over `source`.
using 行情加载 = std::function<frame::BarFrame(std::string_view symbol, std::string_view period,
                                             std::optional<double> years)>;
行情加载 默认行情加载(const marketdata::MarketDataSource& source = {});

// The bars a cell of one book runs on: the data window is counted back from the last bar of the
// segment (研究, 验证), so a window book of a segment holds that segment's last years; the locked
// segment and "全量" load the window as it stands. The frame is cut to the segment already.
frame::BarFrame 本账行情(std::string_view symbol, std::string_view period, std::optional<double> years,
                       std::string_view 段, const 行情加载& loader);

// The metric map of a result: the cash is its initial_cash (初始资金 when that is 0 or missing).
指标 metrics_from(const backtest::BacktestResult& result);

// Runs the strategy once: bars (unless given, 本账行情 through the market-data front door), then, with
// a segment, the unlock check of the locked segment (锁定段未解锁), the cut (数据段错误 for an unknown
// name) and the refusal of an empty segment ("<symbol> 在<segment>段无数据（该品种上市晚于段界）"); then
// run_strategy with exactly `滑点` ticks and fees at the standard rate; then the metrics and the
// slippage books (an error there leaves 三账 absent). Other errors reach the caller.
回测记录 run_backtest(std::string_view instance_id, std::string_view symbol, std::string_view period = "1交易日",
                      const 回测选项& options = {});

// The books of one run made at `已用滑点` ticks: the run's own under that count, and the other
// allowed counts (0, 1, 2) re-costed from the same trades with their equity rebuilt. Without trades,
// a copy of the run's book under 0, 1 and 2. When the product's multiplier is not registered, only
// the run's own book. Errors of the re-costing reach the caller.
滑点账 三本滑点账(const backtest::BacktestResult& result, const frame::BarFrame& df, int 已用滑点 = 0);

// The trades with `跳数` ticks of slippage taken back out: entries and exits moved back by
// 跳数 × tick in the trader's favour and each closed trade's pnl raised by 2 × 跳数 × tick × 乘数; an
// open trade moves its entry only. The inverse of backtest::打滑点 (MoneyValueError on a direction
// that reads as neither long nor short).
std::vector<backtest::Trade> 反打滑点(const std::vector<backtest::Trade>& trades, int 跳数, double tick, double 乘数);

}  // namespace orrery::research
