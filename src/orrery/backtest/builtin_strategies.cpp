#include "orrery/backtest/builtin_strategies.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "orrery/backtest/signal_fill.h"
#include "orrery/backtest/window_series.h"

namespace orrery::backtest {
namespace {

using frame::col::kClose;
using frame::col::kHigh;
using frame::col::kLow;
using frame::col::kOpen;

enum class Side : signed char { flat = 0, long_ = 1, short_ = -1 };

std::string_view side_word(Side side) { return side == Side::long_ ? "long" : side == Side::short_ ? "short" : ""; }

// The frame's true multiplier, looked up when the first trade closes and kept for the run.
class RunMultiplier {
public:
    explicit RunMultiplier(const frame::BarFrame& df) : df_(df) {}
    double get() {
        if (!value_) value_ = 真实乘数(df_);
        return *value_;
    }

private:
    const frame::BarFrame& df_;
    std::optional<double> value_;
};

// A closed round trip of the bar-by-bar strategies: direction 多 / 空, pnl the price move in the
// position's favour times the multiplier.
Trade closed_trade(NaiveTime entry_time, NaiveTime exit_time, Side side, double entry_price, double exit_price,
                   double multiplier, std::int64_t bars, std::string_view reason, std::string_view entry_reason) {
    Trade trade;
    trade.entry_time = entry_time;
    trade.exit_time = exit_time;
    trade.direction = side == Side::long_ ? "多" : "空";
    trade.entry_price = entry_price;
    trade.exit_price = exit_price;
    trade.pnl = (side == Side::long_ ? exit_price - entry_price : entry_price - exit_price) * multiplier;
    trade.bars = bars;
    trade.reason = std::string(reason);
    trade.entry_reason = std::string(entry_reason);
    return trade;
}

std::vector<Trade> no_trades(const ProgressCallback& progress_callback) {
    emit_progress(progress_callback, 100);
    return {};
}

}  // namespace

// ---- candle colour test ------------------------------------------------------------------------------

std::vector<Trade> candle_color_test(const frame::BarFrame& df, const ProgressCallback& progress_callback) {
    const std::size_t total = df.rows();
    if (total < 3) return no_trades(progress_callback);
    const BarTimes times(df);
    const std::vector<double>& open = df.numbers(kOpen);
    const std::vector<double>& close = df.numbers(kClose);
    RunMultiplier multiplier(df);

    // One trade per change of colour plus the marker, counted first so the list is allocated once:
    // on a long 1-minute series it holds nearly one trade for every two bars.
    std::size_t colour_changes = 0;
    signed char last_colour = 0;
    for (std::size_t i = 1; i < total; ++i) {
        const signed char colour = close[i] > open[i] ? 1 : (close[i] < open[i] ? -1 : 0);
        if (colour != 0 && colour != last_colour) {
            ++colour_changes;
            last_colour = colour;
        }
    }
    std::vector<Trade> trades;
    trades.reserve(colour_changes);
    Side position = Side::flat;
    std::size_t entry_idx = 0;
    double entry_price = 0.0;
    std::string_view entry_reason;
    for (std::size_t i = 1; i < total; ++i) {
        const double o = open[i];
        const double c = close[i];
        if (!(c > o) && !(c < o)) continue;  // no colour: equal, or a missing price
        const Side colour = c > o ? Side::long_ : Side::short_;
        if (colour == position) continue;
        if (position != Side::flat) {
            trades.push_back(closed_trade(times[entry_idx], times[i], position, entry_price, c, multiplier.get(),
                                          static_cast<std::int64_t>(i - entry_idx), "阴阳线反向平仓", entry_reason));
        }
        const bool reversed = position != Side::flat;
        position = colour;
        entry_idx = i;
        entry_price = c;
        entry_reason = colour == Side::long_ ? "阳线开多" : "阴线开空";
        if (reversed && progress_callback && i % 2000 == 0) {
            progress_callback(static_cast<int>(static_cast<double>(i) * 100.0 / static_cast<double>(total)));
        }
    }
    append_open_trade_marker(trades, times.values(), side_word(position), static_cast<std::int64_t>(entry_idx),
                             entry_price, static_cast<std::int64_t>(total), "open-position", entry_reason);
    emit_progress(progress_callback, 100);
    return trades;
}

// ---- turtle breakout ---------------------------------------------------------------------------------

std::vector<Trade> turtle_breakout(const frame::BarFrame& df, const ProgressCallback& progress_callback) {
    const std::size_t total = df.rows();
    if (total < 60) return no_trades(progress_callback);
    const BarTimes times(df);
    const std::vector<double>& close = df.numbers(kClose);
    const std::vector<double>& volume = df.numbers(frame::col::kVolume);
    const std::vector<double>& interest = df.numbers(frame::col::kPosition);
    const std::vector<double>& high = df.numbers(kHigh);
    const std::vector<double>& low = df.numbers(kLow);

    // Channels end on the bar before; the volume and open-interest means include the bar.
    const std::vector<double> high20 = prior_max(high, 20);
    const std::vector<double> low20 = prior_min(low, 20);
    const std::vector<double> high10 = prior_max(high, 10);
    const std::vector<double> low10 = prior_min(low, 10);
    const std::vector<double> volume_ma20 = rolling_mean(volume, 20);
    const std::vector<double> position_ma20 = rolling_mean(interest, 20);
    const std::vector<double> fill_values =
        signal_fill_prices(times.values(), close, df.has_column(kOpen) ? df.numbers(kOpen) : close);
    RunMultiplier multiplier(df);

    std::vector<Trade> trades;
    Side position = Side::flat;
    std::size_t entry_idx = 0;
    double entry_price = 0.0;
    std::string_view entry_reason;
    int last_percent = -1;
    const auto last = static_cast<std::int64_t>(total) - 1;
    for (std::size_t i = 25; i < total; ++i) {
        const auto index = static_cast<std::int64_t>(i);
        if (index % 1000 == 0 || index == last) {
            const int percent = loop_progress(index, 25, last, last_percent);
            if (percent != last_percent) {
                emit_progress(progress_callback, percent);
                last_percent = percent;
            }
        }
        const double row_close = close[i];
        if (position == Side::flat) {
            const bool filter = volume[i] > volume[i - 1] && interest[i] > interest[i - 1] &&
                                volume_ma20[i] > volume_ma20[i - 1] && position_ma20[i] > position_ma20[i - 1];
            if (!filter) continue;
            if (row_close > high20[i]) {
                position = Side::long_;
                entry_reason = "量仓齐升+突破20周期高点开多";
            } else if (row_close < low20[i]) {
                position = Side::short_;
                entry_reason = "量仓齐升+跌破20周期低点开空";
            } else {
                continue;
            }
            entry_idx = i;
            entry_price = fill_values[i];
            continue;
        }
        const bool exit_long = position == Side::long_ && row_close < low10[i];
        const bool exit_short = position == Side::short_ && row_close > high10[i];
        if (!exit_long && !exit_short) continue;
        trades.push_back(closed_trade(times[entry_idx], times[i], position, entry_price, fill_values[i],
                                      multiplier.get(), static_cast<std::int64_t>(i - entry_idx),
                                      exit_long ? "10周期低点退出" : "10周期高点退出", entry_reason));
        position = Side::flat;
    }
    append_open_trade_marker(trades, times.values(), side_word(position), static_cast<std::int64_t>(entry_idx),
                             entry_price, static_cast<std::int64_t>(total), "open-position", entry_reason);
    emit_progress(progress_callback, 100);
    return trades;
}

// ---- turtle close-20 reversal ------------------------------------------------------------------------

namespace {

// The cleaned working columns of the reversal strategy: rows with a missing time or close dropped,
// an absent `open` standing in as the close. Borrowed from the frame when no row is dropped.
struct ReversalWork {
    std::vector<NaiveTime> own_times;
    std::vector<double> own_close;
    std::vector<double> own_open;
    std::span<const NaiveTime> times;
    std::span<const double> close;
    std::span<const double> open;
};

void build_work(const frame::BarFrame& df, const BarTimes& times, ReversalWork& work) {
    const std::vector<double>& close = df.numbers(kClose);
    const std::vector<double>& open = df.has_column(kOpen) ? df.numbers(kOpen) : close;
    const std::size_t n = close.size();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) kept += (times[i].valid() && !std::isnan(close[i])) ? 1 : 0;
    if (kept == n) {
        work.times = times.values();
        work.close = close;
        work.open = open;
        return;
    }
    work.own_times.reserve(kept);
    work.own_close.reserve(kept);
    work.own_open.reserve(kept);
    for (std::size_t i = 0; i < n; ++i) {
        if (!times[i].valid() || std::isnan(close[i])) continue;
        work.own_times.push_back(times[i]);
        work.own_close.push_back(close[i]);
        work.own_open.push_back(open[i]);
    }
    work.times = work.own_times;
    work.close = work.own_close;
    work.open = work.own_open;
}

}  // namespace

