#include "orrery/backtest/volume_position_pullback.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "orrery/backtest/pullback_series.h"
#include "orrery/backtest/window_series.h"

namespace orrery::backtest {
namespace {

namespace ps = pullback_series;

// 1 where any rule's window count of the flags reaches its count.
std::vector<std::uint8_t> rule_signal(std::span<const std::uint8_t> flags,
                                      std::span<const std::pair<int, int>> rules) {
    const std::vector<std::uint32_t> prefix = ps::flag_prefix_counts(flags);
    const std::size_t n = flags.size();
    std::vector<std::uint8_t> out(n, 0);
    for (const auto& [window_value, count] : rules) {
        if (window_value < 1) continue;
        const auto window = static_cast<std::size_t>(window_value);
        for (std::size_t i = window - 1; i < n; ++i) {
            if (static_cast<std::int64_t>(prefix[i + 1] - prefix[i + 1 - window]) >= count) out[i] = 1;
        }
    }
    return out;
}

constexpr std::array<std::pair<int, int>, 4> kCombinedRules = {{{20, 12}, {10, 6}, {6, 5}, {4, 3}}};
constexpr std::array<std::pair<int, int>, 1> kStandardRules = {{{10, 6}}};
constexpr std::array<std::pair<int, int>, 1> kStrictRules = {{{3, 3}}};

}  // namespace

std::vector<Trade> volume_position_pullback_variant(const frame::BarFrame& df, const ProgressCallback& progress_callback,
                                                    const VolumePositionPullbackSettings& settings) {
    constexpr std::size_t kMinimumRows = 120;
    constexpr std::int64_t kFirstBar = 65;
    constexpr double kStopUnits = 2.0;

    std::vector<Trade> trades;
    const std::size_t total = df.rows();
    if (total < kMinimumRows) {
        emit_progress(progress_callback, 100);
        return trades;
    }
    ps::TradeBook book(df);
    book.times();
    const std::vector<double>& open = df.numbers(frame::col::kOpen);
    const std::vector<double>& high = df.numbers(frame::col::kHigh);
    const std::vector<double>& low = df.numbers(frame::col::kLow);
    const std::vector<double>& close = df.numbers(frame::col::kClose);
    const std::vector<double>& volume = df.numbers(frame::col::kVolume);
    const std::vector<double>& position_line = df.numbers(frame::col::kPosition);

    const std::vector<double> aa20 = prior_max(close, 20);
    const std::vector<double> bb20 = prior_min(close, 20);
    const std::vector<double> ma20 = rolling_mean(close, 20);
    const std::vector<double> price60 = rolling_mean(close, 60);
    const std::vector<double> atr14 = rolling_mean(ps::true_range(high, low, close), 14);
    const std::vector<double> range50 = rolling_mean(ps::bar_range(high, low), 50);
    const ps::TrendFlags trend = ps::combined_trend(
        ps::trend_direction(rolling_mean(close, 25), rolling_mean(volume, 25), rolling_mean(position_line, 25)),
        ps::trend_direction(price60, rolling_mean(volume, 60), rolling_mean(position_line, 60)));
    const ps::BigCandles big =
        ps::big_candles(open, high, low, close, range50, settings.big_k_multiple, settings.big_k_mode != "wick");
    std::vector<std::uint8_t> long_signal = rule_signal(trend.up, settings.entry_rules);
    std::vector<std::uint8_t> short_signal = rule_signal(trend.down, settings.entry_rules);
    for (std::size_t i = 0; i < total; ++i) {
        long_signal[i] = long_signal[i] && big.down[i];
        short_signal[i] = short_signal[i] && big.up[i];
    }

    const bool ma20_exit = settings.exit_mode == "ma20";
    const bool channel_exit = settings.exit_mode == "atr_channel";
    const std::string tag(settings.strategy_tag);
    const std::string long_entry = tag + ":量仓价齐升+大阴K回踩开多";
    const std::string short_entry = tag + ":量仓价齐升+大阳K回踩开空";

    enum class Side : signed char { flat, long_, short_ };
    Side side = Side::flat;
    std::size_t entry_idx = 0;
    double entry_price = 0.0;
    double stop_price = 0.0;
    const auto last = static_cast<std::int64_t>(total) - 1;
    ps::StrideProgress progress(progress_callback, kFirstBar, last);
    for (std::int64_t index = kFirstBar; index <= last; ++index) {
        progress.at(index);
        const auto i = static_cast<std::size_t>(index);
        const double row_close = close[i];
        if (side == Side::flat) {
            const double risk_unit = ps::larger(atr14[i], 0.004 * std::fabs(row_close));
            if (long_signal[i]) {
                side = Side::long_;
                stop_price = row_close - risk_unit * kStopUnits;
            } else if (short_signal[i]) {
                side = Side::short_;
                stop_price = row_close + risk_unit * kStopUnits;
            } else {
                continue;
            }
            entry_idx = i;
            entry_price = row_close;
            continue;
        }
        const bool long_side = side == Side::long_;
        double exit_price = row_close;
        const char* reason = nullptr;
        if (long_side ? low[i] <= stop_price : high[i] >= stop_price) {
            exit_price = stop_price;
            reason = "ATR止损";
        } else if (long_side ? short_signal[i] : long_signal[i]) {
            reason = "反向回踩信号";
        } else if (ma20_exit && (long_side ? row_close < ma20[i] : row_close > ma20[i])) {
            reason = "MA20破位";
        } else if (channel_exit && (long_side ? row_close < price60[i] || row_close < bb20[i]
                                              : row_close > price60[i] || row_close > aa20[i])) {
            reason = "慢线/唐通道破位";
        } else if (static_cast<std::int64_t>(i - entry_idx) >= settings.max_hold) {
            reason = "持仓超时";
        }
        if (reason != nullptr) {
            trades.push_back(book.closed(entry_idx, i, long_side, entry_price, exit_price, tag + ":" + reason,
                                         long_side ? long_entry : short_entry));
            side = Side::flat;
        }
    }
    emit_progress(progress_callback, 100);
    return trades;
}

std::vector<Trade> volume_position_pullback(const frame::BarFrame& df, const ProgressCallback& progress_callback) {
    return volume_position_pullback_variant(
        df, progress_callback, {kCombinedRules, "body", 1.2, 60, "atr_channel", "组合版"});
}

std::vector<Trade> vp_pullback_standard(const frame::BarFrame& df, const ProgressCallback& progress_callback) {
    return volume_position_pullback_variant(
        df, progress_callback, {kStandardRules, "wick", 1.1, 60, "atr_channel", "标准版"});
}

std::vector<Trade> vp_pullback_strict(const frame::BarFrame& df, const ProgressCallback& progress_callback) {
    return volume_position_pullback_variant(
        df, progress_callback, {kStrictRules, "wick", 1.1, 45, "atr_channel", "严格版"});
}

std::vector<Trade> vp_pullback_ma20_exit(const frame::BarFrame& df, const ProgressCallback& progress_callback) {
    return volume_position_pullback_variant(df, progress_callback, {kStandardRules, "wick", 1.1, 60, "ma20", "MA20出场"});
}

}  // namespace orrery::backtest
