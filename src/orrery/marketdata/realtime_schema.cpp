#include "orrery/marketdata/realtime_schema.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "orrery/support/atomic_file.h"
#include "orrery/support/error.h"
#include "orrery/support/install_root.h"
#include "orrery/support/paths.h"
#include "orrery/support/pytext.h"

namespace orrery::marketdata {

namespace {

// `realtime_bars_1m` is defined identically in the tick and the 1-minute scripts.
#define ORRERY_REALTIME_BARS_1M_TABLE                                                  \
    "CREATE TABLE IF NOT EXISTS realtime_bars_1m (\n"                                  \
    "    symbol TEXT NOT NULL,\n"                                                      \
    "    exchange TEXT NOT NULL,\n"                                                    \
    "    datetime TEXT NOT NULL,\n"                                                    \
    "    open REAL NOT NULL,\n"                                                        \
    "    high REAL NOT NULL,\n"                                                        \
    "    low REAL NOT NULL,\n"                                                         \
    "    close REAL NOT NULL,\n"                                                       \
    "    volume REAL NOT NULL DEFAULT 0,\n"                                            \
    "    position REAL,\n"                                                             \
    "    amount REAL NOT NULL DEFAULT 0,\n"                                            \
    "    updated_at TEXT NOT NULL,\n"                                                  \
    "    PRIMARY KEY (symbol, datetime)\n"                                             \
    ");\n"

constexpr char kTickSchema[] =
    "CREATE TABLE IF NOT EXISTS realtime_ticks (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    received_at TEXT NOT NULL,\n"
    "    datetime TEXT NOT NULL,\n"
    "    symbol TEXT NOT NULL,\n"
    "    exchange TEXT NOT NULL,\n"
    "    last_price REAL NOT NULL,\n"
    "    volume REAL,\n"
    "    open_interest REAL,\n"
    "    turnover REAL,\n"
    "    bid_price_1 REAL,\n"
    "    bid_volume_1 REAL,\n"
    "    ask_price_1 REAL,\n"
    "    ask_volume_1 REAL\n"
    ");\n"
    ORRERY_REALTIME_BARS_1M_TABLE
    "CREATE TABLE IF NOT EXISTS latest_ticks (\n"
    "    symbol TEXT PRIMARY KEY,\n"
    "    exchange TEXT NOT NULL,\n"
    "    datetime TEXT NOT NULL,\n"
    "    received_at TEXT NOT NULL,\n"
    "    last_price REAL NOT NULL,\n"
    "    volume REAL,\n"
    "    open_interest REAL,\n"
    "    turnover REAL,\n"
    "    bid_price_1 REAL,\n"
    "    bid_volume_1 REAL,\n"
    "    ask_price_1 REAL,\n"
    "    ask_volume_1 REAL,\n"
    "    updated_at TEXT NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS main_contract_snapshots (\n"
    "    root_symbol TEXT PRIMARY KEY,\n"
    "    main_symbol TEXT NOT NULL,\n"
    "    exchange TEXT,\n"
    "    quote_symbol TEXT,\n"
    "    quote_datetime TEXT,\n"
    "    source TEXT NOT NULL,\n"
    "    raw_json TEXT,\n"
    "    updated_at TEXT NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS main_contract_chain_events (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    root_symbol TEXT NOT NULL,\n"
    "    main_symbol TEXT NOT NULL,\n"
    "    previous_main_symbol TEXT,\n"
    "    exchange TEXT,\n"
    "    quote_symbol TEXT,\n"
    "    switch_time TEXT NOT NULL,\n"
    "    source TEXT NOT NULL,\n"
    "    raw_json TEXT,\n"
    "    updated_at TEXT NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS historical_main_contract_segments (\n"
    "    root_symbol TEXT NOT NULL,\n"
    "    main_symbol TEXT NOT NULL,\n"
    "    start_time TEXT NOT NULL,\n"
    "    end_time TEXT,\n"
    "    source TEXT NOT NULL,\n"
    "    updated_at TEXT NOT NULL,\n"
    "    PRIMARY KEY (root_symbol, start_time, main_symbol)\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_realtime_ticks_symbol_time ON realtime_ticks(symbol, datetime);\n"
    "CREATE INDEX IF NOT EXISTS idx_realtime_ticks_time ON realtime_ticks(datetime);\n"
    "CREATE INDEX IF NOT EXISTS idx_realtime_ticks_symbol_id ON realtime_ticks(symbol, id DESC);\n"
    "CREATE INDEX IF NOT EXISTS idx_realtime_bars_1m_time ON realtime_bars_1m(datetime);\n"
    "CREATE INDEX IF NOT EXISTS idx_latest_ticks_updated_at ON latest_ticks(updated_at);\n"
    "CREATE INDEX IF NOT EXISTS idx_main_contract_snapshots_updated_at"
    " ON main_contract_snapshots(updated_at);\n"
    "CREATE INDEX IF NOT EXISTS idx_main_contract_chain_root_time"
    " ON main_contract_chain_events(root_symbol, switch_time);\n"
    "CREATE INDEX IF NOT EXISTS idx_historical_main_contract_segments_root_time"
    " ON historical_main_contract_segments(root_symbol, start_time);\n"
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_main_contract_chain_dedupe"
    " ON main_contract_chain_events(root_symbol, main_symbol, switch_time);\n"
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_realtime_ticks_dedupe ON realtime_ticks("
    "symbol, exchange, datetime, last_price, bid_price_1, ask_price_1, volume, open_interest);\n";

constexpr char kRealtime1mSchema[] =
    ORRERY_REALTIME_BARS_1M_TABLE
    "CREATE INDEX IF NOT EXISTS idx_realtime_bars_symbol_time ON realtime_bars_1m(symbol, datetime);\n"
    "CREATE INDEX IF NOT EXISTS idx_realtime_bars_time ON realtime_bars_1m(datetime);\n";

#undef ORRERY_REALTIME_BARS_1M_TABLE

constexpr char kTradingSchema[] =
    "CREATE TABLE IF NOT EXISTS sim_signals (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    created_at TEXT NOT NULL,\n"
    "    strategy_id TEXT NOT NULL,\n"
    "    strategy_name TEXT NOT NULL,\n"
    "    symbol TEXT NOT NULL,\n"
    "    period TEXT NOT NULL,\n"
    "    signal_time TEXT NOT NULL,\n"
    "    signal_type TEXT NOT NULL,\n"
    "    direction TEXT,\n"
    "    price REAL,\n"
    "    reason TEXT,\n"
    "    raw_json TEXT\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS sim_orders (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    created_at TEXT NOT NULL,\n"
    "    strategy_id TEXT,\n"
    "    symbol TEXT NOT NULL,\n"
    "    direction TEXT NOT NULL,\n"
    "    offset TEXT NOT NULL,\n"
    "    price REAL,\n"
    "    volume REAL NOT NULL,\n"
    "    status TEXT NOT NULL,\n"
    "    order_ref TEXT,\n"
    "    raw_json TEXT\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS sim_trades (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    created_at TEXT NOT NULL,\n"
    "    strategy_id TEXT,\n"
    "    symbol TEXT NOT NULL,\n"
    "    direction TEXT NOT NULL,\n"
    "    offset TEXT NOT NULL,\n"
    "    price REAL NOT NULL,\n"
    "    volume REAL NOT NULL,\n"
    "    trade_id TEXT,\n"
    "    order_ref TEXT,\n"
    "    raw_json TEXT,\n"
    "    task_key TEXT NOT NULL DEFAULT ''\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS sim_positions (\n"
    "    vt_positionid TEXT PRIMARY KEY,\n"
    "    updated_at TEXT NOT NULL,\n"
    "    symbol TEXT NOT NULL,\n"
    "    direction TEXT NOT NULL,\n"
    "    volume REAL NOT NULL,\n"
    "    yd_volume REAL,\n"
    "    frozen REAL,\n"
    "    price REAL,\n"
    "    pnl REAL,\n"
    "    source TEXT,\n"
    "    raw_json TEXT\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS sim_events (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    created_at TEXT NOT NULL,\n"
    "    event_type TEXT NOT NULL,\n"
    "    symbol TEXT,\n"
    "    strategy_id TEXT,\n"
    "    run_instance_id TEXT,\n"
    "    window_key TEXT,\n"
    "    bar_time TEXT,\n"
    "    direction TEXT,\n"
    "    offset TEXT,\n"
    "    price REAL,\n"
    "    volume REAL,\n"
    "    order_ref TEXT,\n"
    "    trade_id TEXT,\n"
    "    reason TEXT,\n"
    "    payload_json TEXT\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_sim_signals_symbol_time ON sim_signals(symbol, signal_time);\n"
    "CREATE INDEX IF NOT EXISTS idx_sim_positions_symbol_direction ON sim_positions(symbol, direction);\n"
    "CREATE INDEX IF NOT EXISTS idx_sim_positions_updated_at ON sim_positions(updated_at);\n"
    "CREATE INDEX IF NOT EXISTS idx_sim_events_type_time ON sim_events(event_type, created_at);\n"
    "CREATE INDEX IF NOT EXISTS idx_sim_events_symbol_time ON sim_events(symbol, created_at);\n"
    "CREATE INDEX IF NOT EXISTS idx_sim_events_run_time ON sim_events(run_instance_id, created_at);\n"
    "CREATE INDEX IF NOT EXISTS idx_sim_events_symlow_type_id"
    " ON sim_events(lower(COALESCE(symbol, '')), event_type, id);\n";

std::string env_text(const char* name, std::string_view fallback) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string(fallback);
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

int clamp_to_int(long long value) {
    if (value > 1'000'000'000LL) return 1'000'000'000;
    if (value < -1'000'000'000LL) return -1'000'000'000;
    return static_cast<int>(value);
}

struct PathState {
    std::mutex mutex;
    std::optional<uint64_t> epoch;
    RealtimeStorePaths paths;
};

PathState& path_state() {
    static PathState state;
    return state;
}

// Brings the stored paths up to the current process state; the caller holds the mutex.
void refresh_paths_locked(PathState& state) {
    const uint64_t epoch = support::state_epoch();
    if (state.epoch == epoch) return;
    const support::Paths& cfg = support::paths();
    state.paths.REALTIME_TICK_DB_PATH = cfg.REALTIME_TICK_DB_PATH;
    state.paths.REALTIME_1M_DB_PATH = cfg.REALTIME_1M_DB_PATH;
    state.paths.TRADING_DB_PATH = cfg.TRADING_DB_PATH;
    state.paths.REALTIME_DB_PATH = cfg.REALTIME_TICK_DB_PATH;
    state.paths.LEGACY_REALTIME_DB_PATH = cfg.PROJECT_DIR / "数据库" / "realtime_market.sqlite3";
    state.epoch = epoch;
}

template <class Fn>
void edit_paths(Fn&& fn) {
    PathState& state = path_state();
    std::lock_guard lock(state.mutex);
    refresh_paths_locked(state);
    fn(state.paths);
}

}  // namespace

const std::string_view TICK_SCHEMA = kTickSchema;
const std::string_view REALTIME_1M_SCHEMA = kRealtime1mSchema;
const std::string_view TRADING_SCHEMA = kTradingSchema;

const std::string& SCHEMA() {
    static const std::string combined = fmt::format("{}\n{}\n{}", TICK_SCHEMA, REALTIME_1M_SCHEMA, TRADING_SCHEMA);
    return combined;
}

long long parse_whole_number(std::string_view text) {
    const std::optional<int64_t> value = support::py_int(text);
    if (!value) throw Error("invalid literal for int() with base 10: '" + std::string(text) + "'");
    return *value;
}

RealtimeStoreSettings load_realtime_store_settings() {
    RealtimeStoreSettings settings;
    const long long keep = parse_whole_number(env_text("TQ_REALTIME_TICK_KEEP_SECONDS", "3600"));
    settings.TICK_KEEP_SECONDS = clamp_to_int(keep < 60 ? 60 : keep);
    const int keep_days = (settings.TICK_KEEP_SECONDS + 86400 - 1) / 86400;
    settings.TICK_KEEP_DAYS = keep_days < 1 ? 1 : keep_days;
    const long long recent = parse_whole_number(env_text("TQ_MEMORY_TICK_MAX_PER_SYMBOL", "7200"));
    settings.RECENT_TICK_MAX_PER_SYMBOL = clamp_to_int(recent < 60 ? 60 : recent);
    settings.MAINTENANCE_INTERVAL_SECONDS = 60;
    std::string persist = env_text("TQ_PERSIST_REALTIME_TICKS", "");
    std::size_t begin = 0;
    std::size_t end = persist.size();
    while (begin < end && is_blank(persist[begin])) ++begin;
    while (end > begin && is_blank(persist[end - 1])) --end;
    std::string word;
    for (std::size_t i = begin; i < end; ++i) {
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(persist[i])));
    }
    settings.PERSIST_TICK_DETAIL = word == "yes" || word == "true" || word == "1" || word == "on";
    return settings;
}

const RealtimeStoreSettings& realtime_store_settings() {
    static std::mutex mutex;
    static std::optional<uint64_t> epoch;
    static RealtimeStoreSettings settings;
    std::lock_guard lock(mutex);
    const uint64_t now = support::state_epoch();
    if (epoch != now) {
        settings = load_realtime_store_settings();
        epoch = now;
    }
    return settings;
}

RealtimeStorePaths realtime_store_paths() {
    RealtimeStorePaths copy;
    edit_paths([&](RealtimeStorePaths& paths) { copy = paths; });
    return copy;
}

void set_realtime_db_path(const std::filesystem::path& path) {
    edit_paths([&](RealtimeStorePaths& paths) { paths.REALTIME_DB_PATH = path; });
}

void set_realtime_tick_db_path(const std::filesystem::path& path) {
    edit_paths([&](RealtimeStorePaths& paths) { paths.REALTIME_TICK_DB_PATH = path; });
}

void set_trading_db_path(const std::filesystem::path& path) {
    edit_paths([&](RealtimeStorePaths& paths) { paths.TRADING_DB_PATH = path; });
}

support::Database init_sqlite_database(const std::filesystem::path& db_path, std::string_view schema) {
    support::create_parent_folders(db_path);
    support::Database db = support::Database::open(db_path, 5000);
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("PRAGMA synchronous=NORMAL");
    db.exec("PRAGMA busy_timeout=5000");
    db.exec("PRAGMA temp_store=MEMORY");
    db.exec("BEGIN");
    try {
        db.exec(std::string(schema));
        db.exec("COMMIT");
    } catch (...) {
        if (db.in_transaction()) db.exec("ROLLBACK");
        throw;
    }
    return db;
}

}  // namespace orrery::marketdata
