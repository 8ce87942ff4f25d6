#pragma once
// The figures of the strategy profile tab, each computed afresh from one backtest result: base
// figures (data span, annual return, drawdown share, Sharpe ratio), realised period returns and
// return bars, the six-axis performance radar with the core ratios, and the classification chips of
// a custom strategy. Figures are fractions (0.12 is 12 %); formatting belongs to the panel, except
// for the display texts of the core ratios. An empty result never raises.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orrery/backtest/engine.h"

namespace orrery::backtest {

// ---- base figures --------------------------------------------------------------------------------

// Trading days per year: the Sharpe ratio is annualised with its square root.
inline constexpr double TRADING_DAYS = 252.0;

// `x` limited to [lo, hi]; NaN gives `hi`.
double clamp(double x, double lo = 0.0, double hi = 100.0);

// Whole days between the first and the last equity label with a time (by position) / 365.25; 0.0
// for fewer than 2 such labels or a span that is not positive.
double span_years(const BacktestResult& result);

// return_rate / span_years, simple; absent when the span is 0.01 years or less.
std::optional<double> annualized_return(const BacktestResult& result);

// Deepest fall of the equity below its running peak as a fraction of that peak (not bounded to 1);
// 0.0 for an empty equity. Points without a value and peaks of exactly 0 give no ratio.
double max_drawdown_pct(const BacktestResult& result);

// Annualised Sharpe ratio (risk-free rate 0) of the daily equity changes: one entry per calendar day
// from the first to the last labelled point, the day's last value carried over days without one;
// mean / sample deviation × √TRADING_DAYS. 0.0 for fewer than 3 labelled points, fewer than 2 daily
// returns or a deviation that is 0 or undefined.
double sharpe_ratio(const BacktestResult& result);

// ---- period returns and return bars --------------------------------------------------------------

// Realised pnl of one closed trade at its exit time.
struct ExitPnl {
    NaiveTime time;
    double pnl;

    friend bool operator==(const ExitPnl&, const ExitPnl&) = default;
};

// The pnl of the trades with an exit time, sorted by exit time ascending (equal times kept apart).
std::vector<ExitPnl> pnl_by_exit(const BacktestResult& result);

// Realised returns of the ISO week, the calendar month and the calendar year of the last exit, as
// fractions of the initial cash (1.0 when it is 0), and the result's return_rate unchanged.
struct PeriodReturns {
    double week = 0.0;
    double month = 0.0;
    double year = 0.0;
    double total = 0.0;

    friend bool operator==(const PeriodReturns&, const PeriodReturns&) = default;
};
PeriodReturns period_returns(const BacktestResult& result);

// (label, realised pnl / initial cash) of every period of the grain, in time order, from the period
// of the earliest exit or first equity label to that of the latest exit or last equity label, periods
// without exits included. `freq`: "year" ("%Y"), "month" ("%Y-%m"), "week" (Monday to Sunday,
// labelled by its Sunday "%m-%d"); any other text gives the yearly bars. Empty without a closed
// trade.
using ReturnBars = std::vector<std::pair<std::string, double>>;
ReturnBars return_bars(const BacktestResult& result, std::string_view freq = "year");

// ---- radar and core ratios -----------------------------------------------------------------------

// The radar's axes, in the order the panel lays them around the hexagon.
inline constexpr std::array<std::string_view, 6> RADAR_AXES = {"盈利力", "抗回撤", "稳定性", "胜率", "盈亏比", "活跃度"};

// (axis, score in [0, 100]) for every axis of RADAR_AXES, in that order.
using RadarScores = std::vector<std::pair<std::string, double>>;
RadarScores performance_radar(const BacktestResult& result);

// The four core figures with their display texts.
struct CoreRatios {
    double sharpe = 0.0;
    std::string sharpe_text;              // "%.2f"
    double max_drawdown_pct = 0.0;
    std::string max_drawdown_text;        // "-" + "%.1f" of × 100 + "%", the "-" always written
    double profit_loss_ratio = 0.0;
    std::string profit_loss_text;         // "%.2f"
    std::optional<double> annual_return;
    std::string annual_text;              // "%+.1f" of × 100 + "%", or "-" without an annual return

    friend bool operator==(const CoreRatios&, const CoreRatios&) = default;
};
CoreRatios core_ratios(const BacktestResult& result);

// ---- classification chips ------------------------------------------------------------------------

// The chips of a strategy's classification: for a custom strategy ("custom_code" base id) the
// CHART_TAXONOMY literal of its file, read without running it: a mapping through display_chips, a
// list or tuple element by element (texts as they are, anything else in its printed form). Empty
// for any other id, an id that cannot name a strategy file, a missing or unparsable file, no such
// top-level assignment, a value that is not a literal or of another kind. A file that is not UTF-8 and a failing contract raise.
std::vector<std::string> strategy_taxonomy(std::string_view strategy_id);

}  // namespace orrery::backtest
