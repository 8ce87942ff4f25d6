// Saving runs and loading them back: every stored field, replacement by identity, thinned points,
// what cannot be stored, failures that must leave the file as it was, and the duplicate clean-up.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "backtest/backtest_testing.h"
#include "backtest/database_testing.h"
#include "orrery/backtest/database.h"
#include "orrery/backtest/database_internal.h"

namespace orrery::backtest::testing {
namespace {

class ResultsDbSave : public ResultsDbTest {
protected:
    // A result with every field of a trade in use: signals, entry reasons, an open position at the
    // end whose exit time is missing and whose exit price and pnl are NaN.
    static BacktestResult full_result() {
        BacktestResult result;
        result.strategy_name = "双均线";
        result.initial_cash = 200000.0;
        result.滑点跳数 = 2;
        result.手续费合计 = 123.5;
        Trade first = closed_trade("2024-01-02 09:00:00", "2024-01-02 09:15:00", 450.5);
        first.entry_reason = "金叉";
        first.signal_time = at("2024-01-02 08:59:00");
        first.signal_price = 3499.0;
        first.exit_signal_time = at("2024-01-02 09:14:00");
        first.exit_signal_price = 3544.5;
        Trade second = closed_trade("2024-01-02 09:15:00", "2024-01-02 09:30:00", -80.0, "空");
        second.bars = 7;
        Trade open = open_trade("2024-01-02 09:30:00", "多", 3600.0);
        open.pnl = kNaN;
        result.trades = {first, second, open};
        result.equity = series({{"2024-01-02 09:00:00", 200000.0},
                                {"2024-01-02 09:15:00", 200450.5},
                                {"2024-01-02 09:30:00", 200370.5}});
        return result;
    }
};

TEST_F(ResultsDbSave, RoundTripKeepsEveryField) {
    BacktestResult result = full_result();
    result.trades[2].pnl = 0.0;  // a total that is a number
    SaveArgs args;
    args.parameters = Json{{"window", 20}, {"备注", "第一次"}, {"ratio", 1.5}};
    const std::string id = save(result, args);
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);

    const LoadedRun loaded = load_backtest_result(id);
    const RunRow& run = loaded.run;
    std::vector<std::string> keys;
    for (const auto& [key, value] : run.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "saved_at", "symbol", "symbol_name", "period", "strategy_id",
                                              "strategy_name", "data_start", "data_end", "bars", "trades",
                                              "initial_cash", "total_pnl", "return_rate", "max_drawdown", "win_rate",
                                              "profit_loss_ratio"}));
    EXPECT_EQ(run["id"], id);
    EXPECT_EQ(run["saved_at"].get<std::string>().size(), 19u);
    EXPECT_EQ(run["symbol"], "RB9999");
    EXPECT_EQ(run["strategy_name"], "海龟突破");
    EXPECT_EQ(run["data_start"], "2024-01-02 09:00:00");
    EXPECT_EQ(run["data_end"], "2024-01-02 09:30:00");
    EXPECT_EQ(run["bars"], 3);
    EXPECT_EQ(run["trades"], 3);
    EXPECT_EQ(run["initial_cash"], 200000.0);
    EXPECT_EQ(run["total_pnl"], result.total_pnl());
    EXPECT_EQ(run["return_rate"], result.return_rate());
    EXPECT_EQ(run["max_drawdown"], result.max_drawdown());
    EXPECT_EQ(run["win_rate"], result.win_rate());
    EXPECT_EQ(run["profit_loss_ratio"], result.profit_loss_ratio());

    // The stored parameter text keeps the map's own order, non-ASCII as itself.
    support::Database db = raw();
    EXPECT_EQ(db.query_text("SELECT parameters_json FROM backtest_runs").value_or(""),
              R"({"window": 20, "备注": "第一次", "ratio": 1.5})");
    EXPECT_EQ(db.query_text("SELECT exit_time FROM backtest_trades WHERE trade_no = 3").value_or(""), "NaT");

    // Trades come back whole; the open position's missing exit price is stored as 0.0. Costs are not
    // part of a stored run.
    BacktestResult expected = result;
    expected.trades[2].exit_price = 0.0;
    expected.滑点跳数 = 0;
    expected.手续费合计 = 0.0;
    EXPECT_TRUE(same_trades(loaded.result.trades, expected.trades));
    EXPECT_EQ(loaded.result.equity, expected.equity);
    EXPECT_EQ(loaded.result.strategy_name, "海龟突破");  // the run's own column
    EXPECT_EQ(loaded.result.initial_cash, 200000.0);
    EXPECT_EQ(loaded.result.滑点跳数, 0);
    EXPECT_EQ(loaded.result.手续费合计, 0.0);

    const RunEquity equity = load_backtest_equity(id);
    EXPECT_EQ(equity.equity, expected.equity);
    EXPECT_EQ(equity.header.size(), 12u);
    EXPECT_EQ(equity.header["strategy_id"], "turtle_breakout");
    EXPECT_EQ(equity.header["max_drawdown"], result.max_drawdown());
    EXPECT_FALSE(equity.header.contains("bars"));
    EXPECT_EQ(load_backtest_max_entry_price(id), 3600.0);
}

