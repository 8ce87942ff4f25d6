// Composite research score: golden values, the worked examples, and the back-fill of stored runs
// without a score, including runs that cannot be read.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backtest/database_testing.h"
#include "orrery/backtest/database.h"
#include "orrery/backtest/database_internal.h"
#include "orrery/support/pyjson.h"

namespace orrery::backtest::testing {
namespace {

using results_db::composite_score;
using results_db::ScoreInputs;

void expect_record(const ScoreRecord& got, const Json& expected) {
    EXPECT_EQ(got.score, expected.at("score").get<double>());
    EXPECT_DOUBLE_EQ(got.profit_drawdown, expected.at("profit_drawdown").get<double>());
    EXPECT_NEAR(got.ulcer_index, expected.at("ulcer_index").get<double>(),
                1e-12 * std::max(1.0, std::fabs(expected.at("ulcer_index").get<double>())));
    EXPECT_DOUBLE_EQ(got.positive_year_ratio, expected.at("positive_year_ratio").get<double>());
    EXPECT_EQ(got.longest_underwater_bars, expected.at("longest_underwater_bars").get<int64_t>());
}

std::vector<double> doubles(const Json& list) {
    std::vector<double> out;
    for (const Json& v : list) out.push_back(v.get<double>());
    return out;
}

TEST(ResearchScoreGolden, CompositeScoreMatchesPython) {
    const Json golden = read_golden("scores.json");
    for (const Json& c : golden.at("composite")) {
        SCOPED_TRACE(c.dump().substr(0, 200));
        const std::vector<double> curve = doubles(c.at("curve"));
        expect_record(composite_score({.equity = curve,
                                       .trades = c.at("trades").get<int64_t>(),
                                       .total_pnl = c.at("total_pnl").get<double>(),
                                       .initial_cash = c.at("initial_cash").get<double>(),
                                       .win_rate = c.at("win_rate").get<double>(),
                                       .profit_loss_ratio = c.at("profit_loss_ratio").get<double>()}),
                      c.at("expected"));
    }
}

TEST(ResearchScoreGolden, SavedRunScoreMatchesPython) {
    const Json golden = read_golden("scores.json");
    for (const Json& c : golden.at("saved")) {
        SCOPED_TRACE(c.dump().substr(0, 200));
        RunRow run = {{"total_pnl", c.at("total_pnl")}, {"strategy_name", "s"}, {"initial_cash", c.at("initial_cash")},
                      {"win_rate", c.at("win_rate")},   {"trades", c.at("trades")}};
        std::vector<results_db::SavedEquityRow> rows;
        int minute = 0;
        for (const Json& v : c.at("equity")) {
            rows.push_back({NaiveTime::from_fields(2024, 1, 2, 9, 0).add_minutes(minute++).to_string(), v});
        }
        expect_record(results_db::score_from_saved_rows(run, rows), c.at("expected"));
    }
}

TEST(ResearchScore, WorkedExamples) {
    const std::vector<double> rising = {1000, 1100, 1050, 1000, 1200};
    EXPECT_EQ(composite_score({.equity = rising, .trades = 8, .total_pnl = 200, .initial_cash = 1000,
                               .win_rate = 0.5, .profit_loss_ratio = 1.5}),
              (ScoreRecord{.score = 54.5778, .profit_drawdown = 2.0, .ulcer_index = 50.0, .positive_year_ratio = 0.6,
                           .longest_underwater_bars = 2}));

    const std::vector<double> losing = {1000, 900, 950};
    EXPECT_EQ(composite_score({.equity = losing, .trades = 40, .total_pnl = -50, .initial_cash = 1000,
                               .win_rate = 1.0, .profit_loss_ratio = 3.0})
                  .score,
              15.75);

    // Without points everything is zero, whatever the other figures.
    EXPECT_EQ(composite_score({.equity = {}, .trades = 50, .total_pnl = 900, .initial_cash = 1000, .win_rate = 1.0,
                               .profit_loss_ratio = 3.0}),
              ScoreRecord{});
}

TEST(ResearchScore, EdgesOfTheParts) {
    // Never below the peak: the drawdown floors at 1.0 and nothing is under water.
    const std::vector<double> climbing = {1000, 1000, 1010, 1020};
    const ScoreRecord up = composite_score({.equity = climbing, .trades = 1, .total_pnl = 20, .initial_cash = 1000});
    EXPECT_EQ(up.profit_drawdown, 20.0);
    EXPECT_EQ(up.ulcer_index, 0.0);
    EXPECT_EQ(up.longest_underwater_bars, 0);
    // A point exactly at the initial cash is not positive.
    EXPECT_EQ(up.positive_year_ratio, 0.5);

    // A curve that ends under water counts its last run up to the end.
    const std::vector<double> sinking = {1000, 1200, 1100, 1150, 1190};
    EXPECT_EQ(composite_score({.equity = sinking, .total_pnl = 190, .initial_cash = 1000}).longest_underwater_bars, 3);

    // Trade count, win rate and ratio are clipped, never extrapolated; without profit at most 19.25.
    const std::vector<double> flat = {1000};
    EXPECT_EQ(composite_score({.equity = flat, .trades = 500, .total_pnl = 0, .initial_cash = 1000, .win_rate = 7.0,
                               .profit_loss_ratio = 90.0})
                  .score,
              19.25);
    EXPECT_EQ(composite_score({.equity = flat, .trades = -5, .total_pnl = 0, .initial_cash = 1000, .win_rate = -1.0,
                               .profit_loss_ratio = -3.0})
                  .score,
              0.0);
}

TEST(ResearchScore, ScoresTheResultsCurveInTimeOrder) {
    BacktestResult result;
    result.initial_cash = 1000;
    result.trades = {closed_trade("2024-01-02 09:00:00", "2024-01-02 10:00:00", 200.0)};
    result.equity = series({{"2024-01-02 09:04:00", 1200},
                            {"2024-01-02 09:00:00", 1000},
                            {"2024-01-02 09:02:00", 1050},
                            {"2024-01-02 09:01:00", 1100},
                            {"2024-01-02 09:03:00", 1000}});
    const ScoreRecord record = score_backtest_result(result);
    EXPECT_EQ(record.ulcer_index, 50.0);
    EXPECT_EQ(record.longest_underwater_bars, 2);
    EXPECT_EQ(record.profit_drawdown, 2.0);
}

TEST(ResearchScore, SavedRunWithoutPointsUsesItsStartAndEnd) {
    const RunRow profit = {{"total_pnl", 300.0}, {"strategy_name", "s"}, {"initial_cash", 1000.0},
                           {"win_rate", 0.6},     {"trades", 12}};
    EXPECT_EQ(results_db::score_from_saved_rows(profit, {}).score, 60.8974);
    const RunRow nothing = {{"total_pnl", 0.0}, {"strategy_name", "s"}, {"initial_cash", 1000.0},
                            {"win_rate", 0.6},   {"trades", 100}};
    EXPECT_EQ(results_db::score_from_saved_rows(nothing, {}).score, 11.8);
}

// ---- back-fill ---------------------------------------------------------------------------------------

class ResultsDbBackfill : public ResultsDbTest {
protected:
    // A run row written as an older program did, without a score.
    void insert_run(const std::string& id, const std::string& total_pnl_sql, const std::string& saved_at) {
        support::Database db = raw();
        db.exec("INSERT INTO backtest_runs (id, saved_at, symbol, symbol_name, period, strategy_id, strategy_name, "
                "parameters_json, data_start, data_end, bars, trades, initial_cash, total_pnl, return_rate, "
                "max_drawdown, win_rate, profit_loss_ratio, identity) VALUES ('" +
                id + "', '" + saved_at + "', 'RB9999', '螺纹钢', '15', 's', 'S', '{}', NULL, NULL, 0, 12, 1000.0, " +
                total_pnl_sql + ", 0.3, 0.0, 0.6, 0.0, '" + id + "')");
    }
};

TEST_F(ResultsDbBackfill, ListingScoresStoredRunsOnceMarkedAsBackfilled) {
    ensure_backtest_database();
    insert_run("old", "300.0", "2024-01-01 00:00:00");
    const std::vector<RunRow> runs = list_backtest_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["research_score"], 60.8974);
    EXPECT_EQ(runs[0]["research_batch_id"], "auto_composite");
    support::Database db = raw();
    EXPECT_EQ(db.query_text("SELECT config_json FROM backtest_research_scores").value_or(""),
              R"({"version": "stable_profit_v1", "backfilled": true})");

