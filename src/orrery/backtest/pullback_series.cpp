#include "orrery/backtest/pullback_series.h"

#include <cmath>
#include <limits>
#include <utility>

namespace orrery::backtest::pullback_series {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

std::vector<double> bar_range(std::span<const double> high, std::span<const double> low) {
    std::vector<double> out(high.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::fabs(high[i] - low[i]);
    return out;
}

std::vector<double> true_range(std::span<const double> high, std::span<const double> low,
                               std::span<const double> close) {
    const std::size_t n = high.size();
    std::vector<double> out(n, kNaN);
    for (std::size_t i = 0; i < n; ++i) {
        double best = std::fabs(high[i] - low[i]);
        if (i > 0) {
            const double prev = close[i - 1];
            for (const double term : {std::fabs(high[i] - prev), std::fabs(low[i] - prev)}) {
                if (std::isnan(best) || term > best) best = term;
            }
        }
        out[i] = best;
    }
    return out;
}

std::vector<signed char> trend_direction(std::span<const double> line, std::span<const double> volume_line,
                                         std::span<const double> position_line) {
    const std::size_t n = line.size();
    std::vector<signed char> out(n, 0);
    for (std::size_t i = 1; i < n; ++i) {
        if (!(volume_line[i] > volume_line[i - 1]) || !(position_line[i] > position_line[i - 1])) continue;
        if (line[i] > line[i - 1]) {
            out[i] = 1;
        } else if (line[i] < line[i - 1]) {
            out[i] = -1;
        }
    }
    return out;
}

TrendFlags combined_trend(std::span<const signed char> fast, std::span<const signed char> slow) {
    TrendFlags flags{std::vector<std::uint8_t>(fast.size()), std::vector<std::uint8_t>(fast.size())};
    for (std::size_t i = 0; i < fast.size(); ++i) {
        flags.up[i] = fast[i] == 1 && slow[i] == 1;
        flags.down[i] = fast[i] == -1 && slow[i] == -1;
    }
    return flags;
}

BigCandles big_candles(std::span<const double> open, std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<const double> range50, double multiple, bool body) {
    const std::size_t n = open.size();
    BigCandles big{std::vector<std::uint8_t>(n), std::vector<std::uint8_t>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        const double o = open[i];
        const double c = close[i];
        const double size = multiple * range50[i];
        const double up_move = body ? c - o : high[i] - o;
        const double down_move = body ? o - c : o - low[i];
        big.up[i] = up_move > size && c > o;
        big.down[i] = down_move > size && c < o;
    }
    return big;
}

std::vector<std::uint32_t> flag_prefix_counts(std::span<const std::uint8_t> flags) {
    std::vector<std::uint32_t> counts(flags.size() + 1, 0);
    for (std::size_t i = 0; i < flags.size(); ++i) counts[i + 1] = counts[i] + (flags[i] != 0 ? 1U : 0U);
    return counts;
}

const BarTimes& TradeBook::times() {
    if (!times_) times_.emplace(df_);
    return *times_;
}

Trade TradeBook::closed(std::size_t entry_idx, std::size_t exit_idx, bool long_side, double entry_price,
                        double exit_price, std::string reason, std::string entry_reason) {
    const BarTimes& bar_times = times();
    if (!multiplier_) multiplier_ = 真实乘数(df_);
    Trade trade;
    trade.entry_time = bar_times[entry_idx];
    trade.exit_time = bar_times[exit_idx];
    trade.direction = long_side ? "多" : "空";
    trade.entry_price = entry_price;
    trade.exit_price = exit_price;
    trade.pnl = (long_side ? exit_price - entry_price : entry_price - exit_price) * *multiplier_;
    trade.bars = static_cast<std::int64_t>(exit_idx) - static_cast<std::int64_t>(entry_idx);
    trade.reason = std::move(reason);
    trade.entry_reason = std::move(entry_reason);
    return trade;
}

}  // namespace orrery::backtest::pullback_series