TEST_F(ResultsDbSave, MissingExitPriceAndPnlAreStoredAsZero) {
    BacktestResult result = full_result();
    result.equity = {};
    result.trades.resize(3);
    result.trades[1].exit_price = kNaN;
    result.trades[1].pnl = 0.0;
    result.trades[2].pnl = 0.0;
    const std::string id = save(result);
    EXPECT_EQ(count("backtest_trades WHERE exit_price = 0.0"), 2);
    EXPECT_EQ(count("backtest_trades WHERE signal_time = '' AND signal_price IS NULL"), 2);
    EXPECT_EQ(load_backtest_result(id).result.trades[1].exit_price, 0.0);
}

TEST_F(ResultsDbSave, NanFiguresAreRefusedBeforeAnythingIsWritten) {
    const std::string kept = save(small_result());
    struct Case {
        const char* what;
        void (*spoil)(BacktestResult&);
    };
    const Case cases[] = {
        {"总盈亏", [](BacktestResult& r) { r.trades[0].pnl = kNaN; }},
        {"初始资金", [](BacktestResult& r) { r.initial_cash = kNaN; }},
        {"资金曲线第 2 个点", [](BacktestResult& r) { r.equity.values[1] = kNaN; }},
        {"第 1 笔交易的开仓价", [](BacktestResult& r) { r.trades[0].entry_price = kNaN; }},
    };
    for (const Case& c : cases) {
        BacktestResult result = small_result();
        c.spoil(result);
        try {
            save(result);  // same identity as the kept run: it would be replaced
            ADD_FAILURE() << c.what;
        } catch (const ResultValueError& error) {
            EXPECT_NE(std::string(error.what()).find(c.what), std::string::npos) << error.what();
        }
    }
    EXPECT_EQ(count("backtest_runs"), 1);
    EXPECT_EQ(load_backtest_result(kept).result.trades.size(), 2u);
}

TEST_F(ResultsDbSave, EmptyResultAndEmptyFrameAreSaved) {
    BacktestResult empty;
    SaveArgs args;
    args.bars = {};
    const std::string id = save(empty, args);
    const LoadedRun loaded = load_backtest_result(id);
    EXPECT_TRUE(loaded.run["data_start"].is_null());
    EXPECT_TRUE(loaded.run["data_end"].is_null());
    EXPECT_EQ(loaded.run["bars"], 0);
    EXPECT_EQ(loaded.run["trades"], 0);
    EXPECT_TRUE(loaded.result.trades.empty());
    EXPECT_TRUE(loaded.result.equity.empty());
    EXPECT_EQ(loaded.result.initial_cash, 500000.0);
    EXPECT_EQ(load_backtest_max_entry_price(id), 0.0);
    EXPECT_EQ(list_backtest_runs()[0]["research_score"], 0.0);

    // Every empty-frame save of the same settings shares one identity.
    const std::string again = save(empty, args);
    EXPECT_EQ(count("backtest_runs"), 1);
    EXPECT_NE(again, id);
}

TEST_F(ResultsDbSave, SameIdentityReplacesOtherWidthsStay) {
    SaveArgs three_years;
    three_years.bars = {"2023-01-03 09:00:00", "2026-01-02 15:00:00"};
    const std::string first = save(small_result(), three_years);

    SaveArgs shifted = three_years;
    shifted.bars = {"2023-01-10 09:00:00", "2026-01-09 15:00:00"};
    shifted.parameters = Json{{"atr", 2.5}, {"window", 20}, {"备注", "换了说明"}};
    shifted.symbol = "rb9999 ";
    const std::string second = save(small_result(), shifted);
    EXPECT_NE(second, first);
    EXPECT_EQ(count("backtest_runs"), 1);
    EXPECT_THROW(load_backtest_result(first), UnknownRunError);
    EXPECT_EQ(count("backtest_trades WHERE run_id = '" + first + "'"), 0);

    SaveArgs one_year = three_years;
    one_year.bars = {"2025-01-02 09:00:00", "2026-01-02 15:00:00"};
    save(small_result(), one_year);
    EXPECT_EQ(count("backtest_runs"), 2);
}

