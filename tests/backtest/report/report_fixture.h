#pragma once
// A small backtest for the report tests: daily bars of one symbol and a few trades, the realised
// equity computed by the backtest core from them.
#include <memory>
#include <string>
#include <vector>

#include "orrery/backtest/engine.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/naive_time.h"

namespace orrery::report_testing {

using backtest::BacktestResult;
using backtest::Trade;
using support::NaiveTime;

inline NaiveTime day(int y, int m, int d, int hh = 0, int mm = 0) { return NaiveTime::from_fields(y, m, d, hh, mm); }

// `n` daily bars from 2024-01-01 of `symbol`, closes rising by 1 from 3500.
inline frame::BarFrame daily_frame(int n, const std::string& symbol = "RB9999") {
    frame::BarFrame df;
    std::vector<NaiveTime> times;
    std::vector<double> close;
    for (int i = 0; i < n; ++i) {
        times.push_back(day(2024, 1, 1).add_days(i));
        close.push_back(3500.0 + i);
    }
    df.set_times(times);
    df.set_numbers("close", close);
    df.set_texts("symbol", std::vector<std::string>(static_cast<std::size_t>(n), symbol));
    return df;
}

inline Trade trade(NaiveTime in, NaiveTime out, std::string dir, double entry, double exit, double pnl,
                   std::string reason = "止盈", std::string entry_reason = "金叉") {
    Trade t;
    t.entry_time = in;
    t.exit_time = out;
    t.direction = std::move(dir);
    t.entry_price = entry;
    t.exit_price = exit;
    t.pnl = pnl;
    t.reason = std::move(reason);
    t.entry_reason = std::move(entry_reason);
    return t;
}

// Three closed trades in two years (one long win, one short loss, one long win) and one still open.
inline BacktestResult sample_result(const frame::BarFrame& df, int ticks = 1) {
    BacktestResult r;
    r.strategy_name = "双均线";
    r.滑点跳数 = ticks;
    r.trades = {
        trade(day(2024, 1, 5), day(2024, 1, 20), "多", 3504, 3519, 150.0),
        trade(day(2024, 2, 3), day(2024, 3, 10), "空", 3533, 3569, -360.0, "止损"),
        trade(day(2024, 6, 1), day(2025, 1, 2), "long", 3652, 3867, 2150.0),
        trade(day(2025, 1, 10), NaiveTime(), "多", 3875, NAN, 0.0, "", "突破"),
    };
    r.equity = backtest::equity_from_trades(df, r.trades, r.initial_cash);
    return r;
}

}  // namespace orrery::report_testing
