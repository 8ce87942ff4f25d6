#pragma once
// Intraday close truncation: a strategy instance whose hold period is tagged "intraday" in the
// strategy tree must never carry a position across an overnight boundary. Every round trip that
// would cross one is force-closed on the bar in which the moment N minutes before the session end
// falls (N = the instance's close lead, default 2), at that bar's close, with pnl recomputed
// through the true multiplier. The 10:15 break and the lunch break do not end a position. This is
// the rule the live execution side applies, so theory and backtest count alike.
#include <optional>
#include <string_view>
#include <vector>

#include "orrery/backtest/engine.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/error.h"

namespace orrery::backtest {

// The trades with every trade that crosses an overnight boundary replaced by its forced close
// (reason "日内收盘强平", signal fields dropped), in input order. The same list when the instance is
// not tagged intraday, the list is empty, the frame has fewer than 3 rows or no `datetime`, its bar
// length (median spacing, rounded half-even) is outside 1..60 minutes, or it holds no overnight
// session end. Errors (a frame without `close`, a failing lookup) reach the caller.
std::vector<Trade> 日内收盘截断(const std::vector<Trade>& trades, const frame::BarFrame& df,
                                std::string_view instance_id);

// The same rule without copying an unchanged list: nothing when the trades stay as they are.
std::optional<std::vector<Trade>> intraday_close_cut(const std::vector<Trade>& trades, const frame::BarFrame& df,
                                                     std::string_view instance_id);

// Truncating the trades of an intraday instance failed: the run is refused rather than leave the
// strategy holding positions overnight.
class IntradayTruncationError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// The strategy runner's truncation stage: the trades replaced by their truncation when the rule
// applies, edited in place. Any failure becomes IntradayTruncationError "日内收盘截断失败（<instance id>）：<cause>
// ——日内策略不许带着隔夜仓出结果，本次回测作废", so a failed cut is never mistaken for a clean run.
void apply_intraday_close(std::vector<Trade>& trades, const frame::BarFrame& df, std::string_view instance_id);

}  // namespace orrery::backtest
