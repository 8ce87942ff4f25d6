#pragma once
// A long backtest the report benchmarks share: 300,000 one-minute bars of RB2610 (one realised
// equity point per bar) and 10,000 round trips, the last one open, one tick of slippage and fees.
#include <cmath>
#include <string>
#include <vector>

#include "orrery/backtest/engine.h"
#include "orrery/frame/bar_frame.h"

namespace orrery::bench {

namespace bt = orrery::backtest;
using orrery::support::NaiveTime;

inline constexpr std::size_t kBars = 300'000;
inline constexpr std::size_t kTrades = 10'000;
inline constexpr std::size_t kStride = kBars / kTrades;

struct Run {
    orrery::frame::BarFrame df;
    bt::BacktestResult result;
};

inline const Run& long_run() {
    static const Run run = [] {
        Run r;
        const NaiveTime start = NaiveTime::from_fields(2020, 1, 2, 9, 0);
        std::vector<NaiveTime> times(kBars);
        std::vector<double> closes(kBars);
        for (std::size_t i = 0; i < kBars; ++i) {
            times[i] = start.add_minutes(static_cast<int64_t>(i));
            closes[i] = 4000.0 + 200.0 * std::sin(static_cast<double>(i) / 900.0) + static_cast<double>(i % 7);
        }
        r.df.set_times(times);
        r.df.set_numbers("close", closes);
        r.df.set_texts("symbol", std::vector<std::string>(kBars, "RB2610"));

        for (std::size_t k = 0; k < kTrades; ++k) {
            const std::size_t entry = k * kStride + 2;
            const std::size_t exit = entry + kStride / 2 + k % 7;
            const bool open = k + 1 == kTrades;
            const bool is_long = k % 3 != 0;
            const double move = closes[exit] - closes[entry];
            bt::Trade t{times[entry], open ? NaiveTime::not_a_time() : times[exit], is_long ? "多" : "空",
                        closes[entry], open ? std::nan("") : closes[exit], open ? 0.0 : (is_long ? move : -move) * 10.0 - 3.0,
                        static_cast<int64_t>(exit - entry), "出场"};
            r.result.trades.push_back(t);
        }
        r.result.滑点跳数 = 1;
        r.result.手续费合计 = 3.0 * static_cast<double>(kTrades - 1);
        r.result.equity = bt::equity_from_trades(r.df, r.result.trades, r.result.initial_cash);
        return r;
    }();
    return run;
}

}  // namespace orrery::bench
