#pragma once
// Small market-history fixtures for the market-data loader tests: bar frames from a few times and
// closes, market-history tables written through the demo generator's writer, CSV files and a
// fixed runtime clock.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "demo_data/demo_data.h"
#include "frame/bar_frames.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/marketdata/market_data_source.h"
#include "orrery/support/paths.h"

namespace orrery::testkit {

inline void write_table(const std::filesystem::path& db, std::string_view table, const frame::BarFrame& bars) {
    demo::write_market_table(db, table, {bars});
}
inline void write_1m(const frame::BarFrame& bars) {
    write_table(support::paths().MARKET_1M_DB_PATH, "market_bars_1m", bars);
}
inline void write_15m(const frame::BarFrame& bars) {
    write_table(support::paths().MARKET_15M_DB_PATH, "market_bars_15m", bars);
}
inline void write_1d(const frame::BarFrame& bars) {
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
        marketdata::update_market_data_source([&](marketdata::MarketDataSource& source) {
            previous_ = source.clock;
            source.clock = std::move(clock);
        });
    }
    explicit ScopedRuntimeClock(support::NaiveTime now) : ScopedRuntimeClock(std::make_shared<FixedClock>(now)) {}
    ~ScopedRuntimeClock() {
        marketdata::update_market_data_source([&](marketdata::MarketDataSource& source) { source.clock = previous_; });
    }
    ScopedRuntimeClock(const ScopedRuntimeClock&) = delete;
    ScopedRuntimeClock& operator=(const ScopedRuntimeClock&) = delete;

private:
    std::shared_ptr<const support::Clock> previous_;
};

}  // namespace orrery::testkit
