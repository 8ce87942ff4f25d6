#include "orrery/research/cell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "research/research_testing.h"

namespace {

using orrery::Json;
using namespace orrery::research;
using orrery::research::testing::run_cell;

TEST(NormalisedWindow, ReadsEveryFormOfAWindow) {
    struct Case {
        Json value;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {nullptr, std::nullopt}, {"", std::nullopt},  {"abc", std::nullopt}, {0, std::nullopt},
        {"0", std::nullopt},     {-3, std::nullopt},  {-0.5, std::nullopt},  {true, std::nullopt},
        {Json::array(), std::nullopt},
        {10, 10.0},              {10.0, 10.0},        {"10", 10.0},          {" 3 ", 3.0},
        {"1e1", 10.0},           {0.5, 0.5},          {"0.5", 0.5},          {2.5, 2.5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(归一年限(c.value), c.expected) << c.value.dump();
    }
    EXPECT_THROW(归一年限(Json(std::numeric_limits<double>::infinity())), 格子记录错误);
    EXPECT_THROW(归一年限(Json("nan")), 格子记录错误);
    EXPECT_EQ(窗文本(std::nullopt), "");
    EXPECT_EQ(窗文本(0.0), "");
    EXPECT_EQ(窗文本(-2.0), "");
    EXPECT_EQ(窗文本(10.0), "10");
    EXPECT_EQ(窗文本(0.5), "0.5");
}

TEST(CellKey, FollowsTheKeyGrammar) {
    struct Case {
        const char* period;
        const char* version;
        int64_t slippage;
        const char* segment;
        std::optional<double> window;
        const char* expected;
    };
    const Case cases[] = {
        {"15", "v1", 0, "全量", std::nullopt, "turtle_breakout|RB9999|15|滑0|v1"},
        {"1交易日", "v2", 1, "全量", 10.0, "turtle_breakout|RB9999|1交易日|滑1|v2|窗10"},
        {"15", "v1", 2, "验证", 0.5, "turtle_breakout|RB9999|15|滑2|v1|段验证|窗0.5"},
        {"15", "v3", 0, "研究", 0.0, "turtle_breakout|RB9999|15|滑0|v3|段研究"},
        {"15", "v1", 0, "全量", 1.0 / 3.0, "turtle_breakout|RB9999|15|滑0|v1|窗0.333333"},
        {"15", "v1", 0, "全量", 2.25, "turtle_breakout|RB9999|15|滑0|v1|窗2.25"},
        {"15", "v1", 0, "全量", 1.0e6, "turtle_breakout|RB9999|15|滑0|v1|窗1e+06"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cell_key("turtle_breakout", "RB9999", c.period, c.version, c.slippage, c.segment, c.window), c.expected);
        格子 cell;
        cell.策略id = "turtle_breakout";
        cell.品种 = "RB9999";
        cell.周期 = c.period;
        cell.版本 = c.version;
        cell.滑点 = c.slippage;
        cell.段 = c.segment;
        cell.年限 = c.window;
        EXPECT_EQ(cell.key(), c.expected);
    }
    格子 defaults;
    defaults.策略id = "a";
    defaults.品种 = "b";
    defaults.周期 = "c";
    EXPECT_EQ(defaults.key(), cell_key("a", "b", "c"));
}

TEST(CellSummary, ByStatus) {
    格子 marked = run_cell("s", "RB9999");
    marked.状态 = "不用试";
    EXPECT_EQ(marked.摘要(), "不用试（人已判断过）");
    marked.备注 = "太慢";
    EXPECT_EQ(marked.摘要(), "不用试（太慢）");

    格子 failed = run_cell("s", "RB9999");
    failed.状态 = "跑失败";
    EXPECT_EQ(failed.摘要(), "跑失败：");

    格子 run = run_cell("s", "RB9999", 0.123, 0.085, 46, 0.9);
    run.验收 = Json{{"判定", "经得起拆"}, {"过", 7}, {"悬", 0}, {"做过", 7}, {"时间", "2024-03-05 14:07"}};
    EXPECT_TRUE(run.验过了());
    EXPECT_EQ(run.摘要(), "+12.3%　回撤 8.5%　直不直 0.90　46 笔　验收：经得起拆");

    run.验收["做过"] = 0;  // nothing answered: no verdict
    EXPECT_FALSE(run.验过了());
    EXPECT_EQ(run.摘要(), "+12.3%　回撤 8.5%　直不直 0.90　46 笔");
    run.验收 = Json::object();
    EXPECT_FALSE(run.验过了());

    EXPECT_EQ(run_cell("s", "x", -0.05).摘要().substr(0, 5), "-5.0%");
    EXPECT_EQ(run_cell("s", "x", 0.0).摘要().substr(0, 5), "+0.0%");
}

TEST(CellRecord, RoundTripsAndRefusesWhatIsNoCell) {
    格子 cell = run_cell("s", "RB9999", 0.2);
    cell.年限 = 10.0;
    cell.段 = "研究";
    cell.兄弟格.push_back(run_cell("s", "RB9999"));
    const Json stored = cell.to_stored();
    EXPECT_FALSE(stored.contains("兄弟格"));
    EXPECT_EQ(stored["年限"], Json(10));
    EXPECT_EQ(stored.begin().key(), "策略id");
    EXPECT_EQ(格子::from_stored(stored), cell);  // siblings take no part in equality
    EXPECT_TRUE(格子::from_stored(stored).兄弟格.empty());

    // Absent fields take their defaults; a whole float is a whole number; null figures count 0.
    const 格子 sparse = 格子::from_stored(
        Json{{"策略id", "a"}, {"品种", "b"}, {"周期", "15"}, {"滑点", 1.0}, {"收益率", nullptr}, {"年限", "10"}});
    EXPECT_EQ(sparse.状态, "跑过");
    EXPECT_EQ(sparse.段, "全量");
    EXPECT_EQ(sparse.版本, "v1");
    EXPECT_EQ(sparse.滑点, 1);
    EXPECT_EQ(sparse.收益率, 0.0);
    EXPECT_EQ(sparse.年限, 10.0);

    const Json refused[] = {
        Json::array(),
        Json{{"策略id", "a"}, {"品种", "b"}, {"周期", "15"}, {"颜色", "红"}},
        Json{{"品种", "b"}, {"周期", "15"}},
        Json{{"策略id", "a"}, {"品种", "b"}, {"周期", 15}},
        Json{{"策略id", "a"}, {"品种", "b"}, {"周期", "15"}, {"滑点", 1.5}},
        Json{{"策略id", "a"}, {"品种", "b"}, {"周期", "15"}, {"收益率", "高"}},
        Json{{"策略id", "a"}, {"品种", "b"}, {"周期", "15"}, {"验收", "好"}},
    };
    for (const Json& record : refused) {
        EXPECT_THROW(格子::from_stored(record), 格子记录错误) << record.dump();
    }
}

TEST(VersionOrder, ReadsNumbersAsNumbers) {
    EXPECT_TRUE(版本在前("v9", "v10"));
    EXPECT_TRUE(版本在前("v2", "v10"));
    EXPECT_FALSE(版本在前("v10", "v2"));
    EXPECT_TRUE(版本在前("v10", "v11"));
    EXPECT_TRUE(版本在前("v1", "v1b"));
    EXPECT_TRUE(版本在前("v01", "v1"));  // equal numbers: plain text decides
    EXPECT_FALSE(版本在前("v3", "v3"));
    EXPECT_TRUE(版本在前("v2", "w1"));
}

}  // namespace
