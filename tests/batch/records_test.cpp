#include <gtest/gtest.h>

#include "orrery/batch/records.h"

namespace orrery::batch {
namespace {

TEST(BatchRecords, TaskLabelNamesSymbolPeriodAndStrategy) {
    EXPECT_EQ(make_task("NI9999", "1", "turtle_breakout", "海龟").label, "沪镍主连 1分钟 海龟");
    EXPECT_EQ(make_task("NI9999", "15", "x", "N").label.find("15"), make_task("NI9999", "15", "x", "N").label.find(' ') + 1);
}

TEST(BatchRecords, CurveColoursCycleWithWhiteEighth) {
    EXPECT_EQ(curve_color(0), "#ffff00");
    EXPECT_EQ(curve_color(7), "#ffffff");
    EXPECT_EQ(curve_color(8), "#ffff00");
    EXPECT_EQ(MAX_DRAWN_CURVES, 400);
}

}  // namespace
}  // namespace orrery::batch

#include "orrery/batch/task_matrix.h"

namespace orrery::batch {
namespace {

TEST(BatchTaskMatrix, SymbolThenPeriodThenStrategyOrder) {
    const auto tasks = build_task_matrix({"RB9999", "NI9999"}, {"15", "1"}, {{"a", "甲"}, {"b", "乙"}, {"c", "丙"}});
    ASSERT_EQ(tasks.size(), 12u);
    std::vector<std::string> keys;
    for (const auto& t : tasks) keys.push_back(t.symbol + "/" + t.period + "/" + t.strategy_id);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4),
              (std::vector<std::string>{"NI9999/15/a", "NI9999/15/b", "NI9999/15/c", "NI9999/1/a"}));
    EXPECT_EQ(keys.back(), "RB9999/1/c");
    EXPECT_EQ(tasks[0].label, "沪镍主连 15 甲");
    EXPECT_TRUE(build_task_matrix({"RB9999"}, {}, {{"a", "甲"}}).empty());
}

TEST(BatchTaskMatrix, GroupStrategiesAreDeduplicatedFirstWins) {
    const auto taken = dedupe_group_strategies({{"a", "甲"}, {"", "空"}, {"b", "乙"}, {"a", "甲二"}});
    EXPECT_EQ(taken, (std::vector<StrategyPair>{{"a", "甲"}, {"b", "乙"}}));
    EXPECT_EQ(group_label_text("趋势", taken), "本组批量：趋势（2个策略）\n甲、乙");
    EXPECT_EQ(group_label_text("趋势", dedupe_group_strategies({{"", "x"}})), "");
    EXPECT_EQ(task_fill_label(12345), "正在生成 12,345 个任务…");
}

}  // namespace
}  // namespace orrery::batch
