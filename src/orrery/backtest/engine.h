#pragma once
// Trade and BacktestResult: the two records in which every backtest's outcome travels through the
// system. Plain value records with their fields in a fixed order; stages that change a trade make
// a changed copy and never edit it in place. All money figures are money for one lot.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orrery/support/naive_time.h"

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

    friend bool operator==(const Trade&, const Trade&) = default;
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

    friend bool operator==(const BacktestResult&, const BacktestResult&) = default;
};

// Binary forms inside the program's private files: exact (NaN payloads, -0.0, not-a-time, absent
// optional fields kept bit for bit) and bounds-checked when read (support::BinaryFormatError).
void write_trade(support::BinaryWriter& out, const Trade& trade);
Trade read_trade(support::BinaryReader& in);
void write_backtest_result(support::BinaryWriter& out, const BacktestResult& result);
BacktestResult read_backtest_result(support::BinaryReader& in);

}  // namespace orrery::backtest
