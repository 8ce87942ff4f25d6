#include "orrery/marketdata/market_data_source.h"

#include <mutex>
#include <optional>

#include "orrery/support/install_root.h"
#include "orrery/support/paths.h"

namespace orrery::marketdata {
namespace {

struct State {
    std::mutex mutex;
    std::optional<uint64_t> epoch;
    MarketDataSource source;
};

State& state() {
    static State s;
    return s;
}

// Brings the record to the current process state; the caller holds the lock.
MarketDataSource& source_locked(State& s) {
    const uint64_t epoch = support::state_epoch();
    if (s.epoch != epoch) {
        s.source = MarketDataSource{support::system_clock(), support::paths().REALTIME_TICK_DB_PATH};
        s.epoch = epoch;
    }
    return s.source;
}

}  // namespace

MarketDataSource current_market_data_source() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return source_locked(s);
}

void update_market_data_source(const std::function<void(MarketDataSource&)>& change) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    change(source_locked(s));
}

support::NaiveTime MarketDataSource::now() const {
    if (clock) return clock->now();
    return support::now_of(current_market_data_source().clock.get());
}

std::filesystem::path MarketDataSource::realtime_db() const {
    if (!realtime_db_path.empty()) return realtime_db_path;
    return current_market_data_source().realtime_db_path;
}

}  // namespace orrery::marketdata
