#pragma once
// The global slippage setting and the two price stages that charge a backtest its execution costs.
//
// Price stages: 贴齐一跳 moves every fill onto the price grid against the trader, 打滑点 moves every
// fill by whole ticks against the trader. Both change prices first and correct `pnl` by the
// difference (never recomputing it), leave their input untouched and return new trades in the same
// order; their in-place forms edit the caller's list instead (the strategy runner's stages). They
// keep no state and may run on any thread.
//
// Global setting: the tick count (0, 1 or 2) every backtest uses when its caller gives none, kept in
// "config/backtest_slippage.json" of the installation. The file is the one truth, read at run time
// (also by the child backtest process); saving replaces it atomically and then tells every
// subscriber, inside the save, in subscription order. The subscriber list is guarded by a mutex,
// but subscribers are called without it, so they may subscribe or unsubscribe while being told.
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orrery/backtest/engine.h"
#include "orrery/support/error.h"

namespace orrery::backtest {

// ---- global slippage setting ----------------------------------------------------------------------

// The tick counts the global setting may hold, in order.
inline constexpr std::array<int, 3> 允许的跳数 = {0, 1, 2};

// A tick count outside 允许的跳数 given to 存全局滑点.
class SlippageValueError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// config/backtest_slippage.json of the current installation.
std::filesystem::path 设置路径();

// The global tick count read from `path` (the settings file when none): the member 跳数 of the
// top-level object as an integer (a fraction truncated toward zero, true 1, false 0, a text holding
// a decimal integer) when it is one of 允许的跳数; 0 in every other case, a missing or unreadable
// file included. Never fails.
int 读全局滑点(const std::optional<std::filesystem::path>& path = std::nullopt);

// Validates the count (SlippageValueError "滑点只支持 (0, 1, 2) 跳，给了 N"), writes {"跳数": N}
// atomically to `path` (the settings file when none; missing folders created), then calls every
// subscriber with N and returns N. A write failure raises support::FileError and tells no one; a
// subscriber that throws is skipped.
int 存全局滑点(long long 跳数, const std::optional<std::filesystem::path>& path = std::nullopt);

// Adds a subscriber, identified by `receiver` (typically the subscribing window): a receiver that is
// already subscribed is not added again. A receiver must unsubscribe before it is destroyed.
void 订阅(const void* receiver, std::function<void(int)> fn);
// Removes the receiver's subscription; nothing happens when it has none.
void 退订(const void* receiver);

// One sentence describing a tick count for labels and tooltips; built for any count.
std::string 滑点说法(long long 跳数);

// ---- tick snapping and slippage -------------------------------------------------------------------

// One price moved onto the grid of `tick`: up to the next grid price when `不利向上`, else down; a
// price within a billionth of a tick of a grid line stays on it. Rounded to 10 decimals.
double 贴(double 价, bool 不利向上, double tick);

// Every fill snapped against the trader (a buy up, a sell down) with `pnl` corrected by the price
// change times `乘数`; an open trade (no exit time) is snapped at the entry only. With no trades, a
// missing, non-positive or NaN tick, or a non-positive or NaN multiplier, the trades come back
// unchanged. MoneyValueError on a direction that reads as neither long nor short.
std::vector<Trade> 贴齐一跳(const std::vector<Trade>& trades, std::optional<double> tick, double 乘数);
// 贴齐一跳 on `trades` itself. Every direction is read before a price changes, so on failure the
// list is left exactly as it was.
void snap_to_tick_in_place(std::vector<Trade>& trades, std::optional<double> tick, double 乘数);

// Every fill moved `跳数` ticks against the trader; each closed trade loses 2 × 跳数 × tick × 乘数,
// an open trade moves its entry only and keeps its pnl. 0 ticks or no trades: unchanged, without
// checks. MoneyValueError "滑点算不了：tick=… 乘数=…（钱的事不猜）" when the tick or the
// multiplier is not positive (NaN included), and on an unreadable direction.
std::vector<Trade> 打滑点(const std::vector<Trade>& trades, long long 跳数, double tick, double 乘数);
// 打滑点 on `trades` itself; like snap_to_tick_in_place, a failure leaves the list unchanged.
void slip_in_place(std::vector<Trade>& trades, long long 跳数, double tick, double 乘数);

}  // namespace orrery::backtest
