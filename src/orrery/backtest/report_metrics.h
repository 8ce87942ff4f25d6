#pragma once
// The figures of the detailed backtest report, computed from one backtest on every call: drawdown
// figures of a money curve, returns on margin cushions, and the full metric set (capital use, costs,
// trade statistics, risk ratios). Pure functions that keep no state and store nothing; the records
// hold raw values (money in currency units, ratios as fractions, bar counts as integers, absent
// where a figure does not exist) and the windows that show them do the formatting.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/backtest/contract_terms.h"
#include "orrery/backtest/engine.h"

namespace orrery::frame {
class BarFrame;
}  // namespace orrery::frame

namespace orrery::backtest {

// ---- drawdown figures ----------------------------------------------------------------------------

// Drawdown figures of one money curve.
struct 回撤信息 {
    double 金额;                   // deepest fall below the running peak (money), never negative
    double 比率;                   // 金额 / running peak at the trough; 0.0 when that peak is not above 0
    std::string 时间;              // minute text of the trough (the first point of the deepest fall)
    int64_t 最长未创新高;           // longest run of consecutive points below the running peak
    std::string 未创新高时间段;     // "<new-high point> ～ <last point of the run>", "-" without a run

    friend bool operator==(const 回撤信息&, const 回撤信息&) = default;
};

// Drawdown figures of a labelled curve; absent for fewer than 2 points. A point is at a new high
// when it lies less than 1e-09 below its running peak. A point without a value (NaN) takes the
// value of the point before it (leading ones count as at a new high, with no drawdown).
std::optional<回撤信息> 算回撤(const EquitySeries& curve);

// The trades with an exit time, in their order; a position still open is left out.
std::vector<Trade> closed(const std::vector<Trade>& trades);

// Minute text "%Y-%m-%d %H:%M" of a time (seconds cut off); "-" for not-a-time. The text form reads
// the lenient time texts (a date alone is midnight) and gives "-" for anything else. Never fails.
std::string 时间(NaiveTime x);
std::string 时间(std::string_view x);

// ---- margin cushions -----------------------------------------------------------------------------

// The cushion multiples of the report: 5 one-lot margins (heavy position), 10 (light position).
inline constexpr std::array<int, 2> 保证金垫倍数 = {5, 10};

// Return of a run's pnl on a cushion of several one-lot margins.
struct CushionReturn {
    double rate;   // pnl / denom
    double denom;  // the cushion in money: one-lot margin × multiple
    bool warn;     // the largest drawdown is strictly greater than 0.8 × denom

    friend bool operator==(const CushionReturn&, const CushionReturn&) = default;
};

// Margin of one lot at the run's largest entry price: price × 乘数 × 保证金率 of 规格(symbol).
// Absent for a price that is not above 0 (a run without trades passes 0.0), a margin that is not
// above 0, or a symbol whose contract terms cannot be looked up (a display name). Never fails.
std::optional<double> 一手保证金参考(std::string_view symbol, double 最大开仓价);

// Return on a cushion of `倍数` (cut toward zero to a whole number) one-lot margins. Absent when the
// margin is absent or not above 0, the whole multiple is not above 0, or the pnl is NaN. Never fails.
std::optional<CushionReturn> 垫收益率(double pnl, std::optional<double> 一手保证金, double 倍数,
                                     std::optional<double> 最大回撤 = std::nullopt);

// ---- full metric set -----------------------------------------------------------------------------

// The detailed report's figures of one run, in their fixed order.
struct 全套指标 {
    品种规格 spec;                              // contract terms of the product
    EquitySeries 权益曲线;                       // floating equity curve (open position at each close)
    double 最终权益;                             // initial cash + pnl of the closed trades
    double 最大权益;                             // highest value of 权益曲线
    double 最大权益收益率;
    double 最小权益;                             // lowest value of 权益曲线
    double 最小权益收益率;
    std::optional<double> 年化单利;
    std::optional<double> 年化复利;
    std::optional<double> 月化单利;
    std::optional<double> 扣最大盈利后收益率;
    std::optional<double> 扣最大亏损后收益率;
    std::optional<double> 初始资金使用率;         // margin of the first trade / initial cash
    std::optional<double> 平均资金使用金额;       // margin averaged over the bars held
    std::optional<double> 最大资金使用金额;       // largest margin of a single trade
    std::string 最大资金使用时间;                 // entry bar of that trade, "-" without one
    std::optional<double> 平均保证金收益率;
    std::optional<double> 杠杆倍数;               // average notional of one lot / initial cash
    std::optional<CushionReturn> 垫5收益率;
    std::optional<CushionReturn> 垫10收益率;
    std::optional<回撤信息> 权益回撤;              // of 权益曲线
    std::optional<回撤信息> 损益回撤;              // of the result's own equity series
    std::optional<double> 夏普;
    std::optional<double> 索提诺;
    std::optional<double> 权益离散度;             // sample standard deviation of 权益曲线
    std::optional<double> 权益离散系数;
    std::optional<double> 本金风险率;             // equity drawdown / initial cash
    std::optional<double> 年化收益风险比;
    double 手续费合计;
    double 滑点损耗;
    double 成交额;
    int64_t 持平次数;
    int64_t 连胜;
    std::string 连胜时间段;
    int64_t 连亏;
    std::string 连亏时间段;
    double 总盈利;
    double 总亏损;
    std::optional<double> 单次最大盈利;
    std::string 单次最大盈利时间;
    std::optional<double> 单次最大亏损;
    std::string 单次最大亏损时间;
    double 每周期收益;                           // realised pnl per bar of the frame
    int64_t 空仓周期数;
    int64_t 最长连续空仓;
    int64_t 最长持仓;
    std::optional<double> 平均持仓;
    std::optional<double> 平均盈利持仓;
    std::optional<double> 平均亏损持仓;
};

// The full metric set of a run on `df` (rows in ascending time; only its row count and `datetime`
// are read, besides what 浮动权益曲线 reads). `years`, when given and not 0, is the year count of
// every annual figure; otherwise the whole days between the frame's first and last bar / 365.25.
// Errors of 规格 (a display name), of 浮动权益曲线 (an unreadable direction, an unregistered
// multiplier) pass through; missing figures never raise.
全套指标 算全套(std::string_view symbol, const frame::BarFrame& df, const BacktestResult& result,
               std::optional<int> years = std::nullopt);

}  // namespace orrery::backtest
