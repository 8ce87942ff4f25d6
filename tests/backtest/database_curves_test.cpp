// Realised-profit curves of saved runs over time windows, and the cost basis of saved runs.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "backtest/backtest_testing.h"
#include "backtest/database_testing.h"
#include "orrery/backtest/database.h"

namespace orrery::backtest::testing {
namespace {

using Points = std::vector<std::pair<std::string, double>>;

Points points_of(const PnlCurve& curve) {
    Points out;
    for (std::size_t i = 0; i < curve.times.size(); ++i) out.emplace_back(curve.times[i].to_string(), curve.values[i]);
    return out;
}

class ResultsDbCurves : public ResultsDbTest {
protected:
    // A run over 2024-01-02 09:00 to 15:00 with the given trades, saved under its own strategy id.
    std::string save_trades(const std::vector<Trade>& trades, const std::string& strategy_id = "s",
                            std::vector<const char*> bars = {"2024-01-02 09:00:00", "2024-01-02 15:00:00"}) {
        BacktestResult result;
        result.trades = trades;
        SaveArgs args;
        args.strategy_id = strategy_id;
        args.bars = std::move(bars);
        return save(result, args);
    }

    std::string example_run() {
        return save_trades({closed_trade("2024-01-02 09:05:00", "2024-01-02 10:00:00", 100.0),
                            closed_trade("2024-01-02 10:05:00", "2024-01-02 11:00:00", -30.0),
                            closed_trade("2024-01-02 10:30:00", "2024-01-02 11:00:00", 50.0)});
    }

    // Both loaders must agree wherever their rules coincide.
    PnlCurve both(const std::string& id, const std::optional<TimeBound>& start = std::nullopt,
                  const std::optional<TimeBound>& end = std::nullopt) {
        const RunPnlCurve single = load_backtest_pnl_curve(id, start, end);
        const auto plural = load_backtest_pnl_curves({id}, start, end);
        EXPECT_EQ(plural.size(), 1u);
        if (plural.size() == 1) {
            EXPECT_EQ(plural[0].first, id);
            EXPECT_EQ(plural[0].second.curve, single.curve);
            EXPECT_EQ(plural[0].second.run, single.run);
        }
        return single.curve;
    }
};

TEST_F(ResultsDbCurves, StepsAtEachExitFromZeroToTheWindowsEnd) {
    const std::string id = example_run();
    const PnlCurve curve = both(id);
    EXPECT_EQ(points_of(curve), (Points{{"2024-01-02 09:00:00", 0.0},
                                       {"2024-01-02 10:00:00", 100.0},
                                       {"2024-01-02 11:00:00", 120.0},
                                       {"2024-01-02 15:00:00", 120.0}}));
    EXPECT_EQ(curve.trade_count, 3);
    EXPECT_EQ(curve.trade_pnls, (std::vector<double>{100.0, -30.0, 50.0}));

    const RunPnlCurve loaded = load_backtest_pnl_curve(id);
    std::vector<std::string> keys;
    for (const auto& [key, value] : loaded.run.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "saved_at", "symbol", "symbol_name", "period", "strategy_id",
                                              "strategy_name", "data_start", "data_end", "initial_cash", "total_pnl",
                                              "max_drawdown", "win_rate", "profit_loss_ratio"}));
    // The run mapping is the same for every window.
    EXPECT_EQ(load_backtest_pnl_curve(id, "2024-01-02 10:30:00", "2024-01-02 12:00:00").run, loaded.run);
}

TEST_F(ResultsDbCurves, WindowBoundsAndEdges) {
    const std::string id = example_run();
    // Entered before the start bound: not counted, although it exits inside the window.
    PnlCurve curve = both(id, std::string("2024-01-02 10:04:00"));
    EXPECT_EQ(points_of(curve), (Points{{"2024-01-02 10:04:00", 0.0},
                                       {"2024-01-02 11:00:00", 20.0},
                                       {"2024-01-02 15:00:00", 20.0}}));
    // Exited after the end bound: not counted; the last exit at the end adds no closing point.
    curve = both(id, std::nullopt, at("2024-01-02 10:00:00"));
    EXPECT_EQ(points_of(curve), (Points{{"2024-01-02 09:00:00", 0.0}, {"2024-01-02 10:00:00", 100.0}}));
    // A start bound before the stored window puts the first point there; a bare date is its midnight.
    curve = both(id, std::string("2024-01-01"));
    EXPECT_EQ(curve.times.front(), at("2024-01-01 00:00:00"));
    EXPECT_EQ(curve.trade_count, 3);
    // A start after the end: the start alone.
    curve = both(id, std::string("2024-01-02 12:00:00"), std::string("2024-01-02 11:00:00"));
    EXPECT_EQ(points_of(curve), (Points{{"2024-01-02 12:00:00", 0.0}}));
    EXPECT_EQ(curve.trade_count, 0);
}