std::vector<Trade> turtle_close20_reversal(const frame::BarFrame& df, const ProgressCallback& progress_callback) {
    if (df.rows() < 25) return no_trades(progress_callback);
    if (!df.has_column(kClose)) return no_trades(progress_callback);
    const BarTimes times(df);
    ReversalWork work;
    build_work(df, times, work);
    const std::size_t total = work.close.size();
    if (total < 25) return no_trades(progress_callback);

    const std::vector<double> close_hh20 = prior_max(work.close, 20);
    const std::vector<double> close_ll20 = prior_min(work.close, 20);
    const std::vector<double> fill_values = signal_fill_prices(work.times, work.close, work.open);

    // Breakout side of every bar, and the side of the latest breakout before it (none before bar 25).
    std::vector<Side> signal_sides(total, Side::flat);
    for (std::size_t i = 20; i < total; ++i) {
        if (work.close[i] > close_hh20[i]) {
            signal_sides[i] = Side::long_;
        } else if (work.close[i] < close_ll20[i]) {
            signal_sides[i] = Side::short_;
        }
    }
    std::vector<Side> latest_prior_sides(total, Side::flat);
    Side latest_side = Side::flat;
    for (std::size_t i = 0; i < total; ++i) {
        if (i >= 25) latest_prior_sides[i] = latest_side;
        if (signal_sides[i] != Side::flat) latest_side = signal_sides[i];
    }

    RunMultiplier multiplier(df);
    std::vector<Trade> trades;
    Side position = Side::flat;
    std::optional<std::size_t> entry_idx;
    double entry_price = 0.0;
    std::string_view entry_reason;
    Side used_breakout_side = Side::flat;
    for (std::size_t i = 24; i < total; ++i) {
        if (std::isnan(close_hh20[i]) || std::isnan(close_ll20[i])) continue;
        const Side signal = signal_sides[i];
        if (signal == Side::flat || signal == position) continue;
        if (position == Side::flat) {
            if (used_breakout_side == signal || latest_prior_sides[i] == signal) {
                used_breakout_side = signal;
                continue;
            }
            position = signal;
            entry_idx = i;
            entry_price = fill_values[i];
            entry_reason = signal == Side::long_ ? "收盘突破20周期收盘高点开多" : "收盘跌破20周期收盘低点开空";
            used_breakout_side = signal;
            continue;
        }
        // Opposite breakout: close and reverse at the same bar and fill.
        const double fill = fill_values[i];
        trades.push_back(closed_trade(work.times[*entry_idx], work.times[i], position, entry_price, fill,
                                      multiplier.get(), static_cast<std::int64_t>(i - *entry_idx),
                                      position == Side::long_ ? "20收盘低点反向平仓并开空" : "20收盘高点反向平仓并开多",
                                      entry_reason));
        position = signal;
        entry_idx = i;
        entry_price = fill;
        entry_reason = signal == Side::short_ ? "跌破20收盘低点反手开空" : "突破20收盘高点反手开多";
        used_breakout_side = signal;
    }
    if (entry_idx) {
        append_open_trade_marker(trades, work.times, side_word(position), static_cast<std::int64_t>(*entry_idx),
                                 entry_price, static_cast<std::int64_t>(total), "open-position", entry_reason);
    }
    emit_progress(progress_callback, 100);
    return trades;
}

}  // namespace orrery::backtest
