// The research manager's records, its handling of an idea, the message assembly with the fact
// blocks, and the conversation store.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/ai/assistant/conversations.h"
#include "orrery/ai/assistant/manager.h"
#include "orrery/ai/tools/knowledge.h"
#include "orrery/ai/tools/library.h"
#include "orrery/strategy_tree_model.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/utf8.h"

namespace orrery::ai::assistant {
namespace {

constexpr std::string_view kSpace = "\u3000";

backtest::Trade trade(double pnl, const char* entry_reason = "突破") {
    backtest::Trade t;
    t.direction = "多";
    t.pnl = pnl;
    t.bars = 3;
    t.entry_reason = entry_reason;
    t.reason = "止损";
    t.entry_time = support::NaiveTime::parse("2024-01-02 09:00:00");
    t.exit_time = support::NaiveTime::parse("2024-01-02 10:00:00");
    return t;
}

TEST(ManagerRecords, SummaryPlainTextAndFactBlocks) {
    EXPECT_EQ(上下文{}.摘要(), "入口：全局");
    上下文 full;
    full.入口 = std::string(入口_主图);
    full.策略名 = "均线金叉";
    full.品种 = "螺纹钢";
    full.周期 = "5";
    full.K线区间 = "2024-01 至 2024-03";
    full.最近交易 = {trade(1), trade(2), trade(3)};
    EXPECT_EQ(full.摘要(), support::join(std::vector<std::string>{"入口：主图", "当前策略：均线金叉", "品种/周期：螺纹钢/5",
                                                               "正在看：2024-01 至 2024-03", "这段里有 3 笔交易"},
                                       kSpace));
    上下文 partial;
    partial.品种 = "螺纹钢";
    partial.最近交易 = {trade(1)};
    EXPECT_EQ(partial.摘要(), "入口：全局" + std::string(kSpace) + "品种/周期：螺纹钢/" + std::string(kSpace) + "这段里有 1 笔交易");

    汇报 dig;
    dig.动作 = "深挖";
    dig.现状 = "「A」";
    dig.方向 = {"甲", "乙"};
    EXPECT_EQ(dig.白话(), "这个想法**库里已经有了**：「A」\n**要不要沿着痛点深挖？** 方向：\n  1. 甲\n  2. 乙");
    dig.痛点 = {"连亏"};
    dig.方向.clear();
    dig.走死过的路 = Json::array({Json{{"方向", "均线"}, {"结论", "没用"}}});
    EXPECT_EQ(dig.白话(), "这个想法**库里已经有了**：「A」\n它的痛点：\n  · 连亏\n**要不要沿着痛点深挖？** 方向：\n"
                          "⚠ 这几条路以前走死过，别再走：\n  · 均线：没用");
    汇报 fresh;
    fresh.动作 = "造新";
    fresh.方向 = {"写成因子"};
    EXPECT_EQ(fresh.白话(), "查了一圈，**库里确实没有这个套路**——这个想法是新的。\n建议方向：\n  1. 写成因子");

    EXPECT_EQ(fact_block("标题", ""), "【标题】\n\n");
    EXPECT_EQ(fact_block("a", "b") + fact_block("c", "d"), "【a】\nb\n【c】\nd\n");
    EXPECT_EQ(py_repr_json(Json{{"策略数", 3}, {"分组", {{"it's", 2}}}, {"x", "y"}}),
              "{'策略数': 3, '分组': {\"it's\": 2}, 'x': 'y'}");
}

class ManagerTest : public testing::Test {
protected:
    ManagerTest() {
        Json state = strategy_tree_model::default_tree_state();
        for (Json& group : state["groups"]) {
            for (Json& entry : group["strategies"]) entry["hidden"] = true;
        }
        auto entry = [](const std::string& id, const std::string& name, const std::string& note) {
            return Json{{"instance_id", id}, {"base_id", "custom_code"}, {"name", name}, {"builtin", false},
                        {"hidden", false}, {"note", note}, {"parent_instance_id", ""}, {"iteration_note", ""}};
        };
        state["groups"].push_back(Json{{"name", "经典"}, {"strategies", Json::array({
            entry("custom_code@a", "均线金叉", std::string(100, 'x')), entry("custom_code@b", "海龟突破", "突破高点")})}});
        strategy_tree_model::save_tree_state(state);
        tools::record_failure("均线过滤", "加了均线", "更差", "别再加均线");
    }
    testkit::InstallTree tree_;
    研究总管 manager_;
};

TEST_F(ManagerTest, TheStrategyInQuestionComesFirstAndMeansDigging) {
    上下文 ctx;
    ctx.入口 = std::string(入口_策略);
    ctx.策略id = "custom_code@a";
    ctx.策略名 = "均线金叉";
    汇报 r = manager_.接收想法("qqqq", &ctx);
    EXPECT_EQ(r.动作, "深挖");
    ASSERT_EQ(r.查重结果.size(), 1u);
    EXPECT_EQ(r.查重结果[0]["id"], "custom_code@a");
    EXPECT_EQ(r.查重结果[0]["相似度"], 1.0);
    EXPECT_EQ(r.现状, "「均线金叉」（经典组）" + std::string(80, 'x'));
    EXPECT_TRUE(r.痛点.empty());  // no trades, no diagnosis
    EXPECT_EQ(r.方向, (std::vector<std::string>{"先跑一轮「均线金叉」出病历，再决定沿哪个痛点挖",
                                                "看看「均线金叉」在别的品种上行不行（矩阵里那一行的空格）"}));
    EXPECT_TRUE(r.走死过的路.empty());

    // The idea names the strategy itself: listed once, first.
    r = manager_.接收想法("均线金叉", &ctx);
    ASSERT_EQ(r.查重结果.size(), 1u);

    // A strategy the search does not find: the bare record.
    ctx.策略名 = "不存在的";
    ctx.策略id = "custom_code@zz";
    r = manager_.接收想法("qqqq", &ctx);
    EXPECT_EQ(r.现状, "「不存在的」");
    EXPECT_EQ(r.查重结果[0], (Json{{"id", "custom_code@zz"}, {"名字", "不存在的"}, {"分组", ""}, {"介绍", ""}, {"相似度", 1.0}}));

    // With trades the diagnosis gives the pain points and directions.
    ctx.策略名 = "均线金叉";
    ctx.最近交易 = {trade(-10, "突破"), trade(-20, "回调"), trade(50, "突破"), trade(-5, "回调")};
    r = manager_.接收想法("qqqq", &ctx);
    const tools::病历 record = *manager_.诊断当前策略(ctx);
    ASSERT_FALSE(record.诊断.empty());
    EXPECT_EQ(r.痛点.size(), record.诊断.size());
    EXPECT_EQ(r.痛点[0], record.诊断[0].结论);
    EXPECT_EQ(r.方向, record.深挖方向清单());
}

TEST_F(ManagerTest, NothingSimilarMeansBuildingNew) {
    上下文 id_only;
    id_only.策略id = "custom_code@a";  // no name: no strategy in question
    id_only.最近交易 = {trade(-1)};
    汇报 r = manager_.接收想法("qqqq", &id_only);
    EXPECT_EQ(r.动作, "造新");
    EXPECT_TRUE(r.查重结果.empty());
    EXPECT_TRUE(r.痛点.empty());
    EXPECT_EQ(r.方向, std::vector<std::string>{"把「qqqq」写成因子，过四道闸后组进策略跑一轮看看"});

    r = manager_.接收想法("");
    EXPECT_EQ(r.动作, "造新");
    EXPECT_EQ(r.方向, std::vector<std::string>{"把「」写成因子，过四道闸后组进策略跑一轮看看"});
    ASSERT_EQ(r.走死过的路.size(), 1u);  // an empty idea matches every failure
    EXPECT_EQ(r.走死过的路[0]["结论"], "别再加均线");
    EXPECT_EQ(manager_.接收想法("均线过滤要不要加").走死过的路.size(), 1u);
}

TEST_F(ManagerTest, MessagesCarryTheFactBlocksAndTheHistory) {
    汇报 none;
    none.动作 = "造新";
    const Json plain = manager_.组装消息("要不要试试", nullptr, &none);
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[0], (Json{{"role", "system"}, {"content", 研究总管::SYSTEM_PROMPT}}));
    EXPECT_EQ(plain[1]["content"], "【人在哪、在看什么】\n入口：全局\n【查重结果】\n库里确实没有这个套路，这个想法是新的。\n"
                                   "【全库现状】\n" + py_repr_json(tools::library_stats()) + "\n");
    EXPECT_EQ(plain[2], (Json{{"role", "user"}, {"content", "要不要试试"}}));
    EXPECT_EQ(support::splitlines(std::string(研究总管::SYSTEM_PROMPT)).size(), 21u);

