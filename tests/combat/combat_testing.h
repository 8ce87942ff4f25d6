#pragma once
// Small fixtures of the combat review tests: bar frames given as (time, close) rows, fills and
// backtest trades written in one line each.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orrery/backtest/engine.h"
#include "orrery/combat/records.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/naive_time.h"

namespace orrery::combat::testing {

using support::NaiveTime;

inline NaiveTime at(const char* text) { return NaiveTime::parse(text); }

// Bars with `datetime`, `close` and `symbol`; "period" recorded as an attribute when given.
inline frame::BarFrame bars(const std::vector<std::pair<const char*, double>>& rows, const std::string& symbol = "RB9999",
                           std::optional<std::string> period = std::nullopt) {
    std::vector<NaiveTime> times;
    std::vector<double> closes;
    for (const auto& [time, close] : rows) {
        times.push_back(at(time));
        closes.push_back(close);
    }
    frame::BarFrame df;
    df.set_times(std::move(times));
    df.set_numbers("close", std::move(closes));
    df.set_texts("symbol", std::vector<std::string>(rows.size(), symbol));
    if (period) df.set_attribute("period", *period);
    return df;
}

// `count` bars of `minutes` each from `start`, closes from `close_of(i)`.
template <class CloseOf>
frame::BarFrame regular_bars(const char* start, int count, int minutes, CloseOf close_of,
                            const std::string& symbol = "RB9999", const std::string& period = "5") {
    std::vector<NaiveTime> times;
    std::vector<double> closes;
    const NaiveTime t0 = at(start);
    for (int i = 0; i < count; ++i) {
        times.push_back(t0.add_minutes(static_cast<int64_t>(i) * minutes));
        closes.push_back(close_of(i));
    }
    frame::BarFrame df;
    df.set_times(std::move(times));
    df.set_numbers("close", std::move(closes));
    df.set_texts("symbol", std::vector<std::string>(static_cast<std::size_t>(count), symbol));
    df.set_attribute("period", period);
    return df;
}

inline CombatFill fill(const char* time, const char* direction, const char* offset, double price, double volume = 1.0) {
    return CombatFill{time, "RB2605", direction, offset, price, volume, {}, {}};
}

// A backtest trade; an empty exit time leaves it open.
inline backtest::Trade trade(const char* direction, const char* entry, double entry_price, const char* exit = "",
                             double exit_price = 0.0) {
    backtest::Trade t;
    t.direction = direction;
    t.entry_time = at(entry);
    t.entry_price = entry_price;
    t.exit_time = *exit ? at(exit) : NaiveTime();
    t.exit_price = *exit ? exit_price : std::numeric_limits<double>::quiet_NaN();
    return t;
}

}  // namespace orrery::combat::testing
