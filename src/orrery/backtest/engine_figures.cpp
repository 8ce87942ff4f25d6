// The headline figures of a backtest result, the true contract multiplier of a bar frame and the two
// equity curves built from trades.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "orrery/backtest/costs.h"
#include "orrery/backtest/engine.h"
#include "orrery/backtest/money_guard.h"
#include "orrery/market/products.h"
#include "orrery/frame/bar_frame.h"

namespace orrery::backtest {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Order of bar times as a sorted datetime array orders them: not-a-time after every time.
bool time_before(NaiveTime a, NaiveTime b) {
    if (a.is_nat()) return false;
    return b.is_nat() || a.nanos() < b.nanos();
}

// Position at which `t` would be inserted into the ascending `times` before any equal time.
std::size_t insertion_position(const std::vector<NaiveTime>& times, NaiveTime t) {
    return static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), t, time_before) - times.begin());
}

double lookup_true_multiplier(const frame::BarFrame& df) {
    const std::string symbol = df_symbol(df);
    const std::string root = market::symbol_root(symbol);
    if (const auto multiplier = market::table_lookup(market::CONTRACT_MULTIPLIERS, root)) {
        return static_cast<double>(*multiplier);
    }
    throw MoneyValueError("合约乘数未登记：" + quoted_literal(symbol) + "（root=" + quoted_literal(root) +
                          "）——pnl 不许按错的乘数算；给 df 补上 symbol 列或在 config 登记该品种");
}

// The realised pnl booked at one exit time.
struct BookedPnl {
    std::int64_t time;
    double pnl;
};

// Per exit time of the closed trades, their pnl summed in list order (starting from 0.0), ordered by
// time. A list already in exit order, as strategies produce it, is not sorted again.
std::vector<BookedPnl> booked_by_exit_time(const std::vector<Trade>& trades) {
    std::vector<BookedPnl> closed;
    closed.reserve(trades.size());
    for (const Trade& trade : trades) {
        if (!trade.exit_time.is_nat()) closed.push_back({trade.exit_time.nanos(), trade.pnl});
    }
    const auto by_time = [](const BookedPnl& a, const BookedPnl& b) { return a.time < b.time; };
    if (!std::is_sorted(closed.begin(), closed.end(), by_time)) std::stable_sort(closed.begin(), closed.end(), by_time);
    std::size_t kept = 0;
    for (const BookedPnl& item : closed) {
        if (kept == 0 || closed[kept - 1].time != item.time) {
            closed[kept++] = {item.time, 0.0 + item.pnl};
        } else {
            closed[kept - 1].pnl += item.pnl;
        }
    }
    closed.resize(kept);
    return closed;
}

}  // namespace

// ---- headline figures --------------------------------------------------------------------------------

double BacktestResult::total_pnl() const {
    double total = 0.0;
    for (const Trade& trade : trades) total += trade.pnl;
    return total;
}

double BacktestResult::return_rate() const {
    if (initial_cash == 0.0) return 0.0;
    return total_pnl() / initial_cash;
}

double BacktestResult::win_rate() const {
    std::size_t closed = 0;
    std::size_t wins = 0;
    for (const Trade& trade : trades) {
        if (trade.exit_time.is_nat()) continue;
        ++closed;
        if (trade.pnl > 0.0) ++wins;
    }
    if (closed == 0) return 0.0;
    return static_cast<double>(wins) / static_cast<double>(closed);
}

double BacktestResult::profit_loss_ratio() const {
    double win_sum = 0.0;
    double loss_sum = 0.0;
    std::size_t win_count = 0;
    std::size_t loss_count = 0;
    for (const Trade& trade : trades) {
        if (trade.pnl > 0.0) {
            win_sum += trade.pnl;
            ++win_count;
        } else if (trade.pnl < 0.0) {
            loss_sum += std::fabs(trade.pnl);
            ++loss_count;
        }
    }
    if (win_count == 0 || loss_count == 0) return 0.0;
    return (win_sum / static_cast<double>(win_count)) / (loss_sum / static_cast<double>(loss_count));
}

double BacktestResult::max_drawdown() const {
    if (equity.empty()) return 0.0;
    bool have_peak = false;
    double peak = 0.0;
    double worst = kNaN;
    for (const double value : equity.values) {
        if (std::isnan(value)) continue;
        peak = have_peak ? std::max(peak, value) : value;
        have_peak = true;
        const double drawdown = peak - value;  // NaN only for an infinite peak and value
        if (!std::isnan(drawdown) && (std::isnan(worst) || drawdown > worst)) worst = drawdown;
    }
    return worst;
}

