#include "orrery/trading/runtime_env.h"

#include <sys/time.h>

#include <ctime>
#include <mutex>
#include <optional>

#include "orrery/config.h"
#include "orrery/data/market_data.h"
#include "orrery/platform/local_app_data.h"
#include "orrery/support/install_root.h"
#include "orrery/trading/json_utils.h"

namespace fs = std::filesystem;

namespace orrery::trading {

NaiveTime SystemClock::now() const {
    struct timeval tv {};
    ::gettimeofday(&tv, nullptr);
    struct tm local {};
    const time_t seconds = tv.tv_sec;
    ::localtime_r(&seconds, &local);
    return NaiveTime::from_fields(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                  local.tm_min, local.tm_sec, static_cast<int64_t>(tv.tv_usec) * 1000);
}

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
    const config::Paths& paths = config::paths();
    return paths.box ? *paths.box : paths.PROJECT_DIR / "runtime";
}

}  // namespace

fs::path local_state_dir() { return platform::local_app_data_dir() / "orrery"; }

fs::path ui_tick_status_default_path() { return tick_status_folder() / kUiTickStatusFileName; }

fs::path ui_tick_status_error_default_path() { return tick_status_folder() / kUiTickStatusErrorFileName; }

RuntimeEnv defaults() {
    const config::Paths& paths = config::paths();
    RuntimeEnv env;
    env.trading_db_path = paths.TRADING_DB_PATH;
    env.realtime_db_path = paths.REALTIME_TICK_DB_PATH;
    env.workbench_state_path = paths.RUNTIME_DIR / kWorkbenchStateFileName;
    env.fallback_workbench_state_path = local_state_dir() / kWorkbenchStateFileName;
    env.ui_tick_status_path = ui_tick_status_default_path();
    env.ui_tick_status_error_path = ui_tick_status_error_default_path();
    env.market_data_tail_loader = [](std::string_view symbol, std::string_view period, int max_rows) {
        return data::load_market_data_tail(symbol, period, max_rows);
    };
    env.json_atomic_writer = [](const fs::path& path, const Json& data) { return write_json_atomic(path, data); };
    env.clock = std::make_shared<SystemClock>();
    return env;
}

RuntimeEnv current() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return record_locked(s);
}

void update(const std::function<void(RuntimeEnv&)>& change) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    change(record_locked(s));
}

std::shared_ptr<const Clock> clock() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return record_locked(s).clock;
}

NaiveTime now() {
    const std::shared_ptr<const Clock> c = clock();
    return c ? c->now() : SystemClock().now();
}

}  // namespace runtime_env

}  // namespace orrery::trading
