#include "orrery/marketdata/realtime_schema.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/install_tree.h"
#include "orrery/support/install_root.h"
#include "orrery/support/paths.h"

namespace orrery::marketdata {
namespace {

using testkit::ScopedEnv;
using testkit::TempDir;

// ---- settings -----------------------------------------------------------------------------------

struct SettingsCase {
    const char* keep;     // TQ_REALTIME_TICK_KEEP_SECONDS, nullptr = unset
    const char* recent;   // TQ_MEMORY_TICK_MAX_PER_SYMBOL
    const char* persist;  // TQ_PERSIST_REALTIME_TICKS
    int keep_seconds;
    int keep_days;
    int recent_max;
    bool persist_detail;
};

class RealtimeSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(RealtimeSettingsTest, ReadsTheEnvironment) {
    const SettingsCase& c = GetParam();
    auto value = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
    ScopedEnv keep("TQ_REALTIME_TICK_KEEP_SECONDS", value(c.keep));
    ScopedEnv recent("TQ_MEMORY_TICK_MAX_PER_SYMBOL", value(c.recent));
    ScopedEnv persist("TQ_PERSIST_REALTIME_TICKS", value(c.persist));
    const RealtimeStoreSettings s = load_realtime_store_settings();
    EXPECT_EQ(s.TICK_KEEP_SECONDS, c.keep_seconds);
    EXPECT_EQ(s.TICK_KEEP_DAYS, c.keep_days);
    EXPECT_EQ(s.RECENT_TICK_MAX_PER_SYMBOL, c.recent_max);
    EXPECT_EQ(s.MAINTENANCE_INTERVAL_SECONDS, 60);
    EXPECT_EQ(s.PERSIST_TICK_DETAIL, c.persist_detail);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RealtimeSettingsTest,
    ::testing::Values(SettingsCase{nullptr, nullptr, nullptr, 3600, 1, 7200, false},
                      SettingsCase{"30", "10", "y", 60, 1, 60, false},
                      SettingsCase{" 7200 ", "7200", " On ", 7200, 1, 7200, true},
                      SettingsCase{"-5", "100", "TRUE", 60, 1, 100, true},
                      SettingsCase{"86400", nullptr, "enabled", 86400, 1, 7200, false},
                      SettingsCase{"86401", nullptr, "0", 86401, 2, 7200, false},
                      SettingsCase{"+120", nullptr, "1", 120, 1, 7200, true},
                      SettingsCase{nullptr, nullptr, "yes", 3600, 1, 7200, true}));

TEST(RealtimeSettings, MalformedNumbersFailLoadingAndNameTheText) {
    for (const char* text : {"1.5", "abc", "", "12a"}) {
        ScopedEnv keep("TQ_REALTIME_TICK_KEEP_SECONDS", std::string(text));
        try {
            load_realtime_store_settings();
            ADD_FAILURE() << "no error for '" << text << "'";
        } catch (const orrery::Error& error) {
            EXPECT_EQ(std::string(error.what()), std::string("invalid literal for int() with base 10: '") + text + "'");
        }
    }
}

// ---- schema scripts ------------------------------------------------------------------------------

std::vector<std::string> names(support::Database& db, const char* type) {
    support::Statement st(db, "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' ORDER BY rowid");
    st.bind(1, type);
    std::vector<std::string> out;
    while (st.step()) out.push_back(st.column_text(0));
    return out;
}

// "name type notnull default pk" per column.
std::vector<std::string> columns(support::Database& db, const std::string& table) {
    support::Statement st(db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)");
    st.bind(1, table);
    std::vector<std::string> out;
    while (st.step()) {
        out.push_back(st.column_text(0) + " " + st.column_text(1) + " " + st.column_text(2) + " " +
                      (st.is_null(3) ? std::string("-") : st.column_text(3)) + " " + st.column_text(4));
    }
    return out;
}

// "unique: col, col" of an index.
std::string index_shape(support::Database& db, const std::string& index) {
    support::Statement info(db, "SELECT \"unique\" FROM pragma_index_list((SELECT tbl_name FROM sqlite_master WHERE name = ?)) WHERE name = ?");
    info.bind_all(index, index);
    std::string out = info.step() && info.column_int(0) ? "unique:" : "plain:";
    support::Statement cols(db, "SELECT name, desc FROM pragma_index_xinfo(?) WHERE key = 1 ORDER BY seqno");
    cols.bind(1, index);
    while (cols.step()) {
        out += " " + (cols.is_null(0) ? std::string("<expr>") : cols.column_text(0)) + (cols.column_int(1) ? " desc" : "");
    }
    return out;
}

TEST(RealtimeSchema, TickDatabaseHasItsTablesAndIndexesInOrder) {
    TempDir dir;
    support::Database db = init_sqlite_database(dir / "db" / "realtime_tick.sqlite3", TICK_SCHEMA);
    EXPECT_EQ(names(db, "table"),
              (std::vector<std::string>{"realtime_ticks", "realtime_bars_1m", "latest_ticks",
                                        "main_contract_snapshots", "main_contract_chain_events",
                                        "historical_main_contract_segments"}));
    const std::vector<std::string> indexes = names(db, "index");
    EXPECT_EQ(indexes, (std::vector<std::string>{"idx_realtime_ticks_symbol_time", "idx_realtime_ticks_time",
                                                 "idx_realtime_ticks_symbol_id", "idx_realtime_bars_1m_time",
                                                 "idx_latest_ticks_updated_at", "idx_main_contract_snapshots_updated_at",
                                                 "idx_main_contract_chain_root_time",
                                                 "idx_historical_main_contract_segments_root_time",
                                                 "idx_main_contract_chain_dedupe", "idx_realtime_ticks_dedupe"}));
    EXPECT_EQ(index_shape(db, "idx_realtime_ticks_symbol_id"), "plain: symbol id desc");
    EXPECT_EQ(index_shape(db, "idx_main_contract_chain_dedupe"), "unique: root_symbol main_symbol switch_time");
    EXPECT_EQ(index_shape(db, "idx_realtime_ticks_dedupe"),
              "unique: symbol exchange datetime last_price bid_price_1 ask_price_1 volume open_interest");
    EXPECT_EQ(columns(db, "latest_ticks"),
              (std::vector<std::string>{"symbol TEXT 0 - 1", "exchange TEXT 1 - 0", "datetime TEXT 1 - 0",
                                        "received_at TEXT 1 - 0", "last_price REAL 1 - 0", "volume REAL 0 - 0",
                                        "open_interest REAL 0 - 0", "turnover REAL 0 - 0", "bid_price_1 REAL 0 - 0",
                                        "bid_volume_1 REAL 0 - 0", "ask_price_1 REAL 0 - 0", "ask_volume_1 REAL 0 - 0",
                                        "updated_at TEXT 1 - 0"}));
    EXPECT_EQ(columns(db, "historical_main_contract_segments"),
              (std::vector<std::string>{"root_symbol TEXT 1 - 1", "main_symbol TEXT 1 - 3", "start_time TEXT 1 - 2",
                                        "end_time TEXT 0 - 0", "source TEXT 1 - 0", "updated_at TEXT 1 - 0"}));
    EXPECT_EQ(db.query_text("PRAGMA journal_mode"), "wal");
}

TEST(RealtimeSchema, BarTableIsTheSameInBothRealtimeScripts) {
    TempDir dir;
    support::Database tick = init_sqlite_database(dir / "tick.sqlite3", TICK_SCHEMA);
    support::Database bars = init_sqlite_database(dir / "bars.sqlite3", REALTIME_1M_SCHEMA);
    EXPECT_EQ(columns(tick, "realtime_bars_1m"), columns(bars, "realtime_bars_1m"));
    EXPECT_EQ(columns(bars, "realtime_bars_1m"),
              (std::vector<std::string>{"symbol TEXT 1 - 1", "exchange TEXT 1 - 0", "datetime TEXT 1 - 2",
                                        "open REAL 1 - 0", "high REAL 1 - 0", "low REAL 1 - 0", "close REAL 1 - 0",
                                        "volume REAL 1 0 0", "position REAL 0 - 0", "amount REAL 1 0 0",
                                        "updated_at TEXT 1 - 0"}));
    EXPECT_EQ(names(bars, "table"), std::vector<std::string>{"realtime_bars_1m"});
    EXPECT_EQ(names(bars, "index"), (std::vector<std::string>{"idx_realtime_bars_symbol_time", "idx_realtime_bars_time"}));
}

TEST(RealtimeSchema, TradingDatabaseTablesAndDefaults) {
    TempDir dir;
    support::Database db = init_sqlite_database(dir / "trading.sqlite3", TRADING_SCHEMA);
    EXPECT_EQ(names(db, "table"), (std::vector<std::string>{"sim_signals", "sim_orders", "sim_trades",
                                                            "sim_positions", "sim_events"}));
    EXPECT_EQ(names(db, "index"),
              (std::vector<std::string>{"idx_sim_signals_symbol_time", "idx_sim_positions_symbol_direction",
                                        "idx_sim_positions_updated_at", "idx_sim_events_type_time",
                                        "idx_sim_events_symbol_time", "idx_sim_events_run_time",
                                        "idx_sim_events_symlow_type_id"}));
    EXPECT_EQ(index_shape(db, "idx_sim_events_symlow_type_id"), "plain: <expr> event_type id");

    // A fill stored without an owner gets the empty task key.
    db.exec("INSERT INTO sim_trades (created_at, symbol, direction, offset, price, volume) "
            "VALUES ('2026-01-05 09:00:00', 'ni2609', 'BUY', 'OPEN', 1.0, 1)");
    EXPECT_EQ(db.query_text("SELECT task_key FROM sim_trades"), "");

    // The ledger's case-folded symbol query is answered from the expression index.
    support::Statement plan(db, "EXPLAIN QUERY PLAN SELECT id FROM sim_events WHERE lower(COALESCE(symbol, '')) = ? "
                                "AND event_type = ? ORDER BY id");
    plan.bind_all("ni2609", "fill");
    std::string details;
    while (plan.step()) details += plan.column_text(3) + "\n";
    EXPECT_NE(details.find("idx_sim_events_symlow_type_id"), std::string::npos) << details;
}

TEST(RealtimeSchema, RerunningScriptsChangesNothingAndCombinedLayoutHoldsAll) {
    TempDir dir;
    const auto path = dir / "combined.sqlite3";
    init_sqlite_database(path, SCHEMA()).close();
    support::Database db = init_sqlite_database(path, SCHEMA());
    EXPECT_EQ(names(db, "table").size(), 6u + 5u);
    std::vector<std::string> bar_indexes;
    support::Statement st(db, "SELECT name FROM pragma_index_list('realtime_bars_1m') WHERE origin = 'c' ORDER BY name");
    while (st.step()) bar_indexes.push_back(st.column_text(0));
    EXPECT_EQ(bar_indexes, (std::vector<std::string>{"idx_realtime_bars_1m_time", "idx_realtime_bars_symbol_time",
                                                     "idx_realtime_bars_time"}));
}

TEST(RealtimeSchema, RepeatedTicksAreStoredOnceOnlyWithAllKeyValues) {
    TempDir dir;
    support::Database db = init_sqlite_database(dir / "tick.sqlite3", TICK_SCHEMA);
    auto insert = [&](std::optional<double> bid) {
        support::Statement st(db,
                              "INSERT OR IGNORE INTO realtime_ticks (received_at, datetime, symbol, exchange, last_price, "
                              "volume, open_interest, bid_price_1, ask_price_1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        st.bind_all("2026-01-05 09:00:00.100", "2026-01-05 09:00:00.000", "ni2609", "SHFE", 120000.0, 10.0, 500.0, bid,
                    120010.0);
        st.run();
    };
    insert(119990.0);
    insert(119990.0);
    EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM realtime_ticks"), 1);
    insert(std::nullopt);
    insert(std::nullopt);
    EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM realtime_ticks"), 3);
}

TEST(RealtimeSchema, FailingScriptRaisesAndLeavesNoPartialLayout) {
    TempDir dir;
    const auto path = dir / "broken.sqlite3";
    EXPECT_THROW(init_sqlite_database(path, "CREATE TABLE a (x INTEGER);\nCREATE TABLE (broken"), support::SqliteError);
    support::Database db = support::Database::open(path);
    EXPECT_TRUE(names(db, "table").empty());
}

// ---- paths ---------------------------------------------------------------------------------------

TEST(RealtimeStorePaths, FollowTheConfigurationAndCanBeRepointedUntilTheStateResets) {
    std::filesystem::path sandbox_file;
    {
        testkit::InstallTree tree;
        const RealtimeStorePaths defaults = realtime_store_paths();
        EXPECT_EQ(defaults.REALTIME_TICK_DB_PATH, support::paths().REALTIME_TICK_DB_PATH);
        EXPECT_EQ(defaults.REALTIME_1M_DB_PATH, support::paths().REALTIME_1M_DB_PATH);
        EXPECT_EQ(defaults.TRADING_DB_PATH, support::paths().TRADING_DB_PATH);
        EXPECT_EQ(defaults.REALTIME_DB_PATH, defaults.REALTIME_TICK_DB_PATH);
        EXPECT_EQ(defaults.LEGACY_REALTIME_DB_PATH, support::paths().PROJECT_DIR / "数据库" / "realtime_market.sqlite3");

        sandbox_file = tree.root() / "box" / "realtime.sqlite3";
        set_realtime_db_path(sandbox_file);
        set_realtime_tick_db_path(sandbox_file);
        set_trading_db_path(tree.root() / "box" / "trading.sqlite3");
        const RealtimeStorePaths moved = realtime_store_paths();
        EXPECT_EQ(moved.REALTIME_DB_PATH, sandbox_file);
        EXPECT_EQ(moved.REALTIME_TICK_DB_PATH, sandbox_file);
        EXPECT_EQ(moved.TRADING_DB_PATH, tree.root() / "box" / "trading.sqlite3");
        EXPECT_EQ(moved.REALTIME_1M_DB_PATH, defaults.REALTIME_1M_DB_PATH);
    }
    testkit::InstallTree next;
    EXPECT_NE(realtime_store_paths().REALTIME_DB_PATH, sandbox_file);
}

}  // namespace
}  // namespace orrery::marketdata
