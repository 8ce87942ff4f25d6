#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "batch_testing.h"
#include "fixtures/install_tree.h"
#include "orrery/backtest/database.h"
#include "orrery/backtest/strategies.h"
#include "orrery/batch/recost.h"
#include "orrery/batch/save_import.h"

namespace orrery::batch {
namespace {

using testing::at;
using testing::trade;

// Built-in runs on demo bars: the cost-free run, re-costed, against a direct run with those costs.
TEST(BatchRecost, EqualsRunningWithThoseCostsTradeForTrade) {
    const frame::BarFrame bars = testing::demo_minutes("RB9999", 8);
    for (const char* id : {"turtle_breakout", "candle_color_test"}) {
        const auto raw = backtest::run_strategy(id, id, bars, {}, Json::object(), 0.0, false);
        ASSERT_FALSE(raw.trades.empty()) << id;
        EXPECT_EQ(raw.滑点跳数, 0);
        EXPECT_EQ(raw.手续费合计, 0.0);
        const BatchResult row{make_task("RB9999", "1", id, id), share_bars(bars), raw};
        for (CostChoice cost : {CostChoice{0, 1.0}, CostChoice{1, 1.5}, CostChoice{2, 2.0}}) {
            const auto direct = backtest::run_strategy(id, id, bars, {}, Json::object(), cost.slippage_ticks, true,
                                                       cost.commission_multiple);
            const auto costed = costed_result(row, cost);
            EXPECT_EQ(costed.trades, direct.trades) << id << " " << cost.slippage_ticks;
            EXPECT_DOUBLE_EQ(costed.手续费合计, direct.手续费合计);
            EXPECT_EQ(costed.equity, direct.equity);
            EXPECT_EQ(costed.滑点跳数, cost.slippage_ticks);
        }
        EXPECT_EQ(row.result, raw) << "the row keeps its cost-free trades";
    }
    EXPECT_EQ(cost_note_suffix({1, 1.5}), "·滑1跳·费1.5倍");
    EXPECT_EQ(cost_note_suffix({0, 2.0}), "·滑0跳·费2倍");
}

backtest::EquitySeries curve(const std::vector<std::pair<const char*, double>>& points) {
    backtest::EquitySeries out;
    for (const auto& [t, v] : points) {
        out.index.push_back(at(t));
        out.values.push_back(v);
    }
    return out;
}

TEST(BatchSave, ThinningKeepsEndsAndTradeTimesWithTheFullCurvesValues) {
    const auto full = curve({{"2024-01-02 09:00:00", 500000.0}, {"2024-01-02 10:00:00", 500010.0},
                             {"2024-01-02 11:00:00", 500020.0}, {"2024-01-02 12:00:00", 500030.0},
                             {"2024-01-02 13:00:00", 500040.0}});
    auto open = trade("2024-01-02 12:00:00", "2024-01-02 12:00:00", 0.0);
    open.exit_time = NaiveTime::not_a_time();
    const auto thin = equity_storage_points(
        full, {trade("2024-01-02 08:00:00", "2024-01-02 10:30:00", 1.0),  // entry before the first bar, exit between bars
               trade("2024-01-02 10:30:00", "2024-01-02 13:00:00", 1.0), open});
    EXPECT_EQ(thin, curve({{"2024-01-02 09:00:00", 500000.0}, {"2024-01-02 10:30:00", 500010.0},
                           {"2024-01-02 12:00:00", 500030.0}, {"2024-01-02 13:00:00", 500040.0}}));
    EXPECT_EQ(equity_storage_points(curve({{"2024-01-02 09:00:00", 1.0}}), {}).size(), 1u);
    EXPECT_TRUE(equity_storage_points({}, {}).empty());
}

TEST(BatchSave, PrefixNoteParametersAndYears) {
    EXPECT_EQ(default_save_prefix(at("2026-08-23 15:30:59")), "批量0823_1530");
    EXPECT_EQ(save_prefix("  我的  ", "批量0823_1530"), "我的");
    EXPECT_EQ(save_prefix("   ", "批量0823_1530"), "批量0823_1530");
    const BatchTask task = make_task("RB9999", "15", "turtle_breakout", "海龟");
    EXPECT_EQ(save_note("批", task, {1, 1.5}), "批-" + task.label + "·滑1跳·费1.5倍");
    const Json parameters = save_parameters(task, Json{{"turtle_breakout", {{"n", 20}, {"备注", "x"}}}}, {2, 2.0}, "备注文本");
    EXPECT_EQ(parameters["n"], 20);
    EXPECT_EQ(parameters["滑点跳数"], 2);
    EXPECT_EQ(parameters["手续费倍数"], 2.0);
    EXPECT_EQ(parameters["备注"], "备注文本");
    EXPECT_EQ(preset_years("最近3年"), 3);
    EXPECT_EQ(preset_years("全部"), std::nullopt);
    EXPECT_EQ(preset_years("自定义"), std::nullopt);
}

// Rows of RB9999 with a few trades, and one of the unregistered CJ9999 that cannot be re-costed.
std::map<int, BatchResultPtr> rows_for_saving() {
    std::vector<NaiveTime> times;
    for (int d = 2; d <= 5; ++d) times.push_back(NaiveTime::from_fields(2024, 1, d, 9));
    std::map<int, BatchResultPtr> rows;
    const auto add = [&](int row, const char* symbol, const char* strategy) {
        rows[row] = std::make_shared<BatchResult>(BatchResult{
            make_task(symbol, "15", strategy, strategy), share_bars(testing::bars_at(symbol, times)),
            backtest::BacktestResult{strategy, {trade("2024-01-02 09:00:00", "2024-01-03 09:00:00", 100.0),
                                                trade("2024-01-04 09:00:00", "2024-01-05 09:00:00", -30.0, "空")}}});
    };
    add(0, "RB9999", "turtle_breakout");
    add(1, "CJ9999", "turtle_breakout");
    add(2, "RB9999", "candle_color_test");
    return rows;
}

TEST(BatchSave, FailingRowIsListedOthersStoredAndSavingAgainReplaces) {
    testkit::InstallTree tree;
    const auto rows = rows_for_saving();
    std::vector<int> progress;
    const SaveOutcome first = save_batch_rows({2, 1, 0}, rows, {1, 1.0}, "批一", Json::object(),
                                              [&](int done) { progress.push_back(done); });
    EXPECT_EQ(first.saved, 2);
    ASSERT_EQ(first.failures.size(), 1u);
    EXPECT_EQ(first.failures[0].rfind(rows.at(1)->task.label + ": ", 0), 0u) << first.failures[0];
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(backtest::list_backtest_runs().size(), 2u);

    const auto [title, text] = save_report(first, "批一");
    EXPECT_EQ(title, "存储完成（部分失败）");
    EXPECT_EQ(text.rfind("已存 2 条，失败 1 条：\n", 0), 0u);

    // the note is no part of a run's identity: another prefix replaces; another cost basis adds
    EXPECT_EQ(save_batch_rows({0, 2}, rows, {1, 1.0}, "批二", Json::object()).saved, 2);
    EXPECT_EQ(backtest::list_backtest_runs().size(), 2u);
    EXPECT_EQ(save_batch_rows({0, 2}, rows, {2, 1.0}, "批三", Json::object()).saved, 2);
    EXPECT_EQ(backtest::list_backtest_runs().size(), 4u);
}

TEST(BatchSave, ReportListsAtMostEightFailures) {
    SaveOutcome outcome{3, {}};
    for (int i = 0; i < 12; ++i) outcome.failures.push_back("行" + std::to_string(i) + ": 错");
    const auto [title, text] = save_report(outcome, "p");
    EXPECT_NE(text.find("失败 12 条"), std::string::npos);
    EXPECT_NE(text.find("行7: 错"), std::string::npos);
    EXPECT_EQ(text.find("行8: 错"), std::string::npos);
    EXPECT_EQ(save_report({5, {}}, "批量").first, "存储成功");
}

TEST(BatchImport, PayloadsAreReCostedAndAllOrNothing) {
    const auto rows = rows_for_saving();
    const auto payloads = build_import_payloads({2, 0}, rows, {2, 1.5}, 3);
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads[0].strategy_id, "candle_color_test");
    EXPECT_EQ(payloads[0].result->滑点跳数, 2);
    EXPECT_EQ(*payloads[0].result, costed_result(*rows.at(2), {2, 1.5}));
    EXPECT_EQ(&payloads[1].df(), rows.at(0)->bars.get()) << "the frame the batch ran on, not a copy";
    EXPECT_EQ(payloads[1].data_window_years, 3);
    EXPECT_EQ(rows.at(0)->result.trades[0].pnl, 100.0) << "rows keep their cost-free trades";

    try {
        build_import_payloads({0, 1, 2}, rows, {1, 1.0}, std::nullopt);
        FAIL() << "an unregistered product cannot be re-costed";
    } catch (const ImportPayloadError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("第 2 行"), std::string::npos) << message;
        EXPECT_NE(message.find(rows.at(1)->task.label), std::string::npos) << message;
    }
    EXPECT_THROW(build_import_payloads({7}, rows, {}, std::nullopt), ImportPayloadError);
}

}  // namespace
}  // namespace orrery::batch