TEST_F(ResultsDbSave, ThinnedPointsChangeOnlyTheStoredPoints) {
    BacktestResult result = small_result();
    for (int i = 0; i < 50; ++i) {
        result.equity.index.push_back(at("2024-01-02 10:00:00").add_minutes(i));
        result.equity.values.push_back(100200.0 - 10.0 * (i % 7));
    }
    SaveArgs thinned;
    thinned.equity_points = series({{"2024-01-02 09:30:00", 3.0}, {"2024-01-02 09:00:00", 1.0}, {"2024-01-02 09:15:00", 2.0}});
    const std::string thin = save(result, thinned);
    const LoadedRun thin_run = load_backtest_result(thin);
    EXPECT_EQ(thin_run.result.equity, *thinned.equity_points);  // in the given order, bar_no 1..3
    EXPECT_EQ(count("backtest_equity WHERE run_id = '" + thin + "' AND bar_no IN (1, 2, 3)"), 3);

    SaveArgs full;
    full.strategy_id = "other";  // its own identity, so both stay
    const std::string whole = save(result, full);
    const std::vector<RunRow> runs = list_backtest_runs();
    ASSERT_EQ(runs.size(), 2u);
    RunRow a = runs[0], b = runs[1];
    for (const char* key : {"id", "saved_at", "strategy_id"}) {
        a.erase(key);
        b.erase(key);
    }
    EXPECT_EQ(a, b);  // figures and score come from the full result either way
    EXPECT_EQ(load_backtest_result(whole).result.equity, result.equity);

    SaveArgs none;
    none.strategy_id = "third";
    none.equity_points = EquitySeries{};
    const std::string pointless = save(result, none);
    EXPECT_EQ(count("backtest_equity WHERE run_id = '" + pointless + "'"), 0);
}

