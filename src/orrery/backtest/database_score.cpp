// Composite research score of a run: computed at saving, and back-filled for stored runs without one.
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orrery/backtest/database.h"
#include "orrery/backtest/database_internal.h"
#include "orrery/support/log.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"

namespace orrery::backtest {
namespace results_db {
namespace {

double clip01(double value) { return std::max(0.0, std::min(1.0, value)); }

// The curve's values in time order (stable, not-a-time last), as a sorted time index orders them.
std::vector<double> values_in_time_order(const EquitySeries& equity) {
    const auto before = [](NaiveTime a, NaiveTime b) { return !a.is_nat() && (b.is_nat() || a.nanos() < b.nanos()); };
    if (equity.index.size() != equity.values.size() ||
        std::is_sorted(equity.index.begin(), equity.index.end(), before)) {
        return equity.values;
    }
    std::vector<std::size_t> order(equity.values.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return before(equity.index[a], equity.index[b]); });
    std::vector<double> values;
    values.reserve(order.size());
    for (const std::size_t i : order) values.push_back(equity.values[i]);
    return values;
}

// The back-fill's configuration: the save-time one plus the mark of a back-filled row.
Json backfill_config() {
    Json config = Json::object();
    config["version"] = kScoreVersion;
    config["backfilled"] = true;
    return config;
}

}  // namespace

ScoreRecord composite_score(const ScoreInputs& inputs) {
    const std::span<const double> curve = inputs.equity;
    const double total_pnl = inputs.total_pnl;
    const double initial_cash = std::max(inputs.initial_cash, 1.0);
    const std::size_t n = curve.size();
    if (n == 0) return ScoreRecord{};

    double peak = -INFINITY;
    double largest = 0.0;
    double squares = 0.0;
    std::size_t positive = 0;
    int64_t underwater = 0;
    int64_t longest = 0;
    for (const double value : curve) {
        peak = std::max(peak, value);
        const double drawdown = std::max(peak - value, 0.0);
        largest = std::max(largest, drawdown);
        squares += drawdown * drawdown;
        if (value - initial_cash > 0.0) ++positive;
        underwater = drawdown > 0.0 ? underwater + 1 : 0;
        longest = std::max(longest, underwater);
    }
    const double count = static_cast<double>(n);
    const double max_drawdown = std::max(largest, 1.0);
    const double drawdown_rate = max_drawdown / initial_cash;
    const double positive_ratio = static_cast<double>(positive) / count;
    const double ulcer_index = std::sqrt(squares / count);
    const double ulcer_rate = ulcer_index / initial_cash;
    const double profit_drawdown = total_pnl / max_drawdown;
    const double profit_gate = total_pnl > 0.0 ? 1.0 : 0.0;

    const double drawdown_score = clip01(1.0 - drawdown_rate / 0.3);
    const double smooth_score = clip01(1.0 - ulcer_rate / 0.18);
    const double recovery_score = clip01(1.0 - static_cast<double>(longest) / std::max(count, 1.0));
    const double stability = profit_gate * (0.35 * drawdown_score + 0.25 * smooth_score +
                                            0.25 * clip01(positive_ratio) + 0.15 * recovery_score);

    const double return_score = clip01(total_pnl / (0.6 * initial_cash));
    const double trade_score = clip01(static_cast<double>(inputs.trades) / 80.0);
    const double win_score = clip01(inputs.win_rate);
    const double ratio_score = clip01(inputs.profit_loss_ratio / 3.0);
    const double auxiliary = 0.45 * return_score + 0.2 * trade_score + 0.2 * win_score + 0.15 * ratio_score;

    return ScoreRecord{
        .score = support::py_round(65.0 * stability + 35.0 * auxiliary, 4),
        .profit_drawdown = profit_drawdown,
        .ulcer_index = ulcer_index,
        .positive_year_ratio = positive_ratio,
        .longest_underwater_bars = longest,
    };
}

ScoreRecord score_from_saved_rows(const RunRow& run, const std::vector<SavedEquityRow>& equity_rows) {
    const double total_pnl = required_double(run, "total_pnl");
    const double initial_cash = required_double(run, "initial_cash");

    // The saved total stands for the trades: one trade without times, so neither a closed trade nor
    // half of a winner/loser pair.
    Trade summary;
    summary.pnl = total_pnl;
    summary.reason = "saved_total";

    BacktestResult rebuilt;
    const auto strategy_name = run.find("strategy_name");
    rebuilt.strategy_name = strategy_name == run.end() ? std::string() : text_of(*strategy_name);
    if (total_pnl != 0.0) rebuilt.trades.push_back(summary);
    rebuilt.initial_cash = initial_cash;
    rebuilt.equity.index.reserve(equity_rows.size());
    rebuilt.equity.values.reserve(equity_rows.size());
    for (const SavedEquityRow& row : equity_rows) {
        rebuilt.equity.index.push_back(parse_stored_time(row.datetime));
        const auto value = opt_float(row.equity);
        if (!value) throw ResultValueError(fmt::format("回测结果中的权益数值无法读取：{}", text_of(row.equity)));
        rebuilt.equity.values.push_back(*value);
    }
    if (equity_rows.empty() && total_pnl != 0.0) {
        // Without stored points the curve is the start and the end of the run, in that order.
        rebuilt.equity.index = {NaiveTime::from_nanos(0), NaiveTime::from_nanos(1)};
        rebuilt.equity.values = {initial_cash, initial_cash + total_pnl};
    }
    ScoreRecord record = score_backtest_result(rebuilt);

    const double win_score = clip01(required_double(run, "win_rate"));
    const double trade_score = clip01(static_cast<double>(required_int(run, "trades")) / 80.0);
    record.score = support::py_round(0.85 * record.score + (8.0 * win_score + 7.0 * trade_score), 4);
    return record;
}

void save_score(support::Database& db, std::string_view run_id, const ScoreRecord& metrics, const Json* config) {
    for (const double value : {metrics.score, metrics.profit_drawdown, metrics.ulcer_index, metrics.positive_year_ratio}) {
        if (std::isnan(value)) throw ResultValueError("研究评分不是有效数值（NaN），无法写入回测结果数据库");
    }
    Json written = Json::object();
    if (config != nullptr && !config->empty()) {
        written = *config;
    } else {
        written["version"] = kScoreVersion;
    }
    support::DumpOptions options;
    options.ensure_ascii = false;
    support::Statement stmt(db,
                            "INSERT OR REPLACE INTO backtest_research_scores (run_id, batch_id, score, "
                            "profit_drawdown, ulcer_index, positive_year_ratio, longest_underwater_bars, "
                            "config_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    stmt.bind_all(run_id, kScoreBatchId, metrics.score, metrics.profit_drawdown, metrics.ulcer_index,
                  metrics.positive_year_ratio, metrics.longest_underwater_bars, support::json_dumps(written, options));
    stmt.run();
}

}  // namespace results_db

