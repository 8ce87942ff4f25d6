#pragma once
// The bar-by-bar built-in strategies: candle colour test, turtle breakout and turtle close-20
// reversal. Each is an exact function of the bar frame (read, never changed): one lot, at most one
// position, trades oldest first with prices as filled and no costs (the strategy runner charges
// them afterwards), a position still open at the end reported last as the open-position marker.
// Closed trades carry 多 / 空 and a pnl of the price move in the position's favour times the
// frame's true multiplier, which is first looked up when a trade closes (its error then ends the
// run). Every return is preceded by a progress report of 100.
#include <vector>

#include "orrery/backtest/engine.h"
#include "orrery/backtest/strategy_progress.h"
#include "orrery/frame/bar_frame.h"

namespace orrery::backtest {

// Always in the market after its first coloured bar (from bar 1 on): a rising bar (close > open)
// goes long, a falling one short, at the bar's close; a bar of the other colour closes and reverses
// at its close. Bars without colour, or with a missing open or close, are passed over. Fewer than
// 3 rows: no trades. Reads `datetime`, `open`, `close` (frame::ColumnError when one is missing).
std::vector<Trade> candle_color_test(const frame::BarFrame& df, const ProgressCallback& progress_callback = {});

// Channel breakout from bar 25 on, only on a bar where volume, open interest and their 20-bar
// means all rose: a close above the highest high of the previous 20 bars opens long, below the
// lowest low short; a long leaves when the close falls below the lowest low of the previous 10
// bars, a short when it rises above their highest high. A bar that opens or closes a position does
// nothing else. Fills follow signal_fill_prices. Fewer than 60 rows: no trades. Reads `datetime`,
// `close`, `volume`, `position`, `high`, `low`, `open` when present.
std::vector<Trade> turtle_breakout(const frame::BarFrame& df, const ProgressCallback& progress_callback = {});

// Always-in reversal on the previous 20 closes: a close above their highest goes long, below their
// lowest short, and every opposite breakout closes and reverses at the same fill. The first entry
// (from bar 24 on) is refused while it would chase the side of the breakout before it. Rows with a
// missing time or close are dropped first; absent `open`, `high`, `low` stand in as the close.
// Fewer than 25 rows (before or after the cleaning) or no `close` column: no trades.
std::vector<Trade> turtle_close20_reversal(const frame::BarFrame& df, const ProgressCallback& progress_callback = {});

}  // namespace orrery::backtest
