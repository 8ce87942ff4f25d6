#pragma once
// The runtime environment: one process-wide record of the values that trading and workbench code
// must be able to redirect as a whole (the trading and realtime database paths, the workbench state
// file and its fallback copy, the two UI tick-status files, the market-data tail loader, the atomic
// JSON writer and the clock).
//
// Users read a field from runtime_env::current() at the moment they need it and never keep a copy
// from load time, so a field replaced at start-up (the replay-sandbox switch-over installs its paths
// and its clock) reaches every later read. Code that replaces a field for a while restores it
// afterwards.
//
// The record is guarded by one lock: current() hands out a consistent copy, update() changes fields
// in place; neither runs a loader, a writer or a clock under the lock. The defaults follow the
// configuration and are computed afresh, replacing every assignment, when the process state moves
// on (support::state_epoch).
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "orrery/frame/bar_frame.h"
#include "orrery/support/clock.h"
#include "orrery/support/json_fwd.h"
#include "orrery/support/naive_time.h"

namespace orrery::trading {

using support::NaiveTime;

// (symbol, period key, max_rows) -> the newest bars of that symbol and period, oldest first; an
// empty frame when there are none. Errors pass to the caller.
using MarketDataTailLoader =
    std::function<frame::BarFrame(std::string_view symbol, std::string_view period, int max_rows)>;
// (target path, mapping) -> the path written; the whole file or the old one. A failed write raises
// support::FileError.
using JsonAtomicWriter = std::function<std::filesystem::path(const std::filesystem::path&, const Json&)>;

struct RuntimeEnv {
    std::filesystem::path trading_db_path;                // TRADING_DB_PATH
    std::filesystem::path realtime_db_path;               // REALTIME_TICK_DB_PATH
    std::filesystem::path workbench_state_path;           // RUNTIME_DIR/sim-trading-workbench-state.json
    std::filesystem::path fallback_workbench_state_path;  // LOCAL_STATE_DIR/sim-trading-workbench-state.json
    std::filesystem::path ui_tick_status_path;
    std::filesystem::path ui_tick_status_error_path;
    MarketDataTailLoader market_data_tail_loader;  // marketdata::load_market_data_tail
    JsonAtomicWriter json_atomic_writer;           // write_json_atomic
    std::shared_ptr<const support::Clock> clock;   // the system clock
};

namespace runtime_env {

inline constexpr std::string_view kWorkbenchStateFileName = "sim-trading-workbench-state.json";
inline constexpr std::string_view kUiTickStatusFileName = "workbench-ui-tick-status.json";
inline constexpr std::string_view kUiTickStatusErrorFileName = "workbench-ui-tick-status-error.json";

// The per-user folder of local state: the platform's local application-data folder joined with
// "orrery". Nothing is created.
std::filesystem::path local_state_dir();

// The tick-status files: directly in the replay-sandbox folder when the configuration names one,
// otherwise in PROJECT_DIR/runtime.
std::filesystem::path ui_tick_status_default_path();
std::filesystem::path ui_tick_status_error_default_path();

// The production defaults of the current process state. Touches no file.
RuntimeEnv defaults();

// A copy of the one record, read now.
RuntimeEnv current();

// Changes fields of the one record under its lock: update([](RuntimeEnv& env) { env.clock = ...; }).
// `change` must not call back into runtime_env.
void update(const std::function<void(RuntimeEnv&)>& change);

// Field shorthands for the most frequent reads.
std::shared_ptr<const support::Clock> clock();
// clock()->now(): the "now" of every rule that reads the clock (the wall clock when no clock is
// installed). Errors of the clock pass through.
NaiveTime now();

}  // namespace runtime_env

}  // namespace orrery::trading
