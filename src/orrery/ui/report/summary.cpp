#include "orrery/ui/report/summary.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "orrery/backtest/report_metrics.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/pytext.h"

namespace orrery::ui::report {

using backtest::BacktestResult;
using support::NaiveTime;
using support::py_format_fixed;
using support::py_format_grouped;

namespace {

enum class Kind { Int, Percent, Money, Ratio };

struct DeltaMetric {
    std::string_view label;
    Kind kind;
    std::function<std::optional<double>(const frame::BarFrame&, const BacktestResult&, std::optional<double>)> getter;
};

const std::vector<DeltaMetric>& delta_metrics() {
    static const std::vector<DeltaMetric> table = {
        {"信号/交易次数", Kind::Int, [](auto&, const BacktestResult& r, auto) { return std::optional(double(r.trades.size())); }},
        {"收益", Kind::Money, [](auto&, const BacktestResult& r, auto) { return std::optional(r.total_pnl()); }},
        {"收益率", Kind::Percent, [](auto&, const BacktestResult& r, auto) { return std::optional(r.return_rate() * 100.0); }},
        {"年化收益率", Kind::Percent,
         [](auto&, auto&, std::optional<double> annual) {
             return annual ? std::optional(*annual * 100.0) : std::nullopt;
         }},
        {"最大回撤", Kind::Money, [](auto&, const BacktestResult& r, auto) { return std::optional(r.max_drawdown()); }},
        {"胜率", Kind::Percent, [](auto&, const BacktestResult& r, auto) { return std::optional(r.win_rate() * 100.0); }},
        {"盈亏比率", Kind::Ratio, [](auto&, const BacktestResult& r, auto) { return std::optional(r.profit_loss_ratio()); }},
        {"最大连亏次数", Kind::Int,
         [](auto&, const BacktestResult& r, auto) { return std::optional(double(closed_trade_stats(r).max_loss_streak)); }},
    };
    return table;
}

std::string first19(NaiveTime t) { return t.valid() ? t.to_string().substr(0, 19) : std::string("NaT"); }

std::string pct2(double fraction) { return py_format_fixed(fraction * 100.0, 2) + "%"; }

}  // namespace

ClosedTradeStats closed_trade_stats(const BacktestResult& result) {
    double win_sum = 0.0;
    double loss_sum = 0.0;
    int wins = 0;
    int losses = 0;
    int streak = 0;
    ClosedTradeStats stats;
    for (const backtest::Trade& t : result.trades) {
        if (!t.exit_time.valid()) continue;
        if (t.pnl > 0) {
            win_sum += t.pnl;
            ++wins;
        } else if (t.pnl < 0) {
            loss_sum += t.pnl;
            ++losses;
        }
        if (t.pnl < 0) {
            ++streak;
            stats.max_loss_streak = std::max(stats.max_loss_streak, streak);
        } else {
            streak = 0;
        }
    }
    stats.avg_win = wins ? win_sum / wins : 0.0;
    stats.avg_loss = losses ? loss_sum / losses : 0.0;
    return stats;
}

std::optional<double> annualized_return(const frame::BarFrame& df, const BacktestResult& result) {
    if (df.empty() || !df.has_column(frame::col::kDatetime)) return std::nullopt;
    const NaiveTime first = df.times().front();
    const NaiveTime last = df.times().back();
    if (!first.valid() || !last.valid()) return std::nullopt;
    const int64_t diff = last.nanos() - first.nanos();
    // Whole days with the fraction dropped toward the earlier day, as a time difference counts them.
    int64_t days = diff / NaiveTime::kNanosPerDay;
    if (diff % NaiveTime::kNanosPerDay < 0) --days;
    const double span = static_cast<double>(days) / 365.25;
    if (span <= 0.01) return std::nullopt;
    return result.return_rate() / span;
}

std::vector<SummaryPair> margin_pad_rows(const BacktestResult& result, std::string_view symbol) {
    double 最大开仓价 = 0.0;
    for (const backtest::Trade& t : result.trades) {
        if (!std::isfinite(t.entry_price)) {
            最大开仓价 = 0.0;
            break;
        }
        最大开仓价 = std::max(最大开仓价, t.entry_price);
    }
    std::optional<double> margin;
    if (!symbol.empty()) margin = backtest::一手保证金参考(symbol, 最大开仓价);
    std::vector<SummaryPair> rows;
    for (const int n : backtest::保证金垫倍数) {
        const auto pad = backtest::垫收益率(result.total_pnl(), margin, n, result.max_drawdown());
        rows.emplace_back("收益率(" + std::to_string(n) + "倍保证金)",
                          pad ? py_format_fixed(pad->rate * 100.0, 1) + "%" : std::string("-"));
    }
    return rows;
}

std::vector<SummaryPair> summary_rows(const frame::BarFrame& df, const BacktestResult& result,
                                      std::optional<double> years, std::string_view symbol) {
    const ClosedTradeStats stats = closed_trade_stats(result);
    const std::optional<double> annual = annualized_return(df, result);
    const bool empty = df.empty();
    std::vector<SummaryPair> rows;
    rows.emplace_back("策略名称", result.strategy_name);
    if (years) rows.emplace_back("数据年限", std::to_string(static_cast<int64_t>(*years)) + "年");
    rows.emplace_back("数据起点", empty ? std::string("-") : first19(df.times().front()));
    rows.emplace_back("数据终点", empty ? std::string("-") : first19(df.times().back()));
    rows.emplace_back("测试周期数", std::to_string(df.rows()));
    rows.emplace_back("信号/交易次数", std::to_string(result.trades.size()));
    rows.emplace_back("本金", py_format_grouped(result.initial_cash, 0));
    rows.emplace_back("滑点", std::to_string(result.滑点跳数) + " 跳" + (result.滑点跳数 == 0 ? "（理想价，偏乐观）" : ""));
    rows.emplace_back("收益", py_format_grouped(result.total_pnl(), 2));
    rows.emplace_back("收益率", pct2(result.return_rate()));
    rows.emplace_back("年化收益率", annual ? pct2(*annual) : std::string("-"));
    for (SummaryPair& pad : margin_pad_rows(result, symbol)) rows.push_back(std::move(pad));
    rows.emplace_back("最大回撤", py_format_grouped(result.max_drawdown(), 2));
    rows.emplace_back("胜率", pct2(result.win_rate()));
    rows.emplace_back("盈亏比率", py_format_fixed(result.profit_loss_ratio(), 2));
    rows.emplace_back("平均盈利/亏损", py_format_grouped(stats.avg_win, 0) + " / " + py_format_grouped(stats.avg_loss, 0));
    rows.emplace_back("最大连亏次数", std::to_string(stats.max_loss_streak));
    return rows;
}

MetricMap summary_metrics(const frame::BarFrame& df, const BacktestResult& result) {
    const std::optional<double> annual = annualized_return(df, result);
    MetricMap out;
    for (const DeltaMetric& metric : delta_metrics()) {
        std::optional<double> v;
        try {
            v = metric.getter(df, result, annual);
        } catch (const std::exception&) {
            v.reset();  // a figure that cannot be read only loses its delta
        }
        if (v && !std::isnan(*v)) out.emplace_back(std::string(metric.label), *v);
    }
    return out;
}

std::string format_metric_delta(std::string_view name, double current, double previous) {
    const double diff = current - previous;
    Kind kind = Kind::Ratio;
    for (const DeltaMetric& metric : delta_metrics())
        if (metric.label == name) kind = metric.kind;
    const double threshold = kind == Kind::Int ? 0.5 : 0.005;
    const double mag = std::fabs(diff);
    if (!(mag >= threshold)) return {};
    std::string body;
    switch (kind) {
        case Kind::Int: body = py_format_fixed(mag, 0); break;
        case Kind::Money: body = py_format_grouped(mag, 0); break;
        case Kind::Percent: body = py_format_fixed(mag, 2) + "%"; break;
        case Kind::Ratio: body = py_format_fixed(mag, 2); break;
    }
    // A change whose written magnitude is zero ("0", "0.00%") is no change to the reader.
    if (std::none_of(body.begin(), body.end(), [](char c) { return c >= '1' && c <= '9'; })) return {};
    return (diff > 0 ? "▲" : "▼") + body;
}

}  // namespace orrery::ui::report
