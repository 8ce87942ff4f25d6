#pragma once
// The one bookkeeper of the combat review and its building blocks. Real fills and the theoretical
// trades of the same period are booked by the same routine, so that their curves differ only where
// the trading differs: marked at every bar's close, price difference x true multiplier x contracts,
// no fees on either side.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/combat/records.h"
#include "orrery/support/error.h"
#include "orrery/support/naive_time.h"

namespace orrery::backtest {
struct Trade;
}
namespace orrery::frame {
class BarFrame;
}  // namespace orrery::frame

namespace orrery::combat {

using support::NaiveTime;

// A time text of a fill that cannot be read as a time.
class CombatTimeError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// A one-sided position book with average-price accounting (long and short books are never netted).
struct LedgerBook {
    double volume = 0.0;     // contracts held on this side
    double avg_price = 0.0;  // volume-weighted opening price; 0.0 whenever the book is flat

    // Opens contracts and re-averages; the volume always grows by `volume`, the average only when
    // the new total is above zero.
    void add(double price, double volume);
    // Closes up to the contracts held and returns how many were taken; a flat book's average is 0.0.
    double reduce(double volume);
};

// The result of one mark-to-market run: one point per bar (bar start time, realised plus unrealised
// money at the bar's close), plus the bookkeeping anomalies met on the way.
struct EquityCurve {
    std::vector<NaiveTime> times;
    std::vector<double> equity;
    std::vector<std::string> anomalies;

    // The last equity value; 0.0 for an empty curve.
    double final_pnl() const;
    // The largest fall below the running maximum from the curve's own first point; never negative.
    // A value that is not a number changes neither the peak nor the fall.
    double max_drawdown() const;
};

// Minutes of a period ("1小时" 60); 1440 for the trading-day period and any text without minutes.
int period_minutes(std::string_view period);
// Upper-cased side: BUY/LONG/多/买多 -> "BUY", SELL/SHORT/空/卖空 -> "SELL", else the upper-cased text.
std::string normalize_side(std::string_view direction);
// Upper-cased offset beginning with OPEN, or 开仓/开 -> "OPEN"; 反手 -> "REVERSE"; anything else "CLOSE".
std::string normalize_offset(std::string_view offset);

// A fill or trade time: the system's fixed-width form or one of the lenient forms; CombatTimeError
// naming the text when it is none of them.
NaiveTime parse_fill_time(std::string_view text);

// Books `fills` (ascending by time) bar by bar over `df` (columns `datetime` and `close`; its "period"
// attribute sets the bar span, 5 minutes without one) from `since`, or from the first fill when none
// is given, and marks both books at every bar's close. An empty curve when there are no bars, no
// start, or the start lies more than one bar span after the last bar. A close larger than the
// contracts held books what is held and records an anomaly. A fill time that cannot be read, or a
// frame without the two columns, raises.
EquityCurve mark_to_market(const std::vector<CombatFill>& fills, const frame::BarFrame* df, double multiplier,
                           std::optional<NaiveTime> since = std::nullopt);

// The backtest's theoretical trades as one-contract fills for `symbol`: an "OPEN" at each entry and,
// when the trade has an exit time, a "CLOSE" of the other side; sorted by time, stable.
std::vector<CombatFill> trades_to_fills(const std::vector<backtest::Trade>& trades, std::string_view symbol);

}  // namespace orrery::combat
