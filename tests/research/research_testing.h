#pragma once
// Small fixtures of the research tests: daily bar frames over chosen years, hand-made trades, and a
// cell builder.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "orrery/backtest/engine.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/research/cell.h"
#include "orrery/support/naive_time.h"

namespace orrery::research::testing {

using backtest::Trade;
using frame::BarFrame;
using support::NaiveTime;

inline NaiveTime at(const char* text) { return NaiveTime::parse(text); }

// One bar per weekday from `first` to `last` (dates "YYYY-MM-DD"), at midnight, with a close that
// swings up and down (open on the previous close, so candles alternate in colour over runs).
inline BarFrame daily_frame(const char* first, const char* last, const std::string& symbol = "RB9999",
                            double level = 3500.0) {
    std::vector<NaiveTime> times;
    std::vector<double> open, high, low, close;
    double previous = level;
    int i = 0;
    for (NaiveTime day = NaiveTime::parse_date(first); day <= NaiveTime::parse_date(last); day = day.add_days(1)) {
        if (day.weekday() >= 5) continue;
        const double price = std::round(level + 200.0 * std::sin(i * 0.21) + 60.0 * std::sin(i * 1.7));
        times.push_back(day);
        open.push_back(previous);
        close.push_back(price);
        high.push_back(std::max(previous, price) + 5.0);
        low.push_back(std::min(previous, price) - 5.0);
        previous = price;
        ++i;
    }
    BarFrame df;
    const std::size_t n = times.size();
    df.set_times(std::move(times));
    df.set_numbers("open", std::move(open));
    df.set_numbers("high", std::move(high));
    df.set_numbers("low", std::move(low));
    df.set_numbers("close", std::move(close));
    df.set_numbers("volume", std::vector<double>(n, 1000.0));
    df.set_numbers("position", std::vector<double>(n, 5000.0));
    df.set_texts("symbol", std::vector<std::string>(n, symbol));
    return df;
}

// A closed trade exiting at `exit` with `pnl`; an empty exit makes an open trade.
inline Trade trade(const char* exit, double pnl, const char* direction = "多") {
    Trade t;
    t.exit_time = *exit ? at(exit) : NaiveTime();
    t.entry_time = t.exit_time.valid() ? t.exit_time.add_days(-1) : at("2020-01-01");
    t.direction = direction;
    t.entry_price = 100.0;
    t.exit_price = t.exit_time.valid() ? 100.0 + pnl / 10.0 : NAN;
    t.pnl = pnl;
    return t;
}

// Trades with the given profits, exiting one day apart from `first`.
inline std::vector<Trade> trades_of(const std::vector<double>& profits, const char* first = "2020-01-01") {
    std::vector<Trade> trades;
    NaiveTime day = at(first);
    for (double pnl : profits) {
        Trade t = trade("2000-01-01", pnl);
        t.exit_time = day;
        t.entry_time = day.add_days(-1);
        trades.push_back(t);
        day = day.add_days(1);
    }
    return trades;
}

// A run cell of the daily book with the given figures.
inline 格子 run_cell(const std::string& strategy, const std::string& symbol, double return_rate = 0.1,
                     double drawdown = 0.05, int64_t trades = 40, double stability = 0.9,
                     const std::string& version = "v1") {
    格子 cell;
    cell.策略id = strategy;
    cell.品种 = symbol;
    cell.周期 = "1交易日";
    cell.收益率 = return_rate;
    cell.最大回撤 = drawdown;
    cell.笔数 = trades;
    cell.稳定度 = stability;
    cell.版本 = version;
    return cell;
}

}  // namespace orrery::research::testing