    上下文 ctx;
    ctx.策略id = "custom_code@a";
    ctx.策略名 = "均线金叉";
    ctx.最近交易 = {trade(-10, "突破"), trade(-20, "回调"), trade(50, "突破")};
    const Json history = Json::array({Json{{"role", "system"}, {"content", "x"}}, Json{{"role", "user"}, {"content", ""}},
                                      Json{{"content", "no role"}}, Json{{"role", "assistant"}, {"content", 42}},
                                      Json{{"role", "user"}, {"content", "之前问过"}, {"时间", "2024-01-01 00:00"}}});
    const Json messages = manager_.组装消息("均线过滤", &ctx, nullptr, history);
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[2], (Json{{"role", "assistant"}, {"content", "42"}}));
    EXPECT_EQ(messages[3], (Json{{"role", "user"}, {"content", "之前问过"}}));
    const std::string facts = messages[1]["content"];
    EXPECT_NE(facts.find("【查重结果：库里已经有这些（不要再造重复品）】\n- 「均线金叉」（经典组）相似度 100%" +
                         std::string(kSpace) + std::string(60, 'x') + "\n"),
              std::string::npos);
    EXPECT_NE(facts.find("【这个策略的病历（深挖方向从它自己的亏损里长出来）】\n- "), std::string::npos);
    EXPECT_NE(facts.find("【⚠ 失败模式：这几条路以前走死过，别再推荐】\n- 均线过滤：别再加均线\n"), std::string::npos);

