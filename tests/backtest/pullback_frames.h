#pragma once
// Bar frames for the pullback strategy tests: a steady trend on a 1-minute grid with rising volume and
// open interest, bars edited by hand, and a check that no entry depends on a bar after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "orrery/backtest/engine.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/naive_time.h"

namespace orrery::backtest::testing {

// A frame of the given columns with the symbol RB9999 (multiplier 10) on every row.
inline frame::BarFrame frame_of_columns(std::vector<support::NaiveTime> times, std::vector<double> open,
                                       std::vector<double> high, std::vector<double> low, std::vector<double> close,
                                       std::vector<double> volume, std::vector<double> position) {
    const std::size_t rows = times.size();
    frame::BarFrame df;
    df.set_times(std::move(times));
    df.set_numbers("open", std::move(open));
    df.set_numbers("high", std::move(high));
    df.set_numbers("low", std::move(low));
    df.set_numbers("close", std::move(close));
    df.set_numbers("volume", std::move(volume));
    df.set_numbers("position", std::move(position));
    df.set_texts("symbol", std::vector<std::string>(rows, "RB9999"));
    return df;
}

// `rows` bars from 2026-03-02 09:00, one minute apart: close = start + step × i; open = the previous
// close (the first bar's own close); high / low = the larger / smaller of open and close ± half_range;
// volume = 1000 + volume_step × i; open interest = 10000 + position_step × i; symbol RB9999 (multiplier 10).
struct TrendSpec {
    std::size_t rows = 800;
    double start = 100.0;
    double step = 0.125;
    double half_range = 1.0;
    double volume_step = 1.0;
    double position_step = 50.0;
};

inline frame::BarFrame trend_frame(const TrendSpec& spec) {
    const support::NaiveTime t0 = support::NaiveTime::parse("2026-03-02 09:00:00");
    std::vector<support::NaiveTime> times;
    std::vector<double> open, high, low, close, volume, position;
    for (std::size_t i = 0; i < spec.rows; ++i) {
        const double c = spec.start + spec.step * static_cast<double>(i);
        const double o = i == 0 ? c : close.back();
        times.push_back(t0.add_minutes(static_cast<std::int64_t>(i)));
        open.push_back(o);
        close.push_back(c);
        high.push_back(std::max(o, c) + spec.half_range);
        low.push_back(std::min(o, c) - spec.half_range);
        volume.push_back(1000.0 + spec.volume_step * static_cast<double>(i));
        position.push_back(10000.0 + spec.position_step * static_cast<double>(i));
    }
    return frame_of_columns(std::move(times), std::move(open), std::move(high), std::move(low), std::move(close),
                            std::move(volume), std::move(position));
}

struct Ohlc {
    double open;
    double high;
    double low;
    double close;
};

inline void set_bar(frame::BarFrame& df, std::size_t i, const Ohlc& bar) {
    df.mutable_numbers("open")[i] = bar.open;
    df.mutable_numbers("high")[i] = bar.high;
    df.mutable_numbers("low")[i] = bar.low;
    df.mutable_numbers("close")[i] = bar.close;
}

inline Ohlc bar_at(const frame::BarFrame& df, std::size_t i) {
    return {df.numbers("open")[i], df.numbers("high")[i], df.numbers("low")[i], df.numbers("close")[i]};
}

// Rows [0, keep) followed by `bars` new bars one minute apart, volume and open interest carried on.
inline frame::BarFrame with_tail(const frame::BarFrame& df, std::size_t keep, const std::vector<Ohlc>& bars) {
    std::vector<std::size_t> rows(keep);
    for (std::size_t i = 0; i < keep; ++i) rows[i] = i;
    for (std::size_t k = 0; k < bars.size(); ++k) rows.push_back(keep - 1);
    frame::BarFrame out = df.take(rows);
    auto times = out.mutable_times();
    for (std::size_t k = 0; k < bars.size(); ++k) {
        times[keep + k] = times[keep - 1].add_minutes(static_cast<std::int64_t>(k + 1));
        set_bar(out, keep + k, bars[k]);
    }
    return out;
}

// A deterministic random walk of `rows` 1-minute bars with drifting regimes: the close drifts up or
// down for a few hundred bars at a time, volume and open interest drift with their own regimes, and
// some bars carry long wicks, so that every pullback strategy finds entries.
inline frame::BarFrame random_walk_frame(std::size_t rows, std::uint64_t seed = 1) {
    std::uint64_t state = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    const auto uniform = [&state] {  // [0, 1)
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1p-53;
    };
    const support::NaiveTime t0 = support::NaiveTime::parse("2026-03-02 09:00:00");
    std::vector<support::NaiveTime> times;
    std::vector<double> open, high, low, close, volume, position;
    double price = 3000.0, vol = 5000.0, pos = 100000.0;
    double drift = 0.0, vol_drift = 0.0, pos_drift = 0.0;
    for (std::size_t i = 0; i < rows; ++i) {
        if (i % 150 == 0) {
            drift = (uniform() - 0.5) * 2.0;
            vol_drift = (uniform() - 0.3) * 20.0;
            pos_drift = (uniform() - 0.3) * 200.0;
        }
        const double o = price;
        const double c = std::round(o + drift + (uniform() - 0.5) * 6.0);
        const double wick = uniform() < 0.05 ? 8.0 + 10.0 * uniform() : 2.0 * uniform();
        const bool down_wick = uniform() < 0.5;
        times.push_back(t0.add_minutes(static_cast<std::int64_t>(i)));
        open.push_back(o);
        close.push_back(c);
        high.push_back(std::round(std::max(o, c) + (down_wick ? 1.0 : wick)));
        low.push_back(std::round(std::min(o, c) - (down_wick ? wick : 1.0)));
        vol = std::max(100.0, vol + vol_drift + (uniform() - 0.5) * 40.0);
        pos = std::max(1000.0, pos + pos_drift + (uniform() - 0.5) * 300.0);
        volume.push_back(std::round(vol));
        position.push_back(std::round(pos));
        price = c;
    }
    return frame_of_columns(std::move(times), std::move(open), std::move(high), std::move(low), std::move(close),
                            std::move(volume), std::move(position));
}

using StrategyRun = std::function<std::vector<Trade>(const frame::BarFrame&)>;

// For every trade of the run over `df`: the frame cut after its entry bar and continued in two other
// ways (a bar far in the trade's favour, then one through any stop; or that second bar at once), then
// quiet bars up to at least the frame's length, gives the same trades before it and a trade entered
// on the same bar at the same price, with the same entry reason and tag. Checks the first
// `max_trades` trades and returns how many it checked.
inline std::size_t expect_no_look_ahead(const StrategyRun& run, const frame::BarFrame& df, std::size_t max_trades = 1000) {
    const std::vector<Trade> trades = run(df);
    const auto& times = df.times();
    const std::size_t checked = std::min(trades.size(), max_trades);
    for (std::size_t t = 0; t < checked; ++t) {
        const Trade& trade = trades[t];
        const auto entry = static_cast<std::size_t>(std::find(times.begin(), times.end(), trade.entry_time) - times.begin());
        const Ohlc last = bar_at(df, entry);
        const double c = last.close;
        const bool long_side = trade.direction == "多";
        const double favour = long_side ? 0.05 * c : -0.05 * c;
        const Ohlc strong{c, std::max(c, c + favour), std::min(c, c + favour), c + favour};
        const Ohlc wide{c, 1.5 * c, 0.5 * c, c};
        const Ohlc quiet{c, c, c, c};
        const std::size_t length = std::max(df.rows(), entry + 10);
        std::vector<std::vector<Ohlc>> tails = {{strong, wide}, {wide}};
        for (auto& tail : tails) {
            tail.resize(length - entry - 1, quiet);
            const std::vector<Trade> cut = run(with_tail(df, entry + 1, tail));
            EXPECT_GT(cut.size(), t) << "trade " << t << " lost when cut after its entry";
            if (cut.size() <= t) continue;
            for (std::size_t k = 0; k < t; ++k) EXPECT_EQ(cut[k], trades[k]) << "earlier trade " << k;
            EXPECT_EQ(cut[t].entry_time, trade.entry_time) << "trade " << t;
            EXPECT_EQ(cut[t].entry_price, trade.entry_price) << "trade " << t;
            EXPECT_EQ(cut[t].direction, trade.direction) << "trade " << t;
            EXPECT_EQ(cut[t].entry_reason, trade.entry_reason) << "trade " << t;
            // A tag in front of the exit reason names the entry.
            const auto tag = [](const std::string& reason) {
                const auto colon = reason.find(':');
                return colon == std::string::npos ? std::string() : reason.substr(0, colon);
            };
            EXPECT_EQ(tag(cut[t].reason), tag(trade.reason)) << "trade " << t;
        }
    }
    return checked;
}

// One position at a time: every trade of `trades` (a run over `df`) closes after the bar it entered
// on, counts the bars between its entry and exit bars, and enters after the previous trade's exit
// bar (a bar that closes a position never opens the next). Returns how many trades it checked.
inline std::size_t expect_one_position_at_a_time(const std::vector<Trade>& trades, const frame::BarFrame& df) {
    const auto& times = df.times();
    const auto index_of = [&times](support::NaiveTime t) {
        return static_cast<std::int64_t>(std::find(times.begin(), times.end(), t) - times.begin());
    };
    std::int64_t previous_exit = -1;
    for (std::size_t t = 0; t < trades.size(); ++t) {
        const std::int64_t entry = index_of(trades[t].entry_time);
        const std::int64_t exit = index_of(trades[t].exit_time);
        EXPECT_GT(entry, previous_exit) << "trade " << t << " enters before the previous one has closed";
        EXPECT_GT(exit, entry) << "trade " << t;
        EXPECT_LT(exit, static_cast<std::int64_t>(times.size())) << "trade " << t;
        EXPECT_EQ(trades[t].bars, exit - entry) << "trade " << t;
        previous_exit = exit;
    }
    return trades.size();
}

}  // namespace orrery::backtest::testing
