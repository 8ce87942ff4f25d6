// Listing and deleting saved runs, compaction, and the text that reports a deletion.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backtest/database_testing.h"
#include "orrery/backtest/database.h"
#include "orrery/backtest/database_internal.h"

namespace orrery::backtest::testing {
namespace {

namespace fs = std::filesystem;

class ResultsDbRuns : public ResultsDbTest {
protected:
    // Saves a run of its own identity and stamps it with the given save time.
    std::string save_at(const std::string& saved_at, const std::string& strategy_id) {
        SaveArgs args;
        args.strategy_id = strategy_id;
        const std::string id = save(small_result(), args);
        support::Database db = raw();
        db.exec("UPDATE backtest_runs SET saved_at = '" + saved_at + "' WHERE id = '" + id + "'");
        return id;
    }

    int64_t rows_of(const std::string& id) {
        return count("backtest_runs WHERE id = '" + id + "'") + count("backtest_trades WHERE run_id = '" + id + "'") +
               count("backtest_equity WHERE run_id = '" + id + "'") +
               count("backtest_research_scores WHERE run_id = '" + id + "'");
    }
};

TEST_F(ResultsDbRuns, ListingIsNewestFirstWithEveryColumnAndScore) {
    EXPECT_TRUE(list_backtest_runs().empty());
    const std::string older = save_at("2024-03-01 10:00:00", "a");
    const std::string newer = save_at("2024-03-02 09:00:00", "b");
    const std::vector<RunRow> runs = list_backtest_runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]["id"], newer);
    EXPECT_EQ(runs[1]["id"], older);

    std::vector<std::string> keys;
    for (const auto& [key, value] : runs[0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "saved_at", "symbol", "symbol_name", "period", "strategy_id",
                                              "strategy_name", "data_start", "data_end", "bars", "trades",
                                              "initial_cash", "total_pnl", "return_rate", "max_drawdown", "win_rate",
                                              "profit_loss_ratio", "research_batch_id", "research_score"}));
    const RunRow& row = runs[0];
    EXPECT_EQ(row["symbol_name"], "螺纹钢主连");
    EXPECT_EQ(row["bars"], 3);
    EXPECT_EQ(row["trades"], 2);
    EXPECT_EQ(row["total_pnl"], 200.0);
    EXPECT_EQ(row["data_start"], "2024-01-02 09:00:00");
    EXPECT_EQ(row["research_batch_id"], "auto_composite");
    EXPECT_EQ(row["research_score"], score_backtest_result(small_result()).score);
}

TEST_F(ResultsDbRuns, DeletingTakesTradesPointsAndScoreAlong) {
    const std::string gone = save_at("2024-03-01 10:00:00", "a");
    const std::string kept = save_at("2024-03-02 10:00:00", "b");
    ASSERT_EQ(rows_of(gone), 1 + 2 + 3 + 1);

    const DeletionOutcome outcome = delete_backtest_runs({gone, "", gone, "no-such-run"});
    EXPECT_EQ(outcome.deleted, 1);  // given twice, deleted and counted once
    EXPECT_TRUE(outcome.compacted);
    EXPECT_EQ(rows_of(gone), 0);
    EXPECT_EQ(rows_of(kept), 7);
    const std::vector<RunRow> runs = list_backtest_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["id"], kept);
}

TEST_F(ResultsDbRuns, EmptyListCreatesTheFileButOpensAndCompactsNothing) {
    fs::remove_all(tree_.database_dir());
    for (const std::vector<std::string>& ids : {std::vector<std::string>{}, std::vector<std::string>{"", ""}}) {
        const DeletionOutcome outcome = delete_backtest_runs(ids);
        EXPECT_EQ(outcome.deleted, 0);
        EXPECT_FALSE(outcome.compacted);
    }
    EXPECT_TRUE(fs::exists(db_path()));
}

