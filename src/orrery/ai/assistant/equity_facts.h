#pragma once
// The facts sheet of one finished backtest for the equity-curve AI: the headline figures, the
// deepest drawdown episodes and the longest time under water, the monthly and yearly distribution
// of the profit and the trade statistics, every figure computed here and written in a fixed wording,
// so that the model can quote only numbers the program made. Pure functions; any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/backtest/engine.h"
#include "orrery/support/naive_time.h"

namespace orrery::ai::assistant {

// One stretch under the high-water mark: from the last bar at the mark (the peak) to the first bar
// back within 1e-9 of it (the recovery), or to the end of the series when it never gets back.
struct DrawdownEpisode {
    double depth = 0.0;  // money: the largest fall below the mark during the episode
    support::NaiveTime peak_time;
    support::NaiveTime trough_time;                   // the first bar at which `depth` was reached
    std::optional<support::NaiveTime> recover_time;   // absent while not recovered
    int64_t bars_to_trough = 0;
    int64_t bars_total = 0;  // to the recovery bar, or to the last bar when not recovered
    bool recovered = false;
    friend bool operator==(const DrawdownEpisode&, const DrawdownEpisode&) = default;
};

// The episodes of an equity series, deepest first (a stable order among equal depths). Once a value
// is NaN the running maximum stays NaN: that bar closes an open episode and no episode opens after.
std::vector<DrawdownEpisode> drawdown_episodes(const backtest::EquitySeries& equity);

// The trades of the result with a valid exit time, in their order.
std::vector<backtest::Trade> closed_trades(const backtest::BacktestResult& result);

// The facts sheet: lines joined by "\n", no line feed at the end. `years` is written as given;
// an empty `parameters_text` leaves its line out.
std::string equity_facts_text(const backtest::BacktestResult& result, std::string_view strategy_name,
                              std::string_view symbol_name, std::string_view period, std::string_view years,
                              std::string_view parameters_text = {});

}  // namespace orrery::ai::assistant