    const Json verdict = manager_.泼冷水(10, 0.01);
    EXPECT_EQ(verdict["试验次数"], 10);
    EXPECT_EQ(verdict["够格"], false);
}

class ConversationTest : public testing::Test {
protected:
    testkit::InstallTree tree_;
};

TEST_F(ConversationTest, KeepsTheLastFortyEntriesStamped) {
    Json history = Json::array();
    for (int i = 1; i <= 41; ++i) history.push_back(Json{{"role", "user"}, {"content", std::to_string(i)}});
    history[40]["时间"] = "2020-01-01 08:00";
    history[39]["时间"] = "";
    存对话("custom_code@a", history);
    const Json stored = 读对话("custom_code@a");
    ASSERT_EQ(stored.size(), 40u);
    EXPECT_EQ(stored[0]["content"], "2");
    EXPECT_EQ(stored[39]["时间"], "2020-01-01 08:00");
    EXPECT_EQ(stored[38]["时间"].get<std::string>().size(), 16u);
    EXPECT_FALSE(history[0].contains("时间"));  // the caller's list is left alone

    存对话("", Json::array({Json{{"role", "user"}, {"content", "全局的"}}}));
    存对话("custom_code@b", Json::array());
    const Json all = load_conversations();
    EXPECT_EQ(all["全局"][0]["content"], "全局的");
    EXPECT_EQ(读对话("")[0]["content"], "全局的");
    EXPECT_EQ(all["custom_code@b"], Json::array());
    EXPECT_EQ(all["custom_code@a"].size(), 40u);
    EXPECT_EQ(读对话("never"), Json::array());
    // Indent 2, Chinese kept.
    EXPECT_NE(support::read_file(CONVERSATIONS_PATH()).find("\n  \"全局\": [\n"), std::string::npos);
    EXPECT_THROW(存对话("x", Json::array({"not an entry"})), orrery::Error);
    EXPECT_EQ(load_conversations().size(), 3u);
}

TEST_F(ConversationTest, UnreadableFilesAreKeptAsideAndSavesNeverLoseOtherKeys) {
    for (const std::string broken : {"[1, 2]", "{\"a\": ["}) {
        testkit::InstallTree tree;
        support::write_text_atomic(CONVERSATIONS_PATH(), broken);
        EXPECT_EQ(读对话("a"), Json::array());
        存对话("b", Json::array({Json{{"role", "user"}, {"content", "x"}}}));
        EXPECT_EQ(读对话("b").size(), 1u);
        int kept = 0;
        for (const auto& entry : std::filesystem::directory_iterator(tree.runtime_dir())) {
            if (entry.path().filename().string().rfind("ai-conversations.json.unreadable-", 0) == 0) {
                ++kept;
                EXPECT_EQ(support::read_file(entry.path()), broken);
            }
        }
        EXPECT_EQ(kept, 1) << broken;
    }
    // Saves from two threads at once keep every key.
    std::thread first([] {
        for (int i = 0; i < 20; ++i) 存对话("one" + std::to_string(i), Json::array());
    });
    std::thread second([] {
        for (int i = 0; i < 20; ++i) 存对话("two" + std::to_string(i), Json::array());
    });
    first.join();
    second.join();
    EXPECT_EQ(load_conversations().size(), 40u);
}

}  // namespace
}  // namespace orrery::ai::assistant
