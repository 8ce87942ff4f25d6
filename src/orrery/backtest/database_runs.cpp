// Listing the saved runs with their scores, deleting runs, compacting the file.
#include <QtGlobal>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "orrery/backtest/database.h"
#include "orrery/backtest/database_internal.h"
#include "orrery/support/log.h"
#include "orrery/support/paths.h"

namespace orrery::backtest {
namespace results_db {
namespace {

// The four tables a deletion empties, in this order, with the column that names the run.
struct RunTable {
    std::string_view table;
    std::string_view run_column;
};
constexpr std::array<RunTable, 4> kDeletionOrder = {{
    {"backtest_research_scores", "run_id"},
    {"backtest_equity", "run_id"},
    {"backtest_trades", "run_id"},
    {"backtest_runs", "id"},
}};

}  // namespace

int64_t delete_runs_in_conn(support::Database& db, const std::vector<std::string>& ids) {
    if (ids.empty()) return 0;
    // Lists beyond SQLite's limit on bound parameters go in slices; each slice empties the four
    // tables in order, all inside the caller's transaction.
    const std::size_t slice = ids_per_statement(db, 0);
    int64_t deleted = 0;
    for (std::size_t begin = 0; begin < ids.size(); begin += slice) {
        const std::size_t end = std::min(ids.size(), begin + slice);
        const std::string marks = placeholders(end - begin);
        for (const RunTable& target : kDeletionOrder) {
            support::Statement stmt(db, fmt::format("DELETE FROM {} WHERE {} IN ({})", target.table,
                                                    target.run_column, marks));
            for (std::size_t i = begin; i < end; ++i) stmt.bind(static_cast<int>(i - begin + 1), ids[i]);
            stmt.run();
            if (target.table == "backtest_runs") deleted += db.changes();
        }
    }
    return deleted;
}

bool vacuum_backtest_db() {
    try {
        support::Database db = support::Database::open(support::paths().BACKTEST_DB_PATH, kBusyTimeoutMs);
        db.exec("VACUUM");
        return true;
    } catch (const std::exception& error) {
        qCWarning(support::lcBacktest, "回测结果数据库压缩未完成：%s", error.what());
        return false;
    }
}

}  // namespace results_db

std::vector<RunRow> list_backtest_runs() {
    using namespace results_db;
    ensure_missing_scores();
    return guarded([] {
        support::Database db = open_connection();
        support::Statement stmt(
            db,
            "SELECT r.id AS id, r.saved_at AS saved_at, r.symbol AS symbol, r.symbol_name AS symbol_name, "
            "r.period AS period, r.strategy_id AS strategy_id, r.strategy_name AS strategy_name, "
            "r.data_start AS data_start, r.data_end AS data_end, r.bars AS bars, r.trades AS trades, "
            "r.initial_cash AS initial_cash, r.total_pnl AS total_pnl, r.return_rate AS return_rate, "
            "r.max_drawdown AS max_drawdown, r.win_rate AS win_rate, r.profit_loss_ratio AS profit_loss_ratio, "
            "s.batch_id AS research_batch_id, s.score AS research_score "
            "FROM backtest_runs r LEFT JOIN backtest_research_scores s ON s.run_id = r.id "
            "ORDER BY r.saved_at DESC");
        return read_rows(stmt);
    });
}

DeletionOutcome delete_backtest_runs(const std::vector<std::string>& run_ids) {
    using namespace results_db;
    ensure_backtest_database();
    const std::vector<std::string> ids = clean_ids(run_ids);
    if (ids.empty()) return {};
    DeletionOutcome outcome;
    outcome.deleted = guarded([&] {
        support::Database db = open_connection(ForeignKeys::on);
        support::Transaction transaction(db, support::TransactionMode::Immediate);
        const int64_t deleted = delete_runs_in_conn(db, ids);
        transaction.commit();
        return deleted;
    });
    outcome.compacted = vacuum_backtest_db();
    return outcome;
}

std::string deletion_report_text(const DeletionOutcome& outcome, bool whole_database) {
    const std::string count = whole_database ? fmt::format("已删除全部 {} 条回测结果", outcome.deleted)
                                             : fmt::format("已删除 {} 条回测结果", outcome.deleted);
    if (outcome.compacted) return count + "，磁盘空间已回收。";
    return count + "。数据库文件这次未能压缩（可能正被其他程序使用），空出的磁盘空间尚未回收。";
}

}  // namespace orrery::backtest
