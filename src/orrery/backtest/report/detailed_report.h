#pragma once
// The detailed backtest report: one HTML document of eleven numbered chapters about one finished
// backtest, every figure computed afresh from the bar frame and the result (the full metric set,
// the slippage comparison, P&L by year and month). No state, nothing stored.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/backtest/engine.h"
#include "orrery/support/naive_time.h"

namespace orrery::frame {
class BarFrame;
}  // namespace orrery::frame

namespace orrery::backtest::report {

// One finding of a strategy's case history.
struct 诊断项 {
    std::string 维度;
    std::string 结论;
    std::string 深挖方向;
};

// Reads a strategy's trades and name and returns its findings (may raise).
using Diagnose = std::function<std::vector<诊断项>(const std::vector<Trade>&, std::string_view)>;

struct ReportInputs {
    std::string symbol;                  // contract or main-series code, e.g. NI9999
    std::string period;                  // period label, shown unchanged
    const frame::BarFrame* df = nullptr;  // the bars the backtest ran on (required)
    const BacktestResult* result = nullptr;
    std::optional<int> years;            // data window in years; none or 0: the whole history
    support::NaiveTime generated_at;     // local time written into the meta line
    Diagnose diagnose;                   // empty: the case-history chapter says it is not open yet
};

// The whole document. Errors of the metric set, the contract terms or the tables pass through; the
// case-history chapter alone catches its error and shows it.
std::string detailed_report_html(const ReportInputs& in);

}  // namespace orrery::backtest::report