    // A second listing finds nothing to do: the row is not written again.
    db.exec("UPDATE backtest_research_scores SET score = 1.5");
    EXPECT_EQ(list_backtest_runs()[0]["research_score"], 1.5);
}

TEST_F(ResultsDbBackfill, UnreadableRunIsSkippedAndTheOthersAreListed) {
    ensure_backtest_database();
    insert_run("good", "300.0", "2024-01-03 00:00:00");
    insert_run("bad-number", "'lots'", "2024-01-02 00:00:00");
    insert_run("bad-time", "100.0", "2024-01-01 00:00:00");
    {
        support::Database db = raw();
        db.exec("INSERT INTO backtest_equity (run_id, bar_no, datetime, equity) VALUES "
                "('bad-time', 1, 'sometime', 1000.0)");
    }
    const std::vector<RunRow> runs = list_backtest_runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0]["id"], "good");
    EXPECT_EQ(runs[0]["research_score"], 60.8974);
    EXPECT_EQ(runs[1]["id"], "bad-number");
    EXPECT_TRUE(runs[1]["research_score"].is_null());
    EXPECT_TRUE(runs[1]["research_batch_id"].is_null());
    EXPECT_EQ(runs[1]["total_pnl"], "lots");  // values as stored
    EXPECT_EQ(runs[2]["id"], "bad-time");
    EXPECT_TRUE(runs[2]["research_score"].is_null());
    EXPECT_EQ(count("backtest_research_scores"), 1);
}

