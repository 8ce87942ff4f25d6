// The results database's file: creation, upgrade of older layouts, identity back-fill, and what a
// damaged or locked file gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "backtest/database_testing.h"
#include "orrery/backtest/database.h"
#include "orrery/backtest/database_internal.h"
#include "orrery/support/atomic_file.h"

namespace orrery::backtest::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> columns_of(support::Database& db, const std::string& table) {
    support::Statement stmt(db, "PRAGMA table_info(" + table + ")");
    std::vector<std::string> names;
    while (stmt.step()) names.push_back(stmt.column_text(1));
    return names;
}

std::set<std::string> index_names(support::Database& db) {
    support::Statement stmt(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'");
    std::set<std::string> names;
    while (stmt.step()) names.insert(stmt.column_text(0));
    return names;
}

const std::vector<std::string> kRunColumns = {
    "id", "saved_at", "symbol", "symbol_name", "period", "strategy_id", "strategy_name", "parameters_json",
    "data_start", "data_end", "bars", "trades", "initial_cash", "total_pnl", "return_rate", "max_drawdown",
    "win_rate", "profit_loss_ratio", "identity"};
const std::vector<std::string> kTradeColumns = {
    "id", "run_id", "trade_no", "entry_time", "exit_time", "direction", "entry_price", "exit_price", "pnl", "bars",
    "reason", "entry_reason", "signal_time", "signal_price", "exit_signal_time", "exit_signal_price"};

// The layout of a file written before entry reasons, signals and identities existed.
constexpr const char* kOldLayout = R"sql(
CREATE TABLE backtest_runs (
    id TEXT PRIMARY KEY, saved_at TEXT NOT NULL, symbol TEXT NOT NULL, symbol_name TEXT NOT NULL,
    period TEXT NOT NULL, strategy_id TEXT NOT NULL, strategy_name TEXT NOT NULL,
    parameters_json TEXT NOT NULL, data_start TEXT, data_end TEXT, bars INTEGER NOT NULL,
    trades INTEGER NOT NULL, initial_cash REAL NOT NULL, total_pnl REAL NOT NULL,
    return_rate REAL NOT NULL, max_drawdown REAL NOT NULL, win_rate REAL NOT NULL,
    profit_loss_ratio REAL NOT NULL);
CREATE TABLE backtest_trades (
    id INTEGER PRIMARY KEY AUTOINCREMENT, run_id TEXT NOT NULL, trade_no INTEGER NOT NULL,
    entry_time TEXT NOT NULL, exit_time TEXT NOT NULL, direction TEXT NOT NULL,
    entry_price REAL NOT NULL, exit_price REAL NOT NULL, pnl REAL NOT NULL, bars INTEGER NOT NULL,
    reason TEXT NOT NULL);
CREATE TABLE backtest_equity (
    id INTEGER PRIMARY KEY AUTOINCREMENT, run_id TEXT NOT NULL, bar_no INTEGER NOT NULL,
    datetime TEXT NOT NULL, equity REAL NOT NULL);
INSERT INTO backtest_runs VALUES ('run-a', '2024-05-01 10:00:00', 'rb9999', '螺纹钢', '15', 'turtle',
    '海龟', '{"window": 20, "备注": "old"}', '2023-01-03 09:00:00', '2026-01-02 15:00:00', 100, 1,
    100000.0, 50.0, 0.0005, 10.0, 1.0, 0.0);
INSERT INTO backtest_runs VALUES ('run-b', '2024-05-02 10:00:00', 'RB9999', '螺纹钢', '15', 'turtle',
    '海龟', 'not json', NULL, NULL, 0, 0, 100000.0, 0.0, 0.0, 0.0, 0.0, 0.0);
INSERT INTO backtest_trades (run_id, trade_no, entry_time, exit_time, direction, entry_price,
    exit_price, pnl, bars, reason)
    VALUES ('run-a', 1, '2024-01-02 09:00:00', '2024-01-02 10:00:00', '多', 3500.0, 3505.0, 50.0, 4, '止盈');
)sql";

class ResultsDbSchema : public ResultsDbTest {};

TEST_F(ResultsDbSchema, FirstCallCreatesFolderFileTablesAndIndexes) {
    fs::remove_all(tree_.database_dir());
    EXPECT_EQ(load_backtest_max_entry_price("nothing"), 0.0);  // even a loader creates everything
    ASSERT_TRUE(fs::exists(db_path()));
    support::Database db = raw();
    EXPECT_EQ(columns_of(db, "backtest_runs"), kRunColumns);
    EXPECT_EQ(columns_of(db, "backtest_trades"), kTradeColumns);
    EXPECT_EQ(columns_of(db, "backtest_equity"),
              (std::vector<std::string>{"id", "run_id", "bar_no", "datetime", "equity"}));
    EXPECT_EQ(columns_of(db, "backtest_research_scores"),
              (std::vector<std::string>{"run_id", "batch_id", "score", "profit_drawdown", "ulcer_index",
                                        "positive_year_ratio", "longest_underwater_bars", "config_json"}));
    EXPECT_EQ(index_names(db),
              (std::set<std::string>{"idx_backtest_runs_saved_at", "idx_backtest_runs_strategy",
                                     "idx_backtest_trades_run", "idx_backtest_equity_run",
                                     "idx_research_scores_batch", "idx_backtest_runs_identity"}));
    EXPECT_EQ(count("backtest_runs"), 0);
    // The file keeps SQLite's default rollback journal.
    EXPECT_EQ(db.query_text("PRAGMA journal_mode").value_or(""), "delete");
}

