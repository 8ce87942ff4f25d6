#pragma once
// The combat review's access to the trading database and the workbench state file.
//
// The single source of attribution is the `task_key` column of `sim_trades`: a fill belongs to a
// task because the trading side wrote the key on its row, or because the attribution pass that
// every store operation runs first derived it. Reconcile rows (trade ids beginning with
// "reconcile", any letter case) are bookkeeping corrections and are left out of segments and fill
// lists. Curves are never stored: every review is computed when asked for.
//
// Every operation opens its own connection (read-write, 5 s busy time-out), runs the attribution
// pass, runs its query and closes the connection, also on failure: no connection outlives its
// operation or is shared between threads, and nothing is cached. Each may therefore wait up to
// 5 s for the trading database's write lock; callers run them off the user-interface thread.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/combat/records.h"
#include "orrery/support/error.h"

namespace orrery::support {
class Database;
}

namespace orrery::combat {

// A failure of the trading database or of the workbench state file, in Chinese, with SQLite's or
// the parser's own words in brackets where there are some.
class CombatStoreError : public orrery::Error {
public:
    using orrery::Error::Error;
};

inline constexpr std::string_view WORKBENCH_STATE_FILE_NAME = "sim-trading-workbench-state.json";

// Where the store reads.
struct StorePaths {
    std::filesystem::path trading_db;       // TRADING_DB_PATH
    std::filesystem::path workbench_state;  // RUNTIME_DIR / WORKBENCH_STATE_FILE_NAME
};
// The configuration's paths of the current process state.
StorePaths default_store_paths();

// An open connection to the trading database that the caller owns: read-write, created empty when
// the file is missing (a missing folder fails), busy time-out 5000 ms, nothing else set.
support::Database connect(const StorePaths& paths);
// The attribution pass (ensure_sim_trades_task_key) on an open connection; repeated in full on
// every call, catching nothing.
void ensure_attribution(support::Database& conn);

// Built-in strategy id -> display name, from the strategy catalogue's groups and their direct
// children (the last of two equal ids wins; a child without id or name adds nothing).
std::map<std::string, std::string> builtin_strategy_names();

// One task of the workbench state file.
struct WorkbenchTask {
    std::string state;          // "监控中" running, "暂停" paused; empty when absent
    std::string strategy_name;  // empty when absent
};
// Task key (strategy id, upper-cased symbol, period) -> task, read from the state file (a leading
// byte-order mark skipped). A file that is missing or cannot be read or parsed gives an empty map;
// valid JSON of another shape (not an object, or `tasks` not a list of objects) raises
// CombatStoreError.
std::map<std::string, WorkbenchTask> load_workbench_tasks(const std::filesystem::path& state_file);

// One segment per task key with at least one attributed fill that is not a reconcile row, latest
// last fill first (ties in no defined order). Keys without exactly three non-empty parts are no
// segment. Running state and strategy name come from the workbench state file, else the built-in
// name, else the strategy id.
std::vector<CombatSegment> list_segments(const StorePaths& paths = default_store_paths());

// Running workbench tasks (state not exactly "暂停") whose key has no attributed fill yet.
int count_fresh_tasks(const StorePaths& paths = default_store_paths());

// The attributed fills of one task key (compared exactly), reconcile rows left out, ascending by
// time and then by row id. A price or volume that is not a number raises CombatStoreError.
std::vector<CombatFill> load_fills(std::string_view task_key, const StorePaths& paths = default_store_paths());

}  // namespace orrery::combat
