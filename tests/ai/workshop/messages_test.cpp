// Message assembly: compaction of old code blocks, the earlier turns that go along, the editor
// code message and the strip texts.
#include <gtest/gtest.h>

#include "orrery/ai/workshop/messages.h"
#include "orrery/ai/workshop/texts.h"

namespace orrery::ai::workshop {
namespace {

Json entry(const std::string& role, const std::string& content) { return Json{{"role", role}, {"content", content}}; }

TEST(Compaction, ReplacesOnlyBlocksLongerThan400) {
    const std::string keep(400, 'x');
    const std::string cut(401, 'y');
    EXPECT_EQ(史料压缩("a```" + keep + "```b"), "a```" + keep + "```b");
    EXPECT_EQ(史料压缩("a```" + cut + "```b"), "a```python\n#（这一版完整代码略——最新代码见「当前编辑区代码」）\n```b");
    // After a third fence the unclosed rest counts as a block.
    const std::string three = 史料压缩("a```s```b```" + cut);
    EXPECT_EQ(three, "a```s```b```python\n#（这一版完整代码略——最新代码见「当前编辑区代码」）\n");
}

TEST(History, KeepsTheNewestTwelveWithoutNotesFailuresOrEmpties) {
    Json history = Json::array();
    for (int i = 0; i < 20; ++i) history.push_back(entry(i % 2 ? "assistant" : "user", "m" + std::to_string(i)));
    history.push_back(entry("assistant", "✅ V3 已回测完毕"));
    history.push_back(entry("assistant", "⚠ 请求失败（网络）：x"));
    history.push_back(entry("assistant", ""));
    history.push_back(entry("user", "♻ 用户自己这么写"));
    history.push_back(entry("user", "现在发的"));
    const Json prior = 挑选随行历史(history);
    ASSERT_EQ(prior.size(), 12u);
    EXPECT_EQ(prior.back()["content"], "♻ 用户自己这么写");
    EXPECT_EQ(prior.front()["content"], "m9");
    for (const Json& e : prior) EXPECT_NE(e["content"].get<std::string>().rfind("✅", 0), 0u);
}

TEST(EditorCode, InsertedBeforeTheLastMessageCutAt6000) {
    Json messages = Json::array({entry("system", "s"), entry("user", "q")});
    EXPECT_FALSE(插入编辑区代码(messages, "  \n ", 3));
    EXPECT_EQ(messages.size(), 2u);
    EXPECT_TRUE(插入编辑区代码(messages, std::string(6000, 'c'), 3));
    const std::string whole = messages[1]["content"];
    EXPECT_TRUE(whole.starts_with("当前编辑区代码（V3）：\n```python\n"));
    EXPECT_EQ(whole.find("已截断"), std::string::npos);
    EXPECT_TRUE(whole.ends_with(std::string(代码硬性要求)));
    EXPECT_EQ(messages[2]["role"], "user");
    Json longer = Json::array({entry("user", "q")});
    插入编辑区代码(longer, std::string(6001, 'c'), 0);
    EXPECT_NE(longer[0]["content"].get<std::string>().find(std::string(6000, 'c') + "\n# ……（已截断）"), std::string::npos);
}

TEST(Strips, ReportAndPackTexts) {
    assistant::汇报 r;
    r.动作 = "深挖";
    r.方向 = {"一", "二", "三"};
    r.走死过的路 = Json::array({Json{{"方向", "死一"}}, Json{{"方向", "死二"}}});
    r.查重结果 = Json::array({Json::object(), Json::object()});
    EXPECT_EQ(汇报条文本(r), "🧭 查重：库里已经有了 → 建议深挖\u3000方向：一；二\u3000⚠ 走死过：死一");
    EXPECT_EQ(打包条文本(r, 12, 4, "m<1>"),
              "🔧 打包给AI：查重 2 条相似｜历史 12 轮｜编辑区代码 V4｜死路 2 条｜模型 m&lt;1&gt;"
              "\u3000<a href='detail' style='color:#7fd7ff;'>看原文</a>");
    assistant::汇报 fresh;
    fresh.动作 = "造新";
    EXPECT_EQ(汇报条文本(fresh), "🧭 查重：库里没有，这是新想法");
    EXPECT_TRUE(打包条文本(fresh, 0, 0, "?").starts_with("🔧 打包给AI：查重：库里没有｜历史 0 轮｜模型 ?"));
    EXPECT_EQ(打包原文(Json::array({entry("system", "a"), entry("user", "b")})), "【system】\na\n\n════════════\n\n【user】\nb");
}

TEST(Texts, QuickWordsAndPrefixes) {
    EXPECT_EQ(快捷提示("深挖"), 快捷指令[0].提示);
    EXPECT_EQ(快捷提示("讲解"), 快捷指令[2].提示);
    EXPECT_FALSE(快捷提示("迭代x").has_value());
    EXPECT_FALSE(快捷提示("").has_value());
    EXPECT_TRUE(以流程前缀开头("⏸ 触到请求限流"));
    EXPECT_FALSE(以流程前缀开头("V3 还是空白"));
    EXPECT_NE(讨论笔记.find(快捷指令[1].标签), std::string_view::npos);
    EXPECT_NE(回测完毕笔记(2).find(快捷指令[1].标签), std::string::npos);
}

}  // namespace
}  // namespace orrery::ai::workshop
