// The results database's file: creation script, upgrade of older layouts, connections and the
// translation of database failures into messages a user can act on.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "orrery/backtest/database.h"
#include "orrery/backtest/database_internal.h"
#include "orrery/support/paths.h"

namespace orrery::backtest {

const std::string_view SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS backtest_runs (
    id TEXT PRIMARY KEY,
    saved_at TEXT NOT NULL,
    symbol TEXT NOT NULL,
    symbol_name TEXT NOT NULL,
    period TEXT NOT NULL,
    strategy_id TEXT NOT NULL,
    strategy_name TEXT NOT NULL,
    parameters_json TEXT NOT NULL,
    data_start TEXT,
    data_end TEXT,
    bars INTEGER NOT NULL,
    trades INTEGER NOT NULL,
    initial_cash REAL NOT NULL,
    total_pnl REAL NOT NULL,
    return_rate REAL NOT NULL,
    max_drawdown REAL NOT NULL,
    win_rate REAL NOT NULL,
    profit_loss_ratio REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS backtest_trades (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    run_id TEXT NOT NULL,
    trade_no INTEGER NOT NULL,
    entry_time TEXT NOT NULL,
    exit_time TEXT NOT NULL,
    direction TEXT NOT NULL,
    entry_price REAL NOT NULL,
    exit_price REAL NOT NULL,
    pnl REAL NOT NULL,
    bars INTEGER NOT NULL,
    reason TEXT NOT NULL,
    FOREIGN KEY (run_id) REFERENCES backtest_runs(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS backtest_equity (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    run_id TEXT NOT NULL,
    bar_no INTEGER NOT NULL,
    datetime TEXT NOT NULL,
    equity REAL NOT NULL,
    FOREIGN KEY (run_id) REFERENCES backtest_runs(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_backtest_runs_saved_at ON backtest_runs(saved_at);
CREATE INDEX IF NOT EXISTS idx_backtest_runs_strategy ON backtest_runs(strategy_id, symbol, period);
CREATE INDEX IF NOT EXISTS idx_backtest_trades_run ON backtest_trades(run_id);
CREATE INDEX IF NOT EXISTS idx_backtest_equity_run ON backtest_equity(run_id);
CREATE TABLE IF NOT EXISTS backtest_research_scores (
    run_id TEXT PRIMARY KEY,
    batch_id TEXT NOT NULL,
    score REAL NOT NULL,
    profit_drawdown REAL NOT NULL,
    ulcer_index REAL NOT NULL,
    positive_year_ratio REAL NOT NULL,
    longest_underwater_bars INTEGER NOT NULL,
    config_json TEXT NOT NULL,
    FOREIGN KEY (run_id) REFERENCES backtest_runs(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_research_scores_batch ON backtest_research_scores(batch_id, score);
)sql";

namespace results_db {
namespace {

namespace fs = std::filesystem;

const fs::path& database_path() { return support::paths().BACKTEST_DB_PATH; }

// Columns the upgrade appends to backtest_trades, in this order, with their definitions.
struct AddedColumn {
    std::string_view name;
    std::string_view definition;
};
constexpr std::array<AddedColumn, 5> kAddedTradeColumns = {{
    {"entry_reason", "TEXT NOT NULL DEFAULT ''"},
    {"signal_time", "TEXT NOT NULL DEFAULT ''"},
    {"signal_price", "REAL"},
    {"exit_signal_time", "TEXT NOT NULL DEFAULT ''"},
    {"exit_signal_price", "REAL"},
}};

// Only these two tables are ever inspected, so their names can go into the pragma's text.
std::set<std::string> column_names(support::Database& db, std::string_view table) {
    support::require_identifier(table, {"backtest_trades", "backtest_runs"});
    support::Statement stmt(db, fmt::format("PRAGMA table_info({})", table));
    std::set<std::string> names;
    while (stmt.step()) names.insert(stmt.column_text(1));
    return names;
}

void add_missing_columns(support::Database& db) {
    const std::set<std::string> trade_columns = column_names(db, "backtest_trades");
    for (const AddedColumn& column : kAddedTradeColumns) {
        if (trade_columns.count(std::string(column.name)) != 0) continue;
        db.exec(fmt::format("ALTER TABLE backtest_trades ADD COLUMN {} {}", column.name, column.definition));
    }
    if (column_names(db, "backtest_runs").count("identity") == 0) {
        db.exec("ALTER TABLE backtest_runs ADD COLUMN identity TEXT");
    }
    db.exec("CREATE INDEX IF NOT EXISTS idx_backtest_runs_identity ON backtest_runs(identity)");
}

// Fingerprints every run stored without an identity (or with one cleared by hand), in one
// transaction.
void fill_missing_identities(support::Database& db) {
    support::Statement select(db,
                              "SELECT id, symbol, period, strategy_id, parameters_json, data_start, data_end "
                              "FROM backtest_runs WHERE identity IS NULL OR identity = ''");
    struct Pending {
        std::string id;
        std::string identity;
    };
    std::vector<Pending> pending;
    while (select.step()) {
        const RunRow row = read_row(select);
        pending.push_back({text_of(row["id"]),
                           run_identity_fingerprint(text_of(row["symbol"]), text_of(row["period"]),
                                                    text_of(row["strategy_id"]), text_of(row["parameters_json"]),
                                                    text_of(row["data_start"]), text_of(row["data_end"]))});
    }
    select = support::Statement();
    if (pending.empty()) return;
    support::Transaction transaction(db, support::TransactionMode::Immediate);
    support::Statement update(db, "UPDATE backtest_runs SET identity = ? WHERE id = ?");
    for (const Pending& run : pending) {
        update.bind_all(run.identity, run.id);
        update.run();
        update.reset();
    }
    update = support::Statement();
    transaction.commit();
}

}  // namespace

support::Database open_connection(ForeignKeys foreign_keys) {
    support::Database db = support::Database::open(database_path(), kBusyTimeoutMs);
    if (foreign_keys == ForeignKeys::on) db.exec("PRAGMA foreign_keys=ON");
    return db;
}

void rethrow_translated(std::chrono::steady_clock::duration elapsed) {
    try {
        throw;
    } catch (const ResultsDatabaseError&) {
        throw;
    } catch (const support::SqliteError& error) {
        // The designed wait is named only when the operation lasted that long: a lock refused sooner
        // (a write that could not wait without a deadlock) is no wait that ran out.
        const bool waited_out = elapsed >= std::chrono::milliseconds(kBusyTimeoutMs - 250);
        const std::optional<int> waited = waited_out ? std::optional<int>(kBusyTimeoutMs / 1000) : std::nullopt;
        throw ResultsDatabaseError(error.extended_code(),
                                   support::sqlite_failure_text(error, "回测结果数据库", database_path(), waited));
    } catch (const fs::filesystem_error& error) {
        throw ResultsDatabaseError(SQLITE_CANTOPEN, fmt::format("无法创建回测结果数据库所在的文件夹：{}（{}）",
                                                               database_path().parent_path().string(),
                                                               error.code().message()));
    }
}

}  // namespace results_db

void ensure_backtest_database() {
    using namespace results_db;
    guarded([] {
        fs::create_directories(fs::absolute(database_path()).parent_path());
        support::Database db = open_connection(ForeignKeys::on);
        db.exec(std::string(SCHEMA));
        add_missing_columns(db);
        fill_missing_identities(db);
    });
}

}  // namespace orrery::backtest
