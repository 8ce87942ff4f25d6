#pragma once
// The volume-position pullback family: four built-in strategies sharing one engine. A trend in which
// price, volume and open interest rise together (long) or price falls while volume and open interest
// rise (short), on a 25-bar and a 60-bar horizon, that held on enough bars of a recent window, is
// traded on a big candle against it: a big falling candle opens a long, a big rising one a short, at
// the candle's close. One lot at a time, on bar indexes alone.
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "orrery/backtest/engine.h"
#include "orrery/backtest/strategy_progress.h"
#include "orrery/frame/bar_frame.h"

namespace orrery::backtest {

// Settings of the shared engine.
struct VolumePositionPullbackSettings {
    // (window, count) pairs: a bar qualifies when, for any pair, at least `count` of the last `window`
    // bars (itself included) trended; a window not yet full fails.
    std::span<const std::pair<int, int>> entry_rules;
    // "wick": a big candle is measured from the open to its far extreme; any other mode the body.
    std::string_view big_k_mode;
    double big_k_multiple = 1.0;  // big when the measure exceeds this multiple of the 50-bar mean range
    int max_hold = 0;             // hold limit in bars
    // "ma20": a close through the 20-bar mean exits; "atr_channel": a close through the 60-bar mean or
    // the 20-bar close channel exits; any other mode neither.
    std::string_view exit_mode;
    std::string_view strategy_tag;  // prefix of every entry and exit reason
};

// From bar 65 on (frames of at least 120 rows; shorter ones report 100 and give no trades): while flat,
// a long signal opens long, otherwise a short signal opens short, at the bar's close, with a stop two
// risk units away (the 14-bar mean true range, at least 0.4 % of the close; NaN while the mean is
// missing, and then the stop never fills). From the next bar on, first match wins: the stop
// ("ATR止损", at the stop price), the opposite signal ("反向回踩信号"), the exit mode's break
// ("MA20破位" or "慢线/唐通道破位"), the hold limit ("持仓超时"), all but the stop at the close; a
// closing bar opens nothing. A position still open at the end gives no trade. Reasons carry the tag:
// "<tag>:ATR止损", entry "<tag>:量仓价齐升+大阴K回踩开多" / "<tag>:量仓价齐升+大阳K回踩开空". Reads
// `datetime`, `open`, `high`, `low`, `close`, `volume`, `position` (frame::ColumnError when one is
// missing); the true multiplier is looked up when the first trade closes.
std::vector<Trade> volume_position_pullback_variant(const frame::BarFrame& df, const ProgressCallback& progress_callback,
                                                    const VolumePositionPullbackSettings& settings);

// Rules (20,12), (10,6), (6,5), (4,3); body candles over 1.2 ranges; hold 60; slow-mean/channel exit; "组合版".
std::vector<Trade> volume_position_pullback(const frame::BarFrame& df, const ProgressCallback& progress_callback = {});
// Rule (10,6); wick candles over 1.1 ranges; hold 60; slow-mean/channel exit; "标准版".
std::vector<Trade> vp_pullback_standard(const frame::BarFrame& df, const ProgressCallback& progress_callback = {});
// Rule (3,3); wick candles over 1.1 ranges; hold 45; slow-mean/channel exit; "严格版".
std::vector<Trade> vp_pullback_strict(const frame::BarFrame& df, const ProgressCallback& progress_callback = {});
// Rule (10,6); wick candles over 1.1 ranges; hold 60; MA20 exit; "MA20出场".
std::vector<Trade> vp_pullback_ma20_exit(const frame::BarFrame& df, const ProgressCallback& progress_callback = {});

}  // namespace orrery::backtest
