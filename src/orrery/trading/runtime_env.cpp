#include "orrery/trading/runtime_env.h"

#include <mutex>
#include <optional>

#include "orrery/marketdata/market_data.h"
#include "orrery/marketdata/market_data_source.h"
#include "orrery/platform/local_app_data.h"
#include "orrery/support/install_root.h"
#include "orrery/support/json_utils.h"
#include "orrery/support/paths.h"

namespace fs = std::filesystem;

namespace orrery::trading {

namespace runtime_env {

namespace {

struct State {
    std::mutex mutex;
    std::optional<uint64_t> epoch;
    RuntimeEnv record;
};

State& state() {
    static State s;
    return s;
}

// Brings the record to the current process state; the caller holds the lock.
RuntimeEnv& record_locked(State& s) {
    const uint64_t epoch = support::state_epoch();
    if (s.epoch != epoch) {
        s.record = defaults();
        s.epoch = epoch;
    }
    return s.record;
}

fs::path tick_status_folder() {
    const support::Paths& paths = support::paths();
    return paths.box ? *paths.box : paths.PROJECT_DIR / "runtime";
}

}  // namespace

fs::path local_state_dir() { return platform::local_app_data_dir() / "orrery"; }

fs::path ui_tick_status_default_path() { return tick_status_folder() / kUiTickStatusFileName; }

fs::path ui_tick_status_error_default_path() { return tick_status_folder() / kUiTickStatusErrorFileName; }

RuntimeEnv defaults() {
    const support::Paths& paths = support::paths();
    RuntimeEnv env;
    env.trading_db_path = paths.TRADING_DB_PATH;
    env.realtime_db_path = paths.REALTIME_TICK_DB_PATH;
    env.workbench_state_path = paths.RUNTIME_DIR / kWorkbenchStateFileName;
    env.fallback_workbench_state_path = local_state_dir() / kWorkbenchStateFileName;
    env.ui_tick_status_path = ui_tick_status_default_path();
    env.ui_tick_status_error_path = ui_tick_status_error_default_path();
    env.market_data_tail_loader = [](std::string_view symbol, std::string_view period, int max_rows) {
        return marketdata::load_market_data_tail(symbol, period, max_rows);
    };
    env.json_atomic_writer = [](const fs::path& path, const Json& data) { return support::write_json_atomic(path, data); };
    env.clock = support::system_clock();
    return env;
}

// The clock and the realtime database path are the market-data loads' process source, kept in
// one place by the data layer; the record carries copies of them.
namespace {
void copy_source_in(RuntimeEnv& env) {
    const marketdata::MarketDataSource source = marketdata::current_market_data_source();
    env.clock = source.clock;
    env.realtime_db_path = source.realtime_db_path;
}
}  // namespace

RuntimeEnv current() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    RuntimeEnv env = record_locked(s);
    copy_source_in(env);
    return env;
}

void update(const std::function<void(RuntimeEnv&)>& change) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    RuntimeEnv& env = record_locked(s);
    copy_source_in(env);
    change(env);
    marketdata::update_market_data_source([&](marketdata::MarketDataSource& source) {
        source.clock = env.clock;
        source.realtime_db_path = env.realtime_db_path;
    });
}

std::shared_ptr<const support::Clock> clock() { return marketdata::current_market_data_source().clock; }

NaiveTime now() {
    const std::shared_ptr<const support::Clock> c = clock();
    return support::now_of(c.get());
}

}  // namespace runtime_env

}  // namespace orrery::trading