TEST_F(ResultsDbSchema, OlderLayoutIsUpgradedInPlaceWithIdentities) {
    {
        support::Database db = raw();
        db.exec(kOldLayout);
    }
    ensure_backtest_database();
    support::Database db = raw();
    EXPECT_EQ(columns_of(db, "backtest_runs"), kRunColumns);
    EXPECT_EQ(columns_of(db, "backtest_trades"), kTradeColumns);
    EXPECT_TRUE(index_names(db).count("idx_backtest_runs_identity"));
    EXPECT_TRUE(index_names(db).count("idx_research_scores_batch"));

    // Existing runs get the fingerprint of their stored values, the width part empty without a window.
    EXPECT_EQ(db.query_text("SELECT identity FROM backtest_runs WHERE id = 'run-a'").value_or(""),
              run_identity_fingerprint("rb9999", "15", "turtle", R"({"window": 20, "备注": "old"})",
                                       "2023-01-03 09:00:00", "2026-01-02 15:00:00"));
    EXPECT_EQ(db.query_text("SELECT identity FROM backtest_runs WHERE id = 'run-b'").value_or(""),
              run_identity_fingerprint("RB9999", "15", "turtle", "not json", "", ""));

    // The old trade loads with an empty entry reason and no signals.
    const LoadedRun loaded = load_backtest_result("run-a");
    ASSERT_EQ(loaded.result.trades.size(), 1u);
    const Trade& trade = loaded.result.trades[0];
    EXPECT_EQ(trade.entry_reason, "");
    EXPECT_FALSE(trade.signal_time.has_value());
    EXPECT_FALSE(trade.signal_price.has_value());
    EXPECT_FALSE(trade.exit_signal_time.has_value());
    EXPECT_FALSE(trade.exit_signal_price.has_value());
}

TEST_F(ResultsDbSchema, TradeTableLackingOnlyTheSignalColumnsGetsExactlyThose) {
    {
        support::Database db = raw();
        db.exec(kOldLayout);
        db.exec("ALTER TABLE backtest_trades ADD COLUMN entry_reason TEXT NOT NULL DEFAULT 'kept'");
    }
    ensure_backtest_database();
    support::Database db = raw();
    EXPECT_EQ(columns_of(db, "backtest_trades"), kTradeColumns);
    EXPECT_EQ(db.query_text("SELECT entry_reason FROM backtest_trades").value_or(""), "kept");
    EXPECT_EQ(db.query_text("SELECT signal_time || '|' || exit_signal_time FROM backtest_trades").value_or(""), "|");
    EXPECT_EQ(count("backtest_trades WHERE signal_price IS NULL AND exit_signal_price IS NULL"), 1);
}

TEST_F(ResultsDbSchema, ClearedIdentityComesBackAndASecondCallChangesNothing) {
    ensure_backtest_database();
    const std::string id = save(small_result());
    std::string identity;
    {
        support::Database db = raw();
        identity = db.query_text("SELECT identity FROM backtest_runs WHERE id = ?", id).value_or("");
        db.exec("UPDATE backtest_runs SET identity = ''");
    }
    EXPECT_EQ(load_backtest_max_entry_price(id), 3500.0);  // any public call repairs it
    {
        support::Database db = raw();
        EXPECT_EQ(db.query_text("SELECT identity FROM backtest_runs WHERE id = ?", id).value_or(""), identity);
        db.exec("UPDATE backtest_runs SET identity = NULL");
    }
    ensure_backtest_database();
    const std::string before = support::read_file(db_path());
    ensure_backtest_database();
    EXPECT_EQ(support::read_file(db_path()), before);
    support::Database db = raw();
    EXPECT_EQ(db.query_text("SELECT identity FROM backtest_runs WHERE id = ?", id).value_or(""), identity);
}

TEST_F(ResultsDbSchema, DamagedFileGivesAChineseErrorAndIsLeftAlone) {
    const std::string garbage(4096, 'x');
    tree_.write(fs::relative(db_path(), tree_.root()), garbage);
    try {
        list_backtest_runs();
        FAIL() << "a damaged file must not list";
    } catch (const ResultsDatabaseError& error) {
        EXPECT_NE(std::string(error.what()).find("回测结果数据库文件已损坏或不是数据库文件"), std::string::npos)
            << error.what();
    }
    EXPECT_THROW(save(small_result()), ResultsDatabaseError);
    EXPECT_THROW(delete_backtest_runs({"x"}), ResultsDatabaseError);
    EXPECT_EQ(support::read_file(db_path()), garbage);
}

// Waits out the 5-second lock timeout once.
TEST_F(ResultsDbSchema, FileLockedByAnotherConnectionGivesAChineseErrorAndKeepsTheRuns) {
    const std::string id = save(small_result());
    support::Database other = raw();
    support::Transaction lock(other, support::TransactionMode::Exclusive);
    try {
        save(small_result());
        FAIL() << "a locked file must not take a save";
    } catch (const ResultsDatabaseError& error) {
        EXPECT_TRUE(error.is_locked());
        EXPECT_NE(std::string(error.what()).find("正被其他程序占用"), std::string::npos) << error.what();
    }
    lock.rollback();
    EXPECT_EQ(load_backtest_result(id).result.trades.size(), 2u);
    EXPECT_EQ(count("backtest_runs"), 1);
}

}  // namespace
}  // namespace orrery::backtest::testing
