#pragma once
// Layouts of the realtime tick database, the realtime 1-minute database and the core tables of the
// trading database, the settings the realtime market store runs with, and the routine that gives a
// database file its layout.
//
// The schema scripts are the one definition of these tables for the whole program: the collector's
// store writes them, the market-data loader, the tick reader and the workbench read them, and tests
// fill them through `init_sqlite_database` exactly as the collector's set-up does.
#include <filesystem>
#include <string>
#include <string_view>

#include "orrery/support/sqlite.h"

namespace orrery::marketdata {

// ---- schema scripts ----------------------------------------------------------------------------
// The realtime tick database: six tables, then ten indexes.
extern const std::string_view TICK_SCHEMA;
// The realtime 1-minute database: `realtime_bars_1m` (defined as in TICK_SCHEMA) and two indexes.
extern const std::string_view REALTIME_1M_SCHEMA;
// The trading database: five tables, then seven indexes.
extern const std::string_view TRADING_SCHEMA;
// TICK_SCHEMA, a line break, REALTIME_1M_SCHEMA, a line break, TRADING_SCHEMA: the combined layout.
const std::string& SCHEMA();

// ---- settings ----------------------------------------------------------------------------------
// Read from the environment once per process state (see support::state_epoch); a malformed number
// in a TQ_ variable makes `realtime_store_settings()` raise, naming the text.
struct RealtimeStoreSettings {
    int TICK_KEEP_SECONDS = 3600;             // max(60, TQ_REALTIME_TICK_KEEP_SECONDS or 3600)
    int TICK_KEEP_DAYS = 1;                   // max(1, ceil(TICK_KEEP_SECONDS / 86400))
    int RECENT_TICK_MAX_PER_SYMBOL = 7200;    // max(60, TQ_MEMORY_TICK_MAX_PER_SYMBOL or 7200)
    int MAINTENANCE_INTERVAL_SECONDS = 60;
    bool PERSIST_TICK_DETAIL = false;         // TQ_PERSIST_REALTIME_TICKS in yes/true/1/on
};
const RealtimeStoreSettings& realtime_store_settings();
// Computes the settings from the current environment (what `realtime_store_settings` caches).
RealtimeStoreSettings load_realtime_store_settings();
// An optionally signed whole decimal number with blanks around it allowed (Python's int() on
// such text); orrery::Error "invalid literal for int() with base 10: '<text>'" otherwise.
long long parse_whole_number(std::string_view text);

// ---- paths ---------------------------------------------------------------------------------------
// The store's database paths. The tick, 1-minute and trading paths start as the configuration's
// values, REALTIME_DB_PATH as the tick path; the replay-sandbox start-up re-points the three
// assignable ones, so callers read them at the moment of use. Reset with the process state.
struct RealtimeStorePaths {
    std::filesystem::path REALTIME_TICK_DB_PATH;
    std::filesystem::path REALTIME_1M_DB_PATH;
    std::filesystem::path TRADING_DB_PATH;
    std::filesystem::path REALTIME_DB_PATH;
    std::filesystem::path LEGACY_REALTIME_DB_PATH;  // PROJECT_DIR/数据库/realtime_market.sqlite3
};
RealtimeStorePaths realtime_store_paths();
void set_realtime_db_path(const std::filesystem::path& path);
void set_realtime_tick_db_path(const std::filesystem::path& path);
void set_trading_db_path(const std::filesystem::path& path);

// ---- set-up ------------------------------------------------------------------------------------
// Prepares one database file and returns the open connection: parent folders created, the file
// created when missing, "PRAGMA journal_mode=WAL", "synchronous=NORMAL", "busy_timeout=5000",
// "temp_store=MEMORY", then `schema` run statement by statement and committed. Any failure raises
// and closes the connection.
support::Database init_sqlite_database(const std::filesystem::path& db_path, std::string_view schema);

}  // namespace orrery::marketdata
