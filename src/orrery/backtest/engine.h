#pragma once
// Trade and BacktestResult: the two records in which every backtest's outcome travels through the
// system. Plain value records with their fields in a fixed order. All money figures are money for
// one lot.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/support/naive_time.h"

namespace orrery::frame {
class BarFrame;
}  // namespace orrery::frame

namespace orrery::support {
class BinaryReader;
class BinaryWriter;
}  // namespace orrery::support

namespace orrery::backtest {

using support::NaiveTime;

// One round trip of one lot.
struct Trade {
    NaiveTime entry_time;          // bar on which the position was entered
    NaiveTime exit_time;           // bar on which it was closed; not-a-time while still open
    std::string direction;         // "多" / "空" ("long" / "short" also occur)
    double entry_price = 0.0;      // fill prices as adjusted by the cost stages
    double exit_price = 0.0;       // NaN for a position still open
    double pnl = 0.0;              // price move in the position's favour x true multiplier, less fees
    int64_t bars = 0;              // exit bar index minus entry bar index
    std::string reason;            // why the position was closed
    std::string entry_reason;      // why it was opened
    std::optional<NaiveTime> signal_time;       // entry signal, when recorded apart from the fill
    std::optional<double> signal_price;
    std::optional<NaiveTime> exit_signal_time;  // exit signal, when recorded
    std::optional<double> exit_signal_price;

    // Field by field, a NaN equal to a NaN in the same field (an open position's exit price is NaN,
    // and such a trade equals its own copy); otherwise the fields' own equality (0.0 == -0.0).
    friend bool operator==(const Trade& a, const Trade& b);
};

// A series of reals indexed by bar time: one equity point per bar.
struct EquitySeries {
    std::vector<NaiveTime> index;
    std::vector<double> values;

    std::size_t size() const { return values.size(); }
    bool empty() const { return values.empty(); }
    friend bool operator==(const EquitySeries&, const EquitySeries&) = default;
};

// The outcome of one backtest.
struct BacktestResult {
    std::string strategy_name;    // display name of the strategy that ran
    std::vector<Trade> trades;    // in the order the strategy and the cost stages produced them
    EquitySeries equity;          // equity in money, one point per bar
    double initial_cash = 500000.0;
    int 滑点跳数 = 0;              // slippage ticks the run applied to each fill
    double 手续费合计 = 0.0;        // total fees deducted from the trades' pnl

    // Headline figures, computed from the fields on every read (never stored). Money for one lot.
    // Sum of every trade's pnl, open positions included (NaN spreads); 0.0 without trades.
    double total_pnl() const;
    // total_pnl / initial_cash; 0.0 when initial_cash is 0.
    double return_rate() const;
    // Share of closed trades (valid exit time) with pnl > 0; 0.0 without closed trades.
    double win_rate() const;
    // Mean winning pnl / mean absolute losing pnl over all trades; 0.0 without winners or losers.
    double profit_loss_ratio() const;
    // Largest fall of the equity curve below its running peak, in money; 0.0 for an empty curve,
    // NaN when no point has a value (points without a value are skipped).
    double max_drawdown() const;
    // R² of a least-squares line through the equity curve, in [0, 1]; 0.0 for fewer than 3 points,
    // a non-finite value or a flat curve.
    double stability() const;

    friend bool operator==(const BacktestResult&, const BacktestResult&) = default;
};

// ---- true multiplier and equity curves -----------------------------------------------------------

// Attribute key under which a bar frame keeps its true multiplier.
inline constexpr std::string_view TRUE_MULTIPLIER_ATTRIBUTE = "_真实乘数";

// The frame's true contract multiplier, the only multiplier any money figure uses: 1.0 for a frame
// without rows; the number cached under TRUE_MULTIPLIER_ATTRIBUTE when there is one; otherwise
// market::CONTRACT_MULTIPLIERS of the root of the first row's `symbol`, which the non-const overload
// caches in the frame. MoneyValueError "合约乘数未登记：'<symbol>'（root='<root>'）——…" when the root
// is not registered (a frame without a `symbol` column included): money is never computed with a
// guessed multiplier.
double 真实乘数(frame::BarFrame& df);
double 真实乘数(const frame::BarFrame& df);

// The realised equity curve: initial_cash, stepping on each bar by the summed pnl of the trades
// whose exit time equals that bar's time exactly (other trades are never booked). Reports whole
// percentages every 2000 bars and at the last bar when a callback is given.
EquitySeries equity_from_trades(const frame::BarFrame& df, const std::vector<Trade>& trades, double initial_cash,
                                const std::function<void(int)>& progress_callback = {});

// The mark-to-market curve: initial_cash plus realised pnl (booked on the first bar at or after the
// exit) plus, on every bar a position is held (entry bar up to the bar before the exit), its
// floating profit at that bar's close times 真实乘数. MoneyValueError on an unreadable direction;
// errors of 真实乘数 pass through.
EquitySeries 浮动权益曲线(const frame::BarFrame& df, const std::vector<Trade>& trades, double initial_cash);

// Binary forms inside the program's private files: exact (NaN payloads, -0.0, not-a-time, absent
// optional fields kept bit for bit) and bounds-checked when read (support::BinaryFormatError).
void write_trade(support::BinaryWriter& out, const Trade& trade);
Trade read_trade(support::BinaryReader& in);
void write_backtest_result(support::BinaryWriter& out, const BacktestResult& result);
BacktestResult read_backtest_result(support::BinaryReader& in);

}  // namespace orrery::backtest
