#pragma once
// Bar frames built by hand for tests: from a few times and closes, from full rows with every column,
// runs of flat bars or of consecutive minutes, and the frame's times as texts for readable
// comparisons.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/frame/bar_frame.h"
#include "orrery/support/naive_time.h"

namespace orrery::testkit {

using frame::BarFrame;
using support::NaiveTime;

// Bars of one symbol: open = high = low = close, volume 1, position 2, amount 3.
inline frame::BarFrame make_bars(const std::string& symbol, const std::vector<std::string>& times,
                                const std::vector<double>& closes) {
    frame::BarFrame f;
    std::vector<support::NaiveTime> t;
    for (const std::string& s : times) t.push_back(support::NaiveTime::parse_datetime(s));
    const std::size_t n = t.size();
    f.set_texts(frame::col::kSymbol, std::vector<std::string>(n, symbol));
    f.set_times(std::move(t));
    for (std::string_view name : {frame::col::kOpen, frame::col::kHigh, frame::col::kLow, frame::col::kClose}) {
        f.set_numbers(name, closes);
    }
    f.set_numbers(frame::col::kVolume, std::vector<double>(n, 1.0));
    f.set_numbers(frame::col::kPosition, std::vector<double>(n, 2.0));
    f.set_numbers(frame::col::kAmount, std::vector<double>(n, 3.0));
    return f;
}

// `count` consecutive minutes from `first` ("%Y-%m-%d %H:%M:%S"), closes 1, 2, 3, ...
inline frame::BarFrame minute_run(const std::string& symbol, const std::string& first, std::size_t count) {
    std::vector<std::string> times;
    std::vector<double> closes;
    const support::NaiveTime start = support::NaiveTime::parse_datetime(first);
    for (std::size_t i = 0; i < count; ++i) {
        times.push_back(start.add_minutes(static_cast<int64_t>(i)).to_string());
        closes.push_back(static_cast<double>(i + 1));
    }
    return make_bars(symbol, times, closes);
}

// The times of a frame as "%Y-%m-%d %H:%M:%S" texts, for readable comparisons.
inline std::vector<std::string> time_texts(const frame::BarFrame& f) {
    std::vector<std::string> out;
    for (support::NaiveTime t : f.times()) out.push_back(t.to_string());
    return out;
}

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();

// "%Y-%m-%d %H:%M:%S" or "%Y-%m-%d %H:%M" text as a time.
inline NaiveTime at(std::string_view text) {
    NaiveTime t = NaiveTime::parse(text);
    EXPECT_TRUE(t.valid()) << text;
    return t;
}

// One bar; volume, position and amount may be NaN.
struct Bar {
    std::string time;
    double open;
    double high;
    double low;
    double close;
    double volume = 1.0;
    double position = 100.0;
    double amount = 10.0;
};

// A frame as the market tables give it: symbol, datetime, open, high, low, close, volume,
// position, amount.
inline BarFrame bars(std::string_view symbol, const std::vector<Bar>& rows) {
    std::vector<std::string> symbols;
    std::vector<NaiveTime> times;
    std::vector<double> o, h, l, c, v, p, a;
    for (const Bar& r : rows) {
        symbols.emplace_back(symbol);
        times.push_back(at(r.time));
        o.push_back(r.open);
        h.push_back(r.high);
        l.push_back(r.low);
        c.push_back(r.close);
        v.push_back(r.volume);
        p.push_back(r.position);
        a.push_back(r.amount);
    }
    BarFrame f;
    f.set_texts(frame::col::kSymbol, std::move(symbols));
    f.set_times(std::move(times));
    f.set_numbers(frame::col::kOpen, std::move(o));
    f.set_numbers(frame::col::kHigh, std::move(h));
    f.set_numbers(frame::col::kLow, std::move(l));
    f.set_numbers(frame::col::kClose, std::move(c));
    f.set_numbers(frame::col::kVolume, std::move(v));
    f.set_numbers(frame::col::kPosition, std::move(p));
    f.set_numbers(frame::col::kAmount, std::move(a));
    return f;
}

// `count` flat bars `step_minutes` apart from `first`, the close rising by 1 from `price`.
inline BarFrame flat_bars(std::string_view symbol, std::string_view first, int count, double price,
                          int step_minutes = 1) {
    std::vector<Bar> rows;
    NaiveTime t = at(first);
    for (int i = 0; i < count; ++i) {
        const double x = price + i;
        rows.push_back(Bar{t.to_string(), x, x, x, x});
        t = t.add_minutes(step_minutes);
    }
    return bars(symbol, rows);
}

}  // namespace orrery::testkit