TEST_F(ResultsDbBackfill, SaveWritesTheScoreOfTheFullResultAtOnce) {
    const BacktestResult result = small_result();
    const std::string id = save(result);
    support::Database db = raw();
    support::Statement stmt(db,
                            "SELECT batch_id, score, profit_drawdown, ulcer_index, positive_year_ratio, "
                            "longest_underwater_bars, config_json FROM backtest_research_scores WHERE run_id = ?");
    stmt.bind(1, id);
    ASSERT_TRUE(stmt.step());
    const ScoreRecord expected = score_backtest_result(result);
    EXPECT_EQ(stmt.column_text(0), "auto_composite");
    EXPECT_EQ(stmt.column_double(1), expected.score);
    EXPECT_EQ(stmt.column_double(2), expected.profit_drawdown);
    EXPECT_EQ(stmt.column_double(3), expected.ulcer_index);
    EXPECT_EQ(stmt.column_double(4), expected.positive_year_ratio);
    EXPECT_EQ(stmt.column_int64(5), expected.longest_underwater_bars);
    EXPECT_EQ(stmt.column_text(6), R"({"version": "stable_profit_v1"})");
}

TEST_F(ResultsDbBackfill, SaveScoreWritesAGivenConfigurationAndReplacesTheRow) {
    ensure_backtest_database();
    insert_run("r", "1.0", "2024-01-01 00:00:00");
    support::Database db = raw();
    const Json config = {{"version", "custom"}, {"说明", "手工"}};
    results_db::save_score(db, "r", ScoreRecord{.score = 1.0}, &config);
    results_db::save_score(db, "r", ScoreRecord{.score = 2.0}, &config);
    EXPECT_EQ(db.query_text("SELECT config_json FROM backtest_research_scores").value_or(""),
              R"({"version": "custom", "说明": "手工"})");
    EXPECT_EQ(count("backtest_research_scores WHERE score = 2.0"), 1);
    const Json empty = Json::object();
    results_db::save_score(db, "r", ScoreRecord{.score = 3.0}, &empty);
    EXPECT_EQ(db.query_text("SELECT config_json FROM backtest_research_scores").value_or(""),
              R"({"version": "stable_profit_v1"})");
}

}  // namespace
}  // namespace orrery::backtest::testing
