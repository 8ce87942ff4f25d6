#include "orrery/research/result_window_job.h"

#include <exception>
#include <optional>

#include "orrery/backtest/database.h"
#include "orrery/backtest/report_metrics.h"

namespace orrery::research {

namespace {

std::optional<NaiveTime> bound_of(const std::string& key) {
    if (key.empty()) return std::nullopt;
    const NaiveTime time = NaiveTime::parse(key);
    if (time.is_nat()) throw RangeChoiceError("时间窗口无法识别：'" + key + "'");
    return time;
}

double initial_cash_of(const backtest::RunRow& run) {
    const auto found = run.find("initial_cash");
    if (found == run.end() || !found->is_number()) return 0.0;
    return found->get<double>();
}

std::string symbol_of(const backtest::RunRow& run) {
    const auto found = run.find("symbol");
    if (found == run.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

}  // namespace

WindowMetrics compute_window_metrics(const MetricJob& job, std::string_view range_value) {
    backtest::RunWindowRead read;
    WindowMetrics metrics;
    try {
        const std::string range(range_value);
        read = backtest::load_backtest_run_window(
            job.run_id, bound_of(job.start_key), bound_of(job.end_key),
            [&range](NaiveTime last) { return window_bounds_from_end(last, range); });
        metrics = metrics_from_pnl_curve(read.curve, initial_cash_of(read.run));
    } catch (const std::exception&) {
        return empty_window_metrics();
    }
    try {
        if (read.max_entry_error) return metrics;
        const std::optional<double> margin = backtest::一手保证金参考(symbol_of(read.run), read.max_entry_price);
        for (const int n : {5, 10}) {
            std::optional<PadInfo> pad;
            if (const auto info = backtest::垫收益率(metrics.total_pnl, margin, n, metrics.max_drawdown)) {
                pad = PadInfo{info->rate, info->denom, info->warn, *margin};
            }
            (n == 5 ? metrics.pad5 : metrics.pad10) = pad;
            (n == 5 ? metrics.pad5_rate : metrics.pad10_rate) = pad ? pad->rate : 0.0;
        }
    } catch (const std::exception&) {
        metrics.pad5.reset();
        metrics.pad10.reset();
        metrics.pad5_rate = metrics.pad10_rate = 0.0;
    }
    return metrics;
}

}  // namespace orrery::research