TEST_F(ResultsDbRuns, DeletionCompactsTheFile) {
    BacktestResult big = small_result();
    for (int i = 0; i < 20000; ++i) {
        big.equity.index.push_back(at("2024-01-03 09:00:00").add_minutes(i));
        big.equity.values.push_back(100200.0 + i);
    }
    const std::string id = save(big);
    const auto full = fs::file_size(db_path());
    const DeletionOutcome outcome = delete_backtest_runs({id});
    EXPECT_EQ(outcome.deleted, 1);
    EXPECT_TRUE(outcome.compacted);
    EXPECT_LT(fs::file_size(db_path()), full / 4);
}

TEST_F(ResultsDbRuns, IdsMatchingNoRunStillCompact) {
    ensure_backtest_database();
    const DeletionOutcome outcome = delete_backtest_runs({"nothing-here"});
    EXPECT_EQ(outcome.deleted, 0);
    EXPECT_TRUE(outcome.compacted);
}

TEST_F(ResultsDbRuns, FailedCompactionIsReportedAndKeepsTheDeletion) {
    ensure_backtest_database();
    // The compaction writes a rollback journal beside the file; a journal name leading nowhere makes
    // it fail at once, while a deletion that changes no page writes no journal.
    const fs::path journal = db_path().string() + "-journal";
    fs::create_symlink(tree_.root() / "no-such-folder" / "journal", journal);
    const DeletionOutcome outcome = delete_backtest_runs({"nothing-here"});
    EXPECT_EQ(outcome.deleted, 0);
    EXPECT_FALSE(outcome.compacted);
    EXPECT_FALSE(results_db::vacuum_backtest_db());
    fs::remove(journal);
    EXPECT_TRUE(results_db::vacuum_backtest_db());
}

TEST_F(ResultsDbRuns, ReportTextClaimsReclaimedSpaceOnlyAfterACompaction) {
    EXPECT_EQ(deletion_report_text({.deleted = 3, .compacted = true}, false), "已删除 3 条回测结果，磁盘空间已回收。");
    EXPECT_EQ(deletion_report_text({.deleted = 12, .compacted = true}, true), "已删除全部 12 条回测结果，磁盘空间已回收。");
    for (const bool whole : {false, true}) {
        const std::string text = deletion_report_text({.deleted = 3, .compacted = false}, whole);
        EXPECT_EQ(text.find("磁盘空间已回收"), std::string::npos) << text;
        EXPECT_NE(text.find(whole ? "已删除全部 3 条回测结果" : "已删除 3 条回测结果"), std::string::npos) << text;
        EXPECT_NE(text.find("尚未回收"), std::string::npos) << text;
    }
}

TEST_F(ResultsDbRuns, DeleteInConnectionLeavesTheCommitToTheCaller) {
    const std::string id = save_at("2024-03-01 10:00:00", "a");
    support::Database db = raw();
    EXPECT_EQ(results_db::delete_runs_in_conn(db, {}), 0);
    {
        support::Transaction transaction(db);
        EXPECT_EQ(results_db::delete_runs_in_conn(db, {id, id}), 1);
        EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM backtest_trades").value_or(-1), 0);
        transaction.rollback();
    }
    EXPECT_EQ(rows_of(id), 7);
}

TEST_F(ResultsDbRuns, LongIdListsAreDeletedInOneTransaction) {
    const std::string a = save_at("2024-03-01 10:00:00", "a");
    const std::string b = save_at("2024-03-02 10:00:00", "b");
    std::vector<std::string> ids(40000, "missing");
    ids.push_back(a);
    ids.push_back(b);
    ids.push_back(a);
    EXPECT_EQ(delete_backtest_runs(ids).deleted, 2);
    EXPECT_EQ(count("backtest_runs"), 0);
    EXPECT_EQ(count("backtest_trades"), 0);
}

TEST_F(ResultsDbRuns, FailedDeletionRollsBackAllFourTables) {
    const std::string id = save_at("2024-03-01 10:00:00", "a");
    {
        support::Database db = raw();
        db.exec("CREATE TRIGGER refuse BEFORE DELETE ON backtest_runs BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    EXPECT_THROW(delete_backtest_runs({id}), ResultsDatabaseError);
    EXPECT_EQ(rows_of(id), 7);
}

}  // namespace
}  // namespace orrery::backtest::testing
