#pragma once
// Fixtures of the batch core tests: demo bars and a hand-made trade list.
#include <string>
#include <vector>

#include "demo_data/demo_data.h"
#include "orrery/backtest/engine.h"
#include "orrery/batch/records.h"
#include "orrery/frame/bar_frame.h"

namespace orrery::batch::testing {

using support::NaiveTime;

// `days` trading days of demo 1-minute bars of a known demo symbol, ending on the demo end date.
inline frame::BarFrame demo_minutes(const char* symbol, int days) {
    return demo::generate_minute_bars(*demo::find_series(symbol),
                                      demo::trading_days_ending(demo::DemoOptions{}.end_date, days));
}

// A frame of `symbol` with one bar at each time, close 100.
inline frame::BarFrame bars_at(const std::string& symbol, const std::vector<NaiveTime>& times) {
    frame::BarFrame df;
    df.set_texts("symbol", std::vector<std::string>(times.size(), symbol));
    df.set_times(times);
    for (const char* name : {"open", "high", "low", "close"}) df.set_numbers(name, std::vector<double>(times.size(), 100.0));
    return df;
}

inline NaiveTime at(const char* text) { return NaiveTime::parse(text); }

inline backtest::Trade trade(const char* entry, const char* exit, double pnl, std::string direction = "多",
                             double entry_price = 100.0, double exit_price = 101.0) {
    backtest::Trade t;
    t.entry_time = at(entry);
    t.exit_time = at(exit);
    t.direction = std::move(direction);
    t.entry_price = entry_price;
    t.exit_price = exit_price;
    t.pnl = pnl;
    return t;
}

}  // namespace orrery::batch::testing