ScoreRecord score_backtest_result(const BacktestResult& result) {
    const std::vector<double> curve = results_db::values_in_time_order(result.equity);
    return results_db::composite_score({
        .equity = curve,
        .trades = static_cast<int64_t>(result.trades.size()),
        .total_pnl = result.total_pnl(),
        .initial_cash = result.initial_cash,
        .win_rate = result.win_rate(),
        .profit_loss_ratio = result.profit_loss_ratio(),
    });
}

void ensure_missing_scores() {
    using namespace results_db;
    ensure_backtest_database();
    guarded([] {
        support::Database db = open_connection();
        support::Statement missing(db,
                                   "SELECT r.* FROM backtest_runs r LEFT JOIN backtest_research_scores s "
                                   "ON s.run_id = r.id WHERE s.run_id IS NULL");
        const std::vector<RunRow> runs = read_rows(missing);
        missing = support::Statement();
        if (runs.empty()) return;

        const Json config = backfill_config();
        support::Transaction transaction(db, support::TransactionMode::Immediate);
        support::Statement points(db, "SELECT datetime, equity FROM backtest_equity WHERE run_id = ? ORDER BY bar_no");
        for (const RunRow& run : runs) {
            const std::string id = text_of(run["id"]);
            points.reset();
            points.bind(1, id);
            std::vector<SavedEquityRow> rows;
            while (points.step()) rows.push_back({points.column_text(0), read_row(points)["equity"]});
            // A run whose stored values cannot be read or scored keeps no score and stays listed;
            // the database's own failures end the pass.
            ScoreRecord record;
            try {
                record = score_from_saved_rows(run, rows);
                save_score(db, id, record, &config);
            } catch (const support::SqliteError&) {
                throw;
            } catch (const std::exception& error) {
                qCWarning(support::lcBacktest, "回测结果 %s 无法补算研究评分，已跳过：%s", id.c_str(), error.what());
            }
        }
        points = support::Statement();
        transaction.commit();
    });
}

}  // namespace orrery::backtest
