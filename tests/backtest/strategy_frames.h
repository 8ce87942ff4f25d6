#pragma once
// Small bar frames for the strategy tests: bars given as rows, or generated from a close series on
// a 1-minute grid.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "orrery/frame/bar_frame.h"
#include "orrery/support/naive_time.h"

namespace orrery::backtest::testing {

using frame::BarFrame;
using support::NaiveTime;

inline NaiveTime at(const char* text) { return NaiveTime::parse(text); }

struct Bar {
    const char* time;
    double open;
    double close;
    double high = 0.0;  // 0: the larger of open and close
    double low = 0.0;   // 0: the smaller of open and close
    double volume = 100.0;
    double position = 1000.0;
};

// A frame with datetime, open, high, low, close, volume, position and symbol columns.
inline BarFrame frame_of_bars(const std::vector<Bar>& bars, const std::string& symbol = "RB9999") {
    std::vector<NaiveTime> times;
    std::vector<double> open, high, low, close, volume, position;
    for (const Bar& b : bars) {
        times.push_back(at(b.time));
        open.push_back(b.open);
        close.push_back(b.close);
        high.push_back(b.high != 0.0 ? b.high : std::max(b.open, b.close));
        low.push_back(b.low != 0.0 ? b.low : std::min(b.open, b.close));
        volume.push_back(b.volume);
        position.push_back(b.position);
    }
    BarFrame df;
    df.set_times(std::move(times));
    df.set_numbers("open", std::move(open));
    df.set_numbers("high", std::move(high));
    df.set_numbers("low", std::move(low));
    df.set_numbers("close", std::move(close));
    df.set_numbers("volume", std::move(volume));
    df.set_numbers("position", std::move(position));
    df.set_texts("symbol", std::vector<std::string>(bars.size(), symbol));
    return df;
}

// Consecutive minutes from `start` (no sessions considered): open = close = the given close,
// high/low = close ± 1, volume and open interest constant.
inline BarFrame minute_frame(const std::vector<double>& closes, const char* start = "2026-03-02 21:00:00",
                             const std::string& symbol = "RB9999") {
    const NaiveTime t0 = at(start);
    std::vector<NaiveTime> times;
    std::vector<double> high, low;
    for (std::size_t i = 0; i < closes.size(); ++i) {
        times.push_back(t0.add_minutes(static_cast<std::int64_t>(i)));
        high.push_back(closes[i] + 1.0);
        low.push_back(closes[i] - 1.0);
    }
    BarFrame df;
    df.set_times(std::move(times));
    df.set_numbers("open", closes);
    df.set_numbers("high", std::move(high));
    df.set_numbers("low", std::move(low));
    df.set_numbers("close", closes);
    df.set_numbers("volume", std::vector<double>(closes.size(), 100.0));
    df.set_numbers("position", std::vector<double>(closes.size(), 1000.0));
    df.set_texts("symbol", std::vector<std::string>(closes.size(), symbol));
    return df;
}

// Open and close given per bar on the 1-minute grid of minute_frame; high/low span them.
inline BarFrame open_close_frame(const std::vector<double>& opens, const std::vector<double>& closes,
                                 const char* start = "2026-03-02 21:00:00", const std::string& symbol = "RB9999") {
    BarFrame df = minute_frame(closes, start, symbol);
    std::vector<double> high, low;
    for (std::size_t i = 0; i < closes.size(); ++i) {
        high.push_back(std::max(opens[i], closes[i]));
        low.push_back(std::min(opens[i], closes[i]));
    }
    df.set_numbers("open", opens);
    df.set_numbers("high", std::move(high));
    df.set_numbers("low", std::move(low));
    return df;
}

// Bars of `period` minutes over the day sessions (09:00-10:15, 10:30-11:30, 13:30-15:00) of the given
// dates; each close is 5000 plus the row's position, so a price names its bar.
inline BarFrame day_session_frame(int period, std::vector<const char*> dates = {"2026-03-03", "2026-03-04"},
                           const std::string& symbol = "RB9999") {
    const int windows[][2] = {{9 * 60, 10 * 60 + 15}, {10 * 60 + 30, 11 * 60 + 30}, {13 * 60 + 30, 15 * 60}};
    std::vector<NaiveTime> times;
    for (const char* date : dates) {
        const NaiveTime midnight = NaiveTime::parse_date(date);
        for (const auto& w : windows) {
            for (int m = w[0]; m < w[1]; m += period) times.push_back(midnight.add_minutes(m));
        }
    }
    std::vector<double> closes;
    for (std::size_t i = 0; i < times.size(); ++i) closes.push_back(5000.0 + static_cast<double>(i));
    BarFrame df;
    df.set_times(times);
    df.set_numbers("close", closes);
    df.set_texts("symbol", std::vector<std::string>(times.size(), symbol));
    return df;
}

// Records every progress report.
struct ProgressLog {
    std::vector<int> values;
    auto receiver() {
        return [this](int p) { values.push_back(p); };
    }
};

}  // namespace orrery::backtest::testing