TEST_F(ResultsDbCurves, ExitExactlyAtTheStartSetsTheFirstPoint) {
    const std::string id = save_trades({closed_trade("2024-01-02 08:00:00", "2024-01-02 09:00:00", 40.0),
                                        closed_trade("2024-01-02 09:00:00", "2024-01-02 09:30:00", 5.0)});
    const PnlCurve curve = load_backtest_pnl_curve(id).curve;
    EXPECT_EQ(points_of(curve), (Points{{"2024-01-02 09:00:00", 40.0},
                                       {"2024-01-02 09:30:00", 45.0},
                                       {"2024-01-02 15:00:00", 45.0}}));
}

TEST_F(ResultsDbCurves, ExitsOutsideTheStoredWindowAreNotCounted) {
    const std::string id = save_trades({closed_trade("2024-01-02 08:00:00", "2024-01-02 08:30:00", 1.0),
                                        closed_trade("2024-01-02 14:00:00", "2024-01-02 16:00:00", 2.0),
                                        closed_trade("2024-01-02 10:00:00", "2024-01-02 11:00:00", 4.0)});
    const PnlCurve curve = both(id);
    EXPECT_EQ(curve.trade_pnls, (std::vector<double>{4.0}));
}

TEST_F(ResultsDbCurves, OpenPositionsRealiseNothingAndGiveNoEnd) {
    const Trade open = open_trade("2024-01-02 12:00:00", "多", 1.0);
    // Without a stored window the curve runs from the first entry to the last real exit.
    const std::string id = save_trades({closed_trade("2024-01-02 09:05:00", "2024-01-02 10:00:00", 100.0), open},
                                       "open", {});
    const PnlCurve curve = both(id);
    EXPECT_EQ(points_of(curve), (Points{{"2024-01-02 09:05:00", 0.0}, {"2024-01-02 10:00:00", 100.0}}));
    EXPECT_EQ(curve.trade_count, 1);
}

TEST_F(ResultsDbCurves, RunsWithoutTrades) {
    const std::string windowed = save_trades({}, "windowed");
    PnlCurve curve = both(windowed);
    EXPECT_EQ(points_of(curve), (Points{{"2024-01-02 09:00:00", 0.0}, {"2024-01-02 15:00:00", 0.0}}));
    EXPECT_EQ(curve.trade_count, 0);
    const std::string bare = save_trades({}, "bare", {});
    curve = both(bare);
    EXPECT_TRUE(curve.empty());
    EXPECT_EQ(curve.trade_count, 0);
    EXPECT_TRUE(curve.trade_pnls.empty());
}

TEST_F(ResultsDbCurves, UnknownIdsAndIdLists) {
    const std::string a = example_run();
    const std::string b = save_trades({}, "b");
    expect_error<UnknownRunError>([] { load_backtest_pnl_curve("missing"); }, "回测结果不存在: missing");
    const auto curves = load_backtest_pnl_curves({b, "", "missing", a, b});
    ASSERT_EQ(curves.size(), 2u);
    EXPECT_EQ(curves[0].first, b);
    EXPECT_EQ(curves[1].first, a);
    EXPECT_EQ(curves[1].second.curve.trade_count, 3);
    // Nothing to look up: the bounds are not even read.
    EXPECT_TRUE(load_backtest_pnl_curves({"", ""}, std::string("not a time")).empty());
    EXPECT_THROW(load_backtest_pnl_curves({a}, std::string("not a time")), TimeTextError);
    EXPECT_THROW(load_backtest_pnl_curve(a, std::nullopt, NaiveTime()), TimeTextError);
}

TEST_F(ResultsDbCurves, SingleLoaderParsesEveryEntryTimePluralOnlyWhatItNeeds) {
    const std::string id = example_run();
    {
        support::Database db = raw();
        db.exec("UPDATE backtest_trades SET entry_time = 'garbled' WHERE trade_no = 2");
    }
    EXPECT_THROW(load_backtest_pnl_curve(id), TimeTextError);
    const auto curves = load_backtest_pnl_curves({id});
    ASSERT_EQ(curves.size(), 1u);
    EXPECT_EQ(curves[0].second.curve.trade_count, 3);
}

// ---- cost basis --------------------------------------------------------------------------------------

class ResultsDbCostBasis : public ResultsDbTest {
protected:
    std::string save_with(const Json& parameters, const std::string& strategy_id) {
        SaveArgs args;
        args.parameters = parameters;
        args.strategy_id = strategy_id;
        return save(small_result(), args);
    }
};