double BacktestResult::stability() const {
    const std::vector<double>& y = equity.values;
    const std::size_t n = y.size();
    if (n < 3) return 0.0;
    if (!std::all_of(y.begin(), y.end(), [](double v) { return std::isfinite(v); })) return 0.0;
    const double first = y.front();
    const double tolerance = 1e-08 + 1e-05 * std::fabs(first);
    if (std::all_of(y.begin(), y.end(), [&](double v) { return std::fabs(v - first) <= tolerance; })) return 0.0;

    // Least squares through (i, y[i]), computed about the means for accuracy at large equity values.
    double y_sum = 0.0;
    for (const double v : y) y_sum += v;
    const double y_mean = y_sum / static_cast<double>(n);
    const double x_mean = static_cast<double>(n - 1) / 2.0;
    double sxx = 0.0;
    double sxy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = static_cast<double>(i) - x_mean;
        sxx += dx * dx;
        sxy += dx * (y[i] - y_mean);
    }
    const double slope = sxy / sxx;
    const double intercept = y_mean - slope * x_mean;
    double residual = 0.0;
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double fitted = slope * static_cast<double>(i) + intercept;
        residual += (y[i] - fitted) * (y[i] - fitted);
        total += (y[i] - y_mean) * (y[i] - y_mean);
    }
    if (!(total > 0.0)) return 0.0;
    return std::clamp(1.0 - residual / total, 0.0, 1.0);
}

// ---- true multiplier ---------------------------------------------------------------------------------

double 真实乘数(const frame::BarFrame& df) {
    if (df.rows() == 0) return 1.0;
    if (const auto cached = df.number_attribute(TRUE_MULTIPLIER_ATTRIBUTE)) return *cached;
    return lookup_true_multiplier(df);
}

double 真实乘数(frame::BarFrame& df) {
    const double multiplier = 真实乘数(std::as_const(df));
    if (df.rows() > 0 && !df.number_attribute(TRUE_MULTIPLIER_ATTRIBUTE)) {
        df.set_attribute(TRUE_MULTIPLIER_ATTRIBUTE, multiplier);
    }
    return multiplier;
}

// ---- equity curves -----------------------------------------------------------------------------------

EquitySeries equity_from_trades(const frame::BarFrame& df, const std::vector<Trade>& trades, double initial_cash,
                                const std::function<void(int)>& progress_callback) {
    EquitySeries curve;
    const std::size_t rows = df.rows();
    if (rows == 0) return curve;
    const std::vector<BookedPnl> booked = booked_by_exit_time(trades);
    curve.index = df.times();
    curve.values.reserve(rows);
    const std::size_t total = std::max<std::size_t>(rows, 1);
    int last_percent = -1;
    double running = initial_cash;
    // Ascending bar times walk the booked list once; any other order looks every bar up.
    const bool ascending = std::is_sorted(curve.index.begin(), curve.index.end(),
                                          [](NaiveTime a, NaiveTime b) { return a.nanos() < b.nanos(); });
    auto next = booked.begin();
    for (std::size_t i = 1; i <= rows; ++i) {
        const NaiveTime dt = curve.index[i - 1];
        if (!dt.is_nat()) {
            const std::int64_t t = dt.nanos();
            auto found = next;
            if (ascending) {
                while (found != booked.end() && found->time < t) ++found;
                next = found;  // an equal next bar time finds the same entry again
            } else {
                found = std::lower_bound(booked.begin(), booked.end(), t,
                                         [](const BookedPnl& b, std::int64_t time) { return b.time < time; });
            }
            if (found != booked.end() && found->time == t) running += found->pnl;
        }
        curve.values.push_back(running);
        if (progress_callback && (i == total || i % 2000 == 0)) {
            const int percent = static_cast<int>(i * 100 / total);
            if (percent != last_percent) {
                progress_callback(percent);
                last_percent = percent;
            }
        }
    }
    return curve;
}

EquitySeries 浮动权益曲线(const frame::BarFrame& df, const std::vector<Trade>& trades, double initial_cash) {
    EquitySeries curve;
    const std::size_t n = df.rows();
    if (n == 0) return curve;
    const std::vector<double>& close = df.numbers(frame::col::kClose);
    const std::vector<NaiveTime>& times = df.times();
    const double multiplier = 真实乘数(df);

    std::vector<double> realised(n, 0.0);
    std::vector<double> floating(n, 0.0);
    for (const Trade& trade : trades) {
        const double 方向 = direction_factor(trade.direction);
        const std::size_t entry_bar = std::min(insertion_position(times, trade.entry_time), n - 1);
        const bool still_open = trade.exit_time.is_nat();
        const std::size_t exit_bar = still_open ? n : insertion_position(times, trade.exit_time);
        if (!still_open && exit_bar < n) realised[exit_bar] += trade.pnl;
        for (std::size_t i = entry_bar; i < exit_bar; ++i) {
            floating[i] += 方向 * (close[i] - trade.entry_price) * multiplier;
        }
    }
    curve.index = times;
    curve.values.resize(n);
    double booked = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        booked += realised[i];
        curve.values[i] = initial_cash + booked + floating[i];
    }
    return curve;
}

}  // namespace orrery::backtest