TEST_F(ResultsDbSave, FailureInTheScoreStepKeepsTheEarlierRun) {
    const std::string kept = save(small_result());
    {
        support::Database db = raw();
        db.exec("CREATE TRIGGER refuse BEFORE INSERT ON backtest_research_scores "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    EXPECT_THROW(save(small_result()), ResultsDatabaseError);
    EXPECT_EQ(count("backtest_runs"), 1);
    EXPECT_EQ(count("backtest_trades"), 2);
    EXPECT_EQ(count("backtest_equity"), 3);
    EXPECT_EQ(count("backtest_research_scores"), 1);
    EXPECT_EQ(load_backtest_result(kept).run["id"], kept);
}

TEST_F(ResultsDbSave, ScoreThatIsNotANumberRollsTheSaveBack) {
    const std::string kept = save(small_result());
    BacktestResult result = small_result();
    result.equity.values[2] = INFINITY;  // storable, but its drawdown is not a number
    EXPECT_THROW(save(result), ResultValueError);
    EXPECT_EQ(count("backtest_runs"), 1);
    EXPECT_EQ(load_backtest_result(kept).result.trades.size(), 2u);
}

// ---- loading -----------------------------------------------------------------------------------------

class ResultsDbLoad : public ResultsDbTest {
protected:
    void insert_trade(const std::string& values) {
        support::Database db = raw();
        db.exec("INSERT INTO backtest_trades (run_id, trade_no, entry_time, exit_time, direction, entry_price, "
                "exit_price, pnl, bars, reason, entry_reason, signal_time, signal_price, exit_signal_time, "
                "exit_signal_price) VALUES (" + values + ")");
    }
};

TEST_F(ResultsDbLoad, UnknownRunFailsWithItsId) {
    expect_error<UnknownRunError>([] { load_backtest_result("abc"); }, "回测结果不存在: abc");
    expect_error<UnknownRunError>([] { load_backtest_equity("abc"); }, "回测结果不存在: abc");
    EXPECT_EQ(load_backtest_max_entry_price("abc"), 0.0);
}

TEST_F(ResultsDbLoad, StoredCellsAreReadLeniently) {
    BacktestResult result;
    const std::string id = save(result);
    insert_trade("'" + id + "', 2, '2024-01-02', '', '空', 10, 9, 1, 2.9, 'r', '', '   ', '1.5', "
                 "' 2024-01-02 09:00:00 ', 'abc'");
    insert_trade("'" + id + "', 1, '2024-01-01 09:00:00', 'NaT', 'long', '12.5', 0, 0, 3, 'r', '', 0, NULL, "
                 "'someday', 7");
    {
        support::Database db = raw();
        db.exec("INSERT INTO backtest_equity (run_id, bar_no, datetime, equity) VALUES "
                "('" + id + "', 2, '2024-01-01 10:00:00', 5), ('" + id + "', 1, '2024-01-01 10:00:00', '4.5')");
    }
    const LoadedRun loaded = load_backtest_result(id);
    ASSERT_EQ(loaded.result.trades.size(), 2u);
    const Trade& first = loaded.result.trades[0];  // trade_no order
    EXPECT_EQ(first.entry_time, at("2024-01-01 09:00:00"));
    EXPECT_TRUE(first.exit_time.is_nat());
    EXPECT_EQ(first.direction, "long");
    EXPECT_EQ(first.entry_price, 12.5);
    EXPECT_FALSE(first.signal_time.has_value());  // a stored zero
    EXPECT_FALSE(first.signal_price.has_value());
    EXPECT_FALSE(first.exit_signal_time.has_value());  // not a time: no signal
    EXPECT_EQ(first.exit_signal_price, 7.0);
    const Trade& second = loaded.result.trades[1];
    EXPECT_EQ(second.entry_time, at("2024-01-02 00:00:00"));  // a date alone is its midnight
    EXPECT_TRUE(second.exit_time.is_nat());
    EXPECT_EQ(second.bars, 2);  // cut toward zero
    EXPECT_EQ(second.entry_reason, "");
    EXPECT_FALSE(second.signal_time.has_value());  // blanks only
    EXPECT_EQ(second.signal_price, 1.5);
    EXPECT_EQ(second.exit_signal_time, at("2024-01-02 09:00:00"));  // trimmed
    EXPECT_FALSE(second.exit_signal_price.has_value());
    // Points in bar_no order, the same time twice kept twice.
    EXPECT_EQ(loaded.result.equity.values, (std::vector<double>{4.5, 5.0}));
    EXPECT_EQ(loaded.result.equity.index[0], loaded.result.equity.index[1]);
    EXPECT_EQ(load_backtest_max_entry_price(id), 12.5);
}

TEST_F(ResultsDbLoad, UnreadableTimeOrNumberFailsTheLoadClearly) {
    const std::string id = save(BacktestResult{});
    insert_trade("'" + id + "', 1, 'yesterday', '', '多', 1, 1, 0, 1, 'r', '', '', NULL, '', NULL");
    EXPECT_THROW(load_backtest_result(id), TimeTextError);
    {
        support::Database db = raw();
        db.exec("UPDATE backtest_trades SET entry_time = '2024-01-01 09:00:00', pnl = 'much'");
    }
    try {
        load_backtest_result(id);
        FAIL();
    } catch (const ResultValueError& error) {
        EXPECT_NE(std::string(error.what()).find("pnl"), std::string::npos) << error.what();
    }
}

// ---- de-duplication ----------------------------------------------------------------------------------

TEST_F(ResultsDbSave, DedupeKeepsTheNewestRunOfEachIdentity) {
    ensure_backtest_database();
    EXPECT_EQ(dedupe_backtest_runs(), 0);
    const std::string a = save(small_result());
    SaveArgs other;
    other.strategy_id = "other";
    const std::string lone = save(small_result(), other);
    {
        // Copies of run a stored before replacement existed: one older, one in the same second.
        support::Database db = raw();
        db.exec("INSERT INTO backtest_runs SELECT 'older', '2000-01-01 00:00:00', symbol, symbol_name, period, "
                "strategy_id, strategy_name, parameters_json, data_start, data_end, bars, trades, initial_cash, "
                "total_pnl, return_rate, max_drawdown, win_rate, profit_loss_ratio, identity "
                "FROM backtest_runs WHERE id = '" + a + "'");
        db.exec("INSERT INTO backtest_runs SELECT 'twin', saved_at, symbol, symbol_name, period, "
                "strategy_id, strategy_name, parameters_json, data_start, data_end, bars, trades, initial_cash, "
                "total_pnl, return_rate, max_drawdown, win_rate, profit_loss_ratio, identity "
                "FROM backtest_runs WHERE id = '" + a + "'");
        db.exec("INSERT INTO backtest_trades (run_id, trade_no, entry_time, exit_time, direction, entry_price, "
                "exit_price, pnl, bars, reason) VALUES ('older', 1, '', '', '多', 1, 1, 1, 1, 'r')");
    }
    EXPECT_EQ(dedupe_backtest_runs(), 2);
    std::set<std::string> left;
    for (const RunRow& run : list_backtest_runs()) left.insert(run["id"].get<std::string>());
    EXPECT_EQ(left, (std::set<std::string>{"twin", lone}));  // the later-stored of the same second stays
    EXPECT_EQ(count("backtest_trades WHERE run_id = 'older'"), 0);
    EXPECT_EQ(dedupe_backtest_runs(), 0);
}

}  // namespace
}  // namespace orrery::backtest::testing