TEST_F(ResultsDbCostBasis, SavedCostSettingsWithTheirFallbacks) {
    struct Case {
        Json parameters;
        int64_t ticks;
        double multiple;
    };
    const std::vector<Case> cases = {
        {Json{{"滑点跳数", 2}, {"手续费倍数", 1.5}}, 2, 1.5},
        {Json{{"window", 20}}, 0, 1.0},
        {Json{{"滑点跳数", 1.9}, {"手续费倍数", 0}}, 1, 1.0},
        {Json{{"滑点跳数", "2"}, {"手续费倍数", "1.5"}}, 2, 1.5},
        {Json{{"滑点跳数", "2.5"}, {"手续费倍数", "cheap"}}, 0, 1.0},
        {Json{{"滑点跳数", nullptr}, {"手续费倍数", Json::array()}}, 0, 1.0},
        {Json{{"滑点跳数", true}, {"手续费倍数", std::nan("")}}, 1, 1.0},
        {Json::array({1, 2}), 0, 1.0},
    };
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < cases.size(); ++i) ids.push_back(save_with(cases[i].parameters, "s" + std::to_string(i)));
    const std::map<std::string, CostBasis> bases = load_backtest_cost_basis(ids);
    ASSERT_EQ(bases.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].parameters.dump());
        const CostBasis& basis = bases.at(ids[i]);
        EXPECT_EQ(basis.跳, cases[i].ticks);
        EXPECT_EQ(basis.倍, cases[i].multiple);
        EXPECT_EQ(basis.symbol, "RB9999");
    }

    support::Database db = raw();
    db.exec("UPDATE backtest_runs SET parameters_json = '{broken' WHERE id = '" + ids[0] + "'");
    const CostBasis broken = load_backtest_cost_basis({ids[0]}).at(ids[0]);
    EXPECT_EQ(broken.跳, 0);
    EXPECT_EQ(broken.倍, 1.0);
}

TEST_F(ResultsDbCostBasis, TradesAsStoredInTradeOrder) {
    BacktestResult result = small_result();
    result.trades.push_back(open_trade("2024-01-02 09:30:00", "空", 3600.0));
    const std::string id = save(result);
    SaveArgs other;
    other.strategy_id = "empty";
    const std::string empty = save(BacktestResult{}, other);

    const auto bases = load_backtest_cost_basis({id, id, "", "missing", empty});
    ASSERT_EQ(bases.size(), 2u);
    EXPECT_TRUE(bases.at(empty).trades.empty());
    const std::vector<CostBasisTrade>& trades = bases.at(id).trades;
    ASSERT_EQ(trades.size(), 3u);  // listed once although the id was given twice
    EXPECT_EQ(trades[0].entry_time, "2024-01-02 09:00:00");
    EXPECT_EQ(trades[0].exit_time, "2024-01-02 09:15:00");
    EXPECT_EQ(trades[0].direction, "多");
    EXPECT_EQ(trades[0].entry_price, 3500.0);
    EXPECT_EQ(trades[0].pnl, 300.0);
    EXPECT_EQ(trades[1].direction, "空");
    EXPECT_EQ(trades[1].pnl, -100.0);
    EXPECT_EQ(trades[2].exit_time, "NaT");
    EXPECT_EQ(trades[2].exit_price, 0.0);
    EXPECT_EQ(trades[2].pnl, 0.0);

    EXPECT_TRUE(load_backtest_cost_basis({}).empty());
    EXPECT_TRUE(load_backtest_cost_basis({"", ""}).empty());
}

TEST_F(ResultsDbCostBasis, MissingStoredPricesInAnOlderFile) {
    {
        // A trade table without the NOT NULL rules, as a hand-edited file may have.
        support::Database db = raw();
        db.exec("CREATE TABLE backtest_trades (id INTEGER PRIMARY KEY AUTOINCREMENT, run_id TEXT, trade_no INTEGER, "
                "entry_time TEXT, exit_time TEXT, direction TEXT, entry_price REAL, exit_price REAL, pnl REAL, "
                "bars INTEGER, reason TEXT)");
    }
    const std::string id = save(BacktestResult{});
    support::Database db = raw();
    db.exec("INSERT INTO backtest_trades (run_id, trade_no, entry_time, exit_time, direction, entry_price, exit_price, "
            "pnl, bars, reason) VALUES ('" + id + "', 1, NULL, 'NaT', NULL, NULL, NULL, NULL, 0, ''), ('" + id +
            "', 2, '2024-01-02 09:00:00', '2024-01-02 10:00:00', '多', 1.0, 0, 2.0, 1, '')");
    const std::vector<CostBasisTrade> trades = load_backtest_cost_basis({id}).at(id).trades;
    ASSERT_EQ(trades.size(), 2u);
    EXPECT_EQ(trades[0].entry_time, "");
    EXPECT_EQ(trades[0].direction, "");
    EXPECT_EQ(trades[0].entry_price, 0.0);
    EXPECT_TRUE(std::isnan(trades[0].exit_price));
    EXPECT_EQ(trades[0].pnl, 0.0);
    EXPECT_EQ(trades[1].exit_price, 0.0);
}

}  // namespace
}  // namespace orrery::backtest::testing
