#pragma once
// Small market-history fixtures for the market-data loader tests: bar frames from a few times and
// closes, market-history tables written through the demo generator's writer, CSV files and a
// fixed runtime clock.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "demo_data/demo_data.h"
#include "orrery/data/bar_frame.h"
#include "orrery/data/market_data_source.h"
#include "orrery/support/paths.h"

namespace orrery::testkit {

// Bars of one symbol: open = high = low = close, volume 1, position 2, amount 3.
inline data::BarFrame make_bars(const std::string& symbol, const std::vector<std::string>& times,
                                const std::vector<double>& closes) {
    data::BarFrame f;
    std::vector<support::NaiveTime> t;
    for (const std::string& s : times) t.push_back(support::NaiveTime::parse_datetime(s));
    const std::size_t n = t.size();
    f.set_texts(data::col::kSymbol, std::vector<std::string>(n, symbol));
    f.set_times(std::move(t));
    for (std::string_view name : {data::col::kOpen, data::col::kHigh, data::col::kLow, data::col::kClose}) {
        f.set_numbers(name, closes);
    }
    f.set_numbers(data::col::kVolume, std::vector<double>(n, 1.0));
    f.set_numbers(data::col::kPosition, std::vector<double>(n, 2.0));
    f.set_numbers(data::col::kAmount, std::vector<double>(n, 3.0));
    return f;
}

// `count` consecutive minutes from `first` ("%Y-%m-%d %H:%M:%S"), closes 1, 2, 3, ...
inline data::BarFrame minute_run(const std::string& symbol, const std::string& first, std::size_t count) {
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
inline std::vector<std::string> time_texts(const data::BarFrame& f) {
    std::vector<std::string> out;
    for (support::NaiveTime t : f.times()) out.push_back(t.to_string());
    return out;
}

inline void write_table(const std::filesystem::path& db, std::string_view table, const data::BarFrame& bars) {
    demo::write_market_table(db, table, {bars});
}
inline void write_1m(const data::BarFrame& bars) {
    write_table(support::paths().MARKET_1M_DB_PATH, "market_bars_1m", bars);
}
inline void write_15m(const data::BarFrame& bars) {
    write_table(support::paths().MARKET_15M_DB_PATH, "market_bars_15m", bars);
}
inline void write_1d(const data::BarFrame& bars) {
    write_table(support::paths().MARKET_1D_DB_PATH, "market_bars_1d", bars);
}

// A clock standing still at one time.
class FixedClock final : public support::Clock {
public:
    explicit FixedClock(support::NaiveTime now) : now_(now) {}
    support::NaiveTime now() const override { return now_; }

private:
    support::NaiveTime now_;
};

// Installs a fixed clock as the process's market-data clock for its lifetime.
class ScopedRuntimeClock {
public:
    explicit ScopedRuntimeClock(std::shared_ptr<const support::Clock> clock) {
        data::update_market_data_source([&](data::MarketDataSource& source) {
            previous_ = source.clock;
            source.clock = std::move(clock);
        });
    }
    explicit ScopedRuntimeClock(support::NaiveTime now) : ScopedRuntimeClock(std::make_shared<FixedClock>(now)) {}
    ~ScopedRuntimeClock() {
        data::update_market_data_source([&](data::MarketDataSource& source) { source.clock = previous_; });
    }
    ScopedRuntimeClock(const ScopedRuntimeClock&) = delete;
    ScopedRuntimeClock& operator=(const ScopedRuntimeClock&) = delete;

private:
    std::shared_ptr<const support::Clock> previous_;
};

}  // namespace orrery::testkit
