#pragma once
// The moving-average pullback strategy: long only, one lot at a time, on bar indexes alone (no
// trading hours, periods or contract months).
#include <vector>

#include "orrery/backtest/engine.h"
#include "orrery/backtest/strategy_progress.h"
#include "orrery/frame/bar_frame.h"

namespace orrery::backtest {

// From bar 65 on (frames of at least 80 rows; shorter ones report 100 and give no trades): while flat,
// a bar in an up-trend (MA20 > MA60, close > MA60) whose range contains MA20 and that closes above it
// after a close below it opens long at its close ("上升趋势回踩MA20收复开多"), with a stop one risk unit
// below and a target two above; the risk unit is the 14-bar mean of high − low, at least 0.5 % of the
// close (NaN while the mean is missing, and then only the hold limit exits). From the next bar on the
// position closes at the stop ("止损", the stop winning a bar that reaches both), the target
// ("2R止盈"), or at the close 40 bars after entry ("超时退出"); a closing bar opens nothing. A position
// still open at the end gives no trade. Reads `datetime`, `close`, `high`, `low` (frame::ColumnError when
// one is missing); the true multiplier is looked up when the first trade closes.
std::vector<Trade> pullback_ma(const frame::BarFrame& df, const ProgressCallback& progress_callback = {});

}  // namespace orrery::backtest
