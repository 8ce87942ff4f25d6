#pragma once
// The records of a batch backtest: one task (a strategy on a symbol and period), one finished task
// with the bars it ran on and its cost-free result, and the constants the batch window shares with
// its core (curve palette, the cap on drawn curves, range choices, cost choices and row texts).
//
// A BatchResult never holds costs: its strategy ran with 0 slippage ticks and no fees, and every
// figure the window shows, sums, saves or hands over applies the chosen costs to those raw trades
// afterwards (recost.h), so a change of costs never runs a strategy again.
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "orrery/backtest/engine.h"
#include "orrery/frame/bar_frame.h"

namespace orrery::batch {

// ---- constants -----------------------------------------------------------------------------------

// Palette of the result list and the result curves: the result added when the list holds n entries
// takes colour n mod 8. The eighth colour, white, is also the aggregate curve's.
inline constexpr std::array<std::string_view, 8> CURVE_COLORS = {"#ffff00", "#00eaff", "#ff3b30", "#00d15a",
                                                                 "#ff00ce", "#ff9900", "#b8c0ff", "#ffffff"};
inline constexpr std::string_view AGGREGATE_COLOR = "#ffffff";
// The curve colour of the n-th result entry (n from 0).
inline std::string_view curve_color(std::size_t n) { return CURVE_COLORS[n % CURVE_COLORS.size()]; }

// Most result curves drawn at once; the aggregate still sums every selected row.
inline constexpr int MAX_DRAWN_CURVES = 400;

// Style sheet of the checkable cost buttons (slippage ticks and commission multiples).
inline constexpr std::string_view COST_BTN_QSS =
    "QPushButton{background:#2a2d33;color:#c8ccd2;border:1px solid #3a3f47;border-radius:3px;padding:2px 0;}"
    "QPushButton:hover{background:#333842;}"
    "QPushButton:checked{background:#2d6cdf;color:#ffffff;border-color:#2d6cdf;font-weight:bold;}";

// The date-range choices, in list order.
inline constexpr std::string_view RANGE_RECENT_1 = "最近1年";
inline constexpr std::string_view RANGE_RECENT_3 = "最近3年";
inline constexpr std::string_view RANGE_RECENT_5 = "最近5年";
inline constexpr std::string_view RANGE_ALL = "全部";
inline constexpr std::string_view RANGE_CUSTOM = "自定义";
inline constexpr std::array<std::string_view, 5> RANGE_CHOICES = {RANGE_RECENT_1, RANGE_RECENT_3, RANGE_RECENT_5,
                                                                  RANGE_ALL, RANGE_CUSTOM};

// The cost choices: slippage ticks per fill and commission multiples of the standard rates.
inline constexpr std::array<int, 3> SLIPPAGE_CHOICES = {0, 1, 2};
inline constexpr std::array<double, 3> COMMISSION_CHOICES = {1.0, 1.5, 2.0};

// A cost basis: slippage ticks (跳) and commission multiple (倍) applied to cost-free trades.
struct CostChoice {
    int slippage_ticks = 0;
    double commission_multiple = 1.0;

    friend bool operator==(const CostChoice&, const CostChoice&) = default;
    friend auto operator<=>(const CostChoice&, const CostChoice&) = default;
};

// Row texts of the task table.
inline constexpr std::string_view STATUS_WAITING = "等待";
inline constexpr std::string_view STATUS_RUNNING = "计算中";
inline constexpr std::string_view STATUS_FAILED_PREFIX = "失败：";
// Characters of an error text a failed row shows after STATUS_FAILED_PREFIX.
inline constexpr std::size_t STATUS_ERROR_CHARS = 40;
// The error of a task whose cut to the date range leaves no bar.
inline constexpr std::string_view EMPTY_CUT_ERROR = "筛选后的数据为空";

// ---- records -------------------------------------------------------------------------------------

// One backtest of a batch.
struct BatchTask {
    std::string symbol;         // symbol code of the bars, a main series such as "RB9999"
    std::string period;         // one of market::PERIODS
    std::string strategy_id;    // strategy instance id to run
    std::string strategy_name;  // the strategy's display name
    std::string label;          // "<symbol name> <period name> <strategy name>"; see task_label

    friend bool operator==(const BatchTask&, const BatchTask&) = default;
};

// The display text of a task: symbol_display_name, a blank, period_display_name, a blank, the
// strategy name ("沪镍主连 1分钟 N").
std::string task_label(std::string_view symbol, std::string_view period, std::string_view strategy_name);
// A task with its label made by task_label.
BatchTask make_task(std::string symbol, std::string period, std::string strategy_id, std::string strategy_name);

// One finished task. `bars` are the task's bars cut to the batch's date range (never empty: an empty
// cut fails the task), shared read-only by the rows of one symbol and period; `result` is the
// strategy's cost-free run on exactly those bars (滑点跳数 0, 手续费合计 0.0).
struct BatchResult {
    BatchTask task;
    std::shared_ptr<const frame::BarFrame> bars;
    backtest::BacktestResult result;

    // The bars the strategy ran on (an empty frame when there are none).
    const frame::BarFrame& df() const;
};

// A frame handed over as shared, read-only bars.
inline std::shared_ptr<const frame::BarFrame> share_bars(frame::BarFrame df) {
    return std::make_shared<const frame::BarFrame>(std::move(df));
}

// Results travel from the worker to the window once, as a shared handle the worker gives up after
// sending; nothing changes a result afterwards.
using BatchResultPtr = std::shared_ptr<const BatchResult>;

}  // namespace orrery::batch
