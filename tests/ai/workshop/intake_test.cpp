// Intake of AI replies: the classification table with both gates, the summary, the line counts by
// the unified diff, and the write into a new or the blank iteration version.
#include <gtest/gtest.h>

#include "fixtures/install_tree.h"
#include "orrery/ai/assistant/draft_ledger.h"
#include "orrery/ai/workshop/intake.h"

namespace orrery::ai::workshop {
namespace {

std::string fenced(const std::string& code, const std::string& tag = "python") {
    return "说明一下：\n```" + tag + "\n" + code + "\n```\n就这样。";
}

const std::string kWhole = "def strategy(df, progress_callback=None):\n    return []";

TEST(ReplyIntake, ClassifiesEachKindOfReply) {
    const struct {
        const char* name;
        std::string reply;
        回复类别 kind;
        std::string bar_start;
    } cases[] = {
        {"no block", "我觉得可以把止损放宽一点。", 回复类别::讨论, ""},
        {"shell command", "运行：\n```\npip install pandas\n```\n", 回复类别::非策略, ""},
        {"tag other than python opens no block", fenced("pip install pandas", "bash"), 回复类别::讨论, ""},
        {"fragment", fenced("trades.append(Trade(a, b))"), 回复类别::片段, "🤖 AI 给的是**代码片段**"},
        {"forbidden", fenced("import os\ndef strategy(df, progress_callback=None):\n    os.system('x')\n    return []"),
         回复类别::违禁, "⚠ AI 输出的代码含违禁内容，已拦截："},
        {"gate", fenced("import scipy\ndef strategy(df, progress_callback=None):\n    return []"), 回复类别::未过检查,
         "⚠ AI 代码没过安全检查，已拦截："},
        {"whole", fenced(kWhole), 回复类别::写入, ""},
        {"helper with (df elsewhere",
         fenced("def helper(x):\n    return Trade(x)\n# uses (df later"), 回复类别::未过检查, "⚠ AI 代码没过安全检查"},
    };
    for (const auto& c : cases) {
        const 回复判定 r = 判定回复(c.reply);
        EXPECT_EQ(r.类别, c.kind) << c.name;
        EXPECT_TRUE(r.栏文本.starts_with(c.bar_start)) << c.name << ": " << r.栏文本;
        if (c.kind == 回复类别::片段) EXPECT_NE(r.栏文本.find("href='full'"), std::string::npos);
    }
}

TEST(ReplyIntake, RenamesTheEntryBeforeTheGateAndWritesThatCode) {
    const 回复判定 r = 判定回复(fenced("CHART_TAXONOMY = {}\ndef main(df, progress_callback=None):\n    return []\n"));
    ASSERT_EQ(r.类别, 回复类别::写入);
    EXPECT_NE(r.代码.find("def strategy(df"), std::string::npos);
    EXPECT_EQ(r.代码.find("main"), std::string::npos);
}

TEST(ReplyIntake, BarsListAtMostFourFindingsOrThreeProblemsEscaped) {
    const 回复判定 many = 判定回复(
        fenced("import os\nimport subprocess\nimport socket\ndef strategy(df, progress_callback=None):\n"
               "    eval('1'); exec('2'); open('x'); __import__('y')\n    return []"));
    ASSERT_EQ(many.类别, 回复类别::违禁);
    const std::string listed = many.栏文本.substr(many.栏文本.find("：") + 3);
    EXPECT_LE(std::count(listed.begin(), listed.end(), ','), 3);
    EXPECT_EQ(listed.find('<'), std::string::npos);
    const 回复判定 gate = 判定回复(fenced("import a1\nimport a2\nimport a3\nimport a4\nimport a5\ndef x(df):\n    return [Trade(1)]"));
    ASSERT_EQ(gate.类别, 回复类别::未过检查);
    EXPECT_EQ(gate.栏文本.find("a4"), std::string::npos);
}

TEST(ReplyIntake, SummaryIsTheFirstProseOrCodeLine) {
    EXPECT_EQ(回复摘要("\n  把止损放宽到 2 ATR  \n```python\nx\n```"), "把止损放宽到 2 ATR");
    EXPECT_EQ(回复摘要("```python\ndef strategy(df):\n```"), "def strategy(df):");
    EXPECT_EQ(回复摘要("   \n```\n```"), "AI 改动");
    EXPECT_EQ(回复摘要(std::string(70, 'a')), std::string(60, 'a'));
}

TEST(ReplyIntake, LineCountsComeFromTheUnifiedDiff) {
    const struct {
        const char* before;
        const char* after;
        long long added, removed;
    } cases[] = {
        {"a\nb\nc", "a\nb\nc", 0, 0},
        {"a\nb\nc", "a\nB\nc", 1, 1},
        {"a\nb", "a\nb\nc\nd", 2, 0},
        {"a\n++x", "a", 0, 1},
        {"a", "a\n++x", 0, 0},  // an added line "++x" reads as "+++x": left out, as the diff rule says
        {"", "x", 1, 0},
    };
    for (const auto& c : cases) {
        const 行数变化 n = 改动行数(c.before, c.after);
        EXPECT_EQ(n.added, c.added) << c.before << " → " << c.after;
        EXPECT_EQ(n.removed, c.removed) << c.before << " → " << c.after;
    }
    EXPECT_EQ(写入栏文本(5, {1, 1}).substr(0, std::string("✏ AI 代码已自动写入 V5（+1 / -1 行）").size()),
              "✏ AI 代码已自动写入 V5（+1 / -1 行）");
    EXPECT_EQ(写入笔记(5, {1, 1}), "✏ 代码已自动写入 V5 代码窗（改了 2 行），自动回测开始…");
}

TEST(ReplyIntake, FillsTheBlankIterationVersionElseAppends) {
    testkit::InstallTree tree;
    写入结果 first = 写入AI代码("s1", "v1", "摘要一");
    EXPECT_TRUE(first.created);
    EXPECT_EQ(first.版本号, 1);
    assistant::存新版本("s1", "v1", "迭代", "迭代新版（待改进）");
    写入结果 fill = 写入AI代码("s1", "v2", "摘要二");
    EXPECT_FALSE(fill.created);
    EXPECT_EQ(fill.版本号, 2);
    auto ledger = assistant::读版本账("s1");
    ASSERT_EQ(ledger.size(), 2u);
    EXPECT_EQ(ledger[1].code, "v2");
    EXPECT_EQ(ledger[1].来源, "迭代");
    assistant::记成绩("s1", ledger[1].draft_id, Json{{"收益率", 0.1}});
    写入结果 after_score = 写入AI代码("s1", "v3", "摘要三");
    EXPECT_TRUE(after_score.created);
    EXPECT_EQ(after_score.版本号, 3);
    EXPECT_EQ(assistant::读版本账("s1").back().来源, "ai");
}

}  // namespace
}  // namespace orrery::ai::workshop
