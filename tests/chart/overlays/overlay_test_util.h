#pragma once
// Small bar frames and trades for the trade overlay tests.
#include "../chart_test_util.h"

#include "orrery/backtest/engine.h"
#include "orrery/frame/bar_frame.h"

#include <cmath>
#include <limits>
#include <vector>

namespace orrery::chart::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Bars 5 minutes apart from 2024-01-02 09:00, each with the given close and a range of +-5.
inline frame::BarFrame bars_with_closes(const std::vector<double>& closes) {
    frame::BarFrame df;
    df.set_times(regular_times("2024-01-02 09:00:00", closes.size(), 5));
    std::vector<double> low, high;
    for (const double c : closes) {
        low.push_back(c - 5);
        high.push_back(c + 5);
    }
    df.set_numbers("low", low);
    df.set_numbers("high", high);
    df.set_numbers("close", closes);
    return df;
}

inline backtest::Trade trade(const char* direction, const frame::BarFrame& df, std::size_t entry_bar, double entry_price,
                             std::optional<std::size_t> exit_bar, double exit_price, double pnl = 0.0) {
    backtest::Trade t;
    t.direction = direction;
    t.entry_time = df.times()[entry_bar];
    t.entry_price = entry_price;
    if (exit_bar) {
        t.exit_time = df.times()[*exit_bar];
        t.exit_price = exit_price;
    } else {
        t.exit_price = kNaN;
    }
    t.pnl = pnl;
    return t;
}

}  // namespace orrery::chart::testing
