// Saving a run, replacing earlier runs of the same identity, and the one-off clean-up of duplicates.
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orrery/backtest/database.h"
#include "orrery/backtest/database_internal.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/pyjson.h"

namespace orrery::backtest {
namespace {

using namespace results_db;

std::string new_run_id() { return QUuid::createUuid().toString(QUuid::Id128).toStdString(); }

std::string local_now_text() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

// What a run row stores apart from its names.
struct RunFigures {
    std::optional<std::string> data_start;
    std::optional<std::string> data_end;
    int64_t bars = 0;
    int64_t trades = 0;
    double initial_cash = 0.0;
    double total_pnl = 0.0;
    double return_rate = 0.0;
    double max_drawdown = 0.0;
    double win_rate = 0.0;
    double profit_loss_ratio = 0.0;
};

void refuse_nan(double value, std::string_view what) {
    if (std::isnan(value)) {
        throw ResultValueError(fmt::format("回测结果含无效数值（{}为 NaN），数据库无法保存，已放弃这次保存", what));
    }
}

RunFigures run_figures(const frame::BarFrame& df, const BacktestResult& result) {
    RunFigures figures;
    figures.bars = static_cast<int64_t>(df.rows());
    if (!df.empty()) {
        const std::vector<NaiveTime>& times = df.times();
        figures.data_start = stored_time_text(times.front());
        figures.data_end = stored_time_text(times.back());
    }
    figures.trades = static_cast<int64_t>(result.trades.size());
    figures.initial_cash = result.initial_cash;
    figures.total_pnl = result.total_pnl();
    figures.return_rate = result.return_rate();
    figures.max_drawdown = result.max_drawdown();
    figures.win_rate = result.win_rate();
    figures.profit_loss_ratio = result.profit_loss_ratio();
    refuse_nan(figures.initial_cash, "初始资金");
    refuse_nan(figures.total_pnl, "总盈亏");
    refuse_nan(figures.return_rate, "收益率");
    refuse_nan(figures.max_drawdown, "最大回撤");
    refuse_nan(figures.win_rate, "胜率");
    refuse_nan(figures.profit_loss_ratio, "盈亏比");
    return figures;
}

// The columns of the file hold no NaN: refuse what cannot be stored before anything is written.
void check_storable(const std::vector<Trade>& trades, const EquitySeries& points) {
    for (std::size_t i = 0; i < trades.size(); ++i) {
        refuse_nan(trades[i].entry_price, fmt::format("第 {} 笔交易的开仓价", i + 1));
    }
    if (points.index.size() != points.values.size()) {
        throw ResultValueError("资金曲线的时间与数值个数不符，已放弃这次保存");
    }
    for (std::size_t i = 0; i < points.values.size(); ++i) {
        refuse_nan(points.values[i], fmt::format("资金曲线第 {} 个点", i + 1));
    }
}

double number_or_zero(double value) { return std::isnan(value) ? 0.0 : value; }

std::string signal_time_text(const std::optional<NaiveTime>& time) {
    return time && !time->is_nat() ? time->to_string() : std::string();
}

void insert_trades(support::Database& db, const std::string& run_id, const std::vector<Trade>& trades) {
    support::Statement stmt(db,
                            "INSERT INTO backtest_trades (run_id, trade_no, entry_time, exit_time, direction, "
                            "entry_price, exit_price, pnl, bars, reason, entry_reason, signal_time, signal_price, "
                            "exit_signal_time, exit_signal_price) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    int64_t trade_no = 0;
    for (const Trade& trade : trades) {
        stmt.bind_all(run_id, ++trade_no, stored_time_text(trade.entry_time), stored_time_text(trade.exit_time),
                      trade.direction, trade.entry_price, number_or_zero(trade.exit_price), number_or_zero(trade.pnl),
                      trade.bars, trade.reason, trade.entry_reason, signal_time_text(trade.signal_time),
                      trade.signal_price, signal_time_text(trade.exit_signal_time), trade.exit_signal_price);
        stmt.run();
        stmt.reset();
    }
}

// Equity points go in as many rows per statement as fit, which spares SQLite most of its
// per-statement work on the hundreds of thousands of points of a full curve.
constexpr std::size_t kPointsPerStatement = 128;

std::string equity_insert_sql(std::size_t rows) {
    std::string sql = "INSERT INTO backtest_equity (run_id, bar_no, datetime, equity) VALUES ";
    for (std::size_t i = 0; i < rows; ++i) sql += i == 0 ? "(?, ?, ?, ?)" : ", (?, ?, ?, ?)";
    return sql;
}

void insert_equity(support::Database& db, const std::string& run_id, const EquitySeries& points) {
    const std::size_t n = points.values.size();
    std::size_t next = 0;
    const auto insert_with = [&](support::Statement& stmt, std::size_t rows) {
        int index = 0;
        for (std::size_t row = 0; row < rows; ++row, ++next) {
            stmt.bind(++index, run_id);
            stmt.bind(++index, static_cast<int64_t>(next + 1));
            stmt.bind(++index, stored_time_text(points.index[next]));
            stmt.bind(++index, points.values[next]);
        }
        stmt.run();
        stmt.reset();
    };
    if (n >= kPointsPerStatement) {
        support::Statement many(db, equity_insert_sql(kPointsPerStatement));
        while (n - next >= kPointsPerStatement) insert_with(many, kPointsPerStatement);
    }
    if (next < n) {
        support::Statement one(db, equity_insert_sql(1));
        while (next < n) insert_with(one, 1);
    }
}

std::vector<std::string> ids_of(support::Statement& stmt) {
    std::vector<std::string> ids;
    while (stmt.step()) ids.push_back(stmt.column_text(0));
    return ids;
}

}  // namespace

std::string save_backtest_result(const SaveRunRequest& request) {
    ensure_backtest_database();
    const BacktestResult& result = request.result;
    const std::string run_id = new_run_id();
    const std::string saved_at = local_now_text();
    const RunFigures figures = run_figures(request.df, result);
    const EquitySeries& points = request.equity_points ? *request.equity_points : result.equity;
    check_storable(result.trades, points);

    support::DumpOptions options;
    options.ensure_ascii = false;
    const std::string parameters_json = support::json_dumps(request.parameters, options);
    const std::string identity =
        run_identity_fingerprint(request.symbol, request.period, request.strategy_id, parameters_json,
                                 figures.data_start.value_or(""), figures.data_end.value_or(""));
    const ScoreRecord score = score_backtest_result(result);

    guarded([&] {
        support::Database db = open_connection(ForeignKeys::on);
        support::Transaction transaction(db, support::TransactionMode::Immediate);
        support::Statement same(db, "SELECT id FROM backtest_runs WHERE identity = ?");
        same.bind(1, identity);
        delete_runs_in_conn(db, ids_of(same));

        support::Statement run(db,
                               "INSERT INTO backtest_runs (id, saved_at, symbol, symbol_name, period, strategy_id, "
                               "strategy_name, parameters_json, data_start, data_end, bars, trades, initial_cash, "
                               "total_pnl, return_rate, max_drawdown, win_rate, profit_loss_ratio, identity) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        run.bind_all(run_id, saved_at, request.symbol, request.symbol_name, request.period, request.strategy_id,
                     request.strategy_name, parameters_json, figures.data_start, figures.data_end, figures.bars,
                     figures.trades, figures.initial_cash, figures.total_pnl, figures.return_rate,
                     figures.max_drawdown, figures.win_rate, figures.profit_loss_ratio, identity);
        run.run();

        insert_trades(db, run_id, result.trades);
        insert_equity(db, run_id, points);
        save_score(db, run_id, score);
        transaction.commit();
    });
    return run_id;
}

int64_t dedupe_backtest_runs() {
    ensure_backtest_database();
    const int64_t removed = guarded([] {
        support::Database db = open_connection(ForeignKeys::on);
        support::Transaction transaction(db, support::TransactionMode::Immediate);
        support::Statement groups(db,
                                  "SELECT identity FROM backtest_runs WHERE identity IS NOT NULL AND identity != '' "
                                  "GROUP BY identity HAVING COUNT(*) > 1");
        const std::vector<std::string> identities = ids_of(groups);
        int64_t count = 0;
        for (const std::string& identity : identities) {
            support::Statement runs(db,
                                    "SELECT id FROM backtest_runs WHERE identity = ? ORDER BY saved_at DESC, rowid DESC");
            runs.bind(1, identity);
            std::vector<std::string> ids = ids_of(runs);
            ids.erase(ids.begin());  // the newest run of the identity stays
            count += delete_runs_in_conn(db, ids);
        }
        transaction.commit();
        return count;
    });
    if (removed != 0) vacuum_backtest_db();
    return removed;
}

}  // namespace orrery::backtest
