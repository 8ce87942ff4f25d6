// Loading each kind of strategy, iteration, rollback and promotion into the tree file.
#include <gtest/gtest.h>

#include "fixtures/install_tree.h"
#include "orrery/ai/assistant/draft_ledger.h"
#include "orrery/ai/assistant/code_tools.h"
#include "orrery/ai/workshop/strategy_ops.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/strategy_tree_model.h"

namespace orrery::ai::workshop {
namespace {

namespace tm = orrery::strategy_tree_model;
const std::string kCode = "def strategy(df, progress_callback=None):\n    return []\n";

TEST(Loading, FirstVersionComesFromTheFileTheTwinOrTheTemplate) {
    testkit::InstallTree tree;
    backtest::save_custom_strategy("custom_code@c7", kCode);
    const struct {
        const char* id;
        const char* base;
        std::string expected;
    } cases[] = {
        {"custom_code@c7", "custom_code", kCode},
        {"custom_code@c8", "custom_code", std::string(backtest::DEFAULT_TEMPLATE)},
        {"turtle_breakout", "turtle_breakout", assistant::builtin_source("turtle_breakout")},
        {"no_such_thing", "no_such_thing", std::string(backtest::DEFAULT_TEMPLATE)},
    };
    for (const auto& c : cases) {
        const 载入结果 r = 准备载入(c.id, c.base);
        EXPECT_TRUE(r.新建原版) << c.id;
        EXPECT_EQ(r.版本数, 1) << c.id;
        EXPECT_EQ(r.code, c.expected) << c.id;
        const auto ledger = assistant::读版本账(c.id);
        ASSERT_EQ(ledger.size(), 1u);
        EXPECT_EQ(ledger[0].来源, "原版");
        EXPECT_EQ(ledger[0].摘要, "载入时的原始代码");
    }
    // A ledger with versions: the newest code, nothing stored.
    assistant::存新版本("custom_code@c7", "newest", "ai", "");
    const 载入结果 again = 准备载入("custom_code@c7", "custom_code");
    EXPECT_FALSE(again.新建原版);
    EXPECT_EQ(again.code, "newest");
    EXPECT_EQ(again.版本数, 2);
}

TEST(Iteration, SecondClickWithTheSameCodeStoresNothing) {
    testkit::InstallTree tree;
    const 迭代结果 first = 迭代新版("s", "x = 1\n");
    EXPECT_FALSE(first.仍空白);
    EXPECT_EQ(first.版本号, 1);
    const 迭代结果 second = 迭代新版("s", "  x = 1  ");
    EXPECT_TRUE(second.仍空白);
    EXPECT_EQ(assistant::读版本账("s").size(), 1u);
    EXPECT_FALSE(迭代新版("s", "x = 2").仍空白);
    EXPECT_EQ(assistant::读版本账("s").size(), 2u);
}

TEST(Rollback, StoresTheTargetAgainWithItsScore) {
    testkit::InstallTree tree;
    EXPECT_FALSE(回滚("s", "").has_value());
    std::vector<assistant::草稿版本> v;
    for (int i = 1; i <= 5; ++i) v.push_back(assistant::存新版本("s", "c" + std::to_string(i), "ai", ""));
    assistant::记成绩("s", v[3].draft_id, Json{{"收益率", 0.2}});
    const auto r = 回滚("s", "");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->目标号, 4);
    EXPECT_EQ(r->新版本号, 6);
    auto ledger = assistant::读版本账("s");
    EXPECT_EQ(ledger.back().code, "c4");
    EXPECT_EQ(ledger.back().摘要, "回滚自 V4");
    EXPECT_EQ(ledger.back().来源, "manual");
    EXPECT_EQ(ledger.back().成绩["收益率"], 0.2);
    const auto to_two = 回滚("s", v[1].draft_id);
    EXPECT_EQ(to_two->目标号, 2);
    EXPECT_TRUE(assistant::读版本账("s").back().成绩.is_null());
}

TEST(Promotion, AddsTheChildToTheTreeAsItIsNowAndMarksTheNewestMatch) {
    testkit::InstallTree tree;
    Json state = tm::load_tree_state();
    const std::string parent_id = tm::iter_entries(state).front()->at("instance_id").get<std::string>();
    assistant::存新版本(parent_id, kCode, "原版", "");
    assistant::存新版本(parent_id, "other", "ai", "");
    const auto newest_match = assistant::存新版本(parent_id, "  " + kCode, "ai", "");
    // Another holder of the tree saves a change after the window read its copy.
    tm::find_group(state, state["groups"][0]["name"].get<std::string>())->at("strategies").push_back(
        Json{{"instance_id", "custom_code@c1"}, {"base_id", "custom_code"}, {"name", "别处新建"}});
    tm::save_tree_state(state);

    const 上树结果 r = 上树(parent_id, kCode, "子一", 3);
    ASSERT_TRUE(r.ok) << r.文本;
    EXPECT_EQ(r.child_id, "custom_code@c2");
    const Json saved = tm::load_tree_state();
    ASSERT_TRUE(tm::find_strategy(saved, "custom_code@c1").has_value());  // the other change is kept
    const auto child = tm::find_strategy(saved, "custom_code@c2");
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(child->entry->at("parent_instance_id"), parent_id);
    EXPECT_EQ(child->entry->at("iteration_note"), "AI工坊 V3 转正");
    EXPECT_EQ(child->entry->at("tags"), Json::array({"工坊"}));
    EXPECT_EQ(backtest::read_custom_strategy("custom_code@c2"), kCode);
    const auto ledger = assistant::读版本账(parent_id);
    EXPECT_EQ(ledger[0].上树名, "");
    EXPECT_EQ(ledger[2].draft_id, newest_match.draft_id);
    EXPECT_EQ(ledger[2].上树名, "子一");
}

TEST(Promotion, RefusesAStrategyNotInTheTreeAndReportsAFailedWrite) {
    testkit::InstallTree tree;
    const 上树结果 missing = 上树("nowhere@c9", kCode, "x", 1);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.文本, "当前策略不在树里，无法挂子策略。");
    Json state = tm::load_tree_state();
    const std::string parent_id = tm::iter_entries(state).front()->at("instance_id").get<std::string>();
    const 上树结果 bad = 上树(parent_id, "import os\n" + kCode, "x", 1);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.标题, "上血缘树失败");
    EXPECT_FALSE(bad.已写文件);
}

}  // namespace
}  // namespace orrery::ai::workshop
