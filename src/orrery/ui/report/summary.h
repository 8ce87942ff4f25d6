#pragma once
// The texts and numbers of the report tab's summary table: the ordered label/value pairs of one
// backtest, the eight comparable figures of a run, and the short arrow text of a figure's change
// against the previous comparable run. Widget-free; no state between calls.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orrery/backtest/engine.h"

namespace orrery::frame {
class BarFrame;
}  // namespace orrery::frame

namespace orrery::ui::report {

using SummaryPair = std::pair<std::string, std::string>;
// Label → value, in the order of the comparable figures; an unavailable figure is absent.
using MetricMap = std::vector<std::pair<std::string, double>>;

struct ClosedTradeStats {
    double avg_win = 0.0;
    double avg_loss = 0.0;  // negative or 0.0
    int max_loss_streak = 0;
};

// Mean win, mean loss and the longest run of losing trades, over the trades with an exit time.
ClosedTradeStats closed_trade_stats(const backtest::BacktestResult& result);

// return_rate / (whole days between the frame's first and last bar / 365.25), simple; absent for an
// empty frame, a frame without times, a missing end time or a span of 0.01 years or less.
std::optional<double> annualized_return(const frame::BarFrame& df, const backtest::BacktestResult& result);

// The two margin-cushion rows ("收益率(5倍保证金)", "收益率(10倍保证金)"); "-" where no cushion forms.
std::vector<SummaryPair> margin_pad_rows(const backtest::BacktestResult& result, std::string_view symbol);

// The summary pairs: 17, or 18 with a data window ("数据年限" second).
std::vector<SummaryPair> summary_rows(const frame::BarFrame& df, const backtest::BacktestResult& result,
                                      std::optional<double> years = std::nullopt, std::string_view symbol = "");

// The comparable figures of a run; a figure that is unavailable or not a number is left out.
MetricMap summary_metrics(const frame::BarFrame& df, const backtest::BacktestResult& result);

// "▲"/"▼" and the magnitude of current − previous in the figure's format; the empty text when the
// change is below the figure's threshold or its written magnitude is zero.
std::string format_metric_delta(std::string_view name, double current, double previous);

}  // namespace orrery::ui::report
