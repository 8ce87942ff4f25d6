#include <gtest/gtest.h>

#include "center_testing.h"
#include "orrery/ui/research_center/detail_texts.h"
#include "orrery/ui/research_center/workers.h"

namespace orrery::ui::research_center {
namespace {

using testing::figures;

TEST(PerfHtml, OneLineTextsForCellsWithoutFigures) {
    EXPECT_EQ(perf_html(std::nullopt, std::nullopt),
              "<div style='font-size:13px;line-height:1.75;'><span style='color:#7ab8ff;'>空格 —— 这一格还没试过。</span></div>");
    research::格子 marked = figures("a", "RB9999", 0, 0, 0, 0);
    marked.状态 = research::不用试;
    EXPECT_TRUE(perf_html(marked, std::nullopt).contains("标记为不用试：人已判断过</span></div>"));
    marked.备注 = "太贵 & <慢>";
    EXPECT_TRUE(perf_html(marked, std::nullopt).contains("标记为不用试：太贵 &amp; &lt;慢&gt;</span>"));
    research::格子 failed = marked;
    failed.状态 = research::跑失败;
    failed.备注.clear();
    EXPECT_TRUE(perf_html(failed, std::nullopt).endsWith("<span style='color:#e07a70;'>跑失败：</span></div>"));
}

TEST(PerfHtml, RunCellFiguresFollowTheWorkedExamples) {
    research::格子 c = figures("a", "RB9999", 0.2234, 0.1, 68, 0.873);
    c.胜率 = 0.456;
    c.滑点 = 1;
    const QString html = perf_html(c, 4.7);
    for (const char* expected : {"+22.3%", "10.0%", "+111,700 元（本金50万·1手）", "+1,643 元", "2.23", "46%", "4.70",
                              "0.87（越近1曲线越直）", "68（样本充足）", "全部数据", "滑点口径：每笔按 买贵1跳/卖便宜1跳 扣过成本。"}) {
        EXPECT_TRUE(html.contains(QString::fromUtf8(expected))) << expected;
    }
    research::格子 loss = figures("a", "RB9999", -0.069, 0.153, 12, 0.0);
    loss.年限 = 3.0;
    loss.数据起点 = "2023-01-03";
    loss.数据终点 = "2026-01-05";
    const QString lost = perf_html(loss, std::nullopt);
    for (const char* expected : {"-6.9%", "15.3%", "-34,500 元（本金50万·1手）", "-2,875 元", "-0.45", "样本偏少，别当真",
                              "最近 3 年（2023-01-03 → 2026-01-05）", "0 跳滑点"}) {
        EXPECT_TRUE(lost.contains(QString::fromUtf8(expected))) << expected;
    }
    EXPECT_TRUE(lost.contains("color:#6fbf8f;'>　-6.9%"));
    research::格子 none = figures("a", "RB9999", 0.0, 0.0, 0, 0.0);
    const QString empty = perf_html(none, std::nullopt);
    EXPECT_TRUE(empty.contains("color:#e07a70;'>　+0.0%"));
    EXPECT_TRUE(empty.contains("平均每笔</span><span style='color:#e07a70;'>　—"));
    EXPECT_TRUE(empty.contains("跑的时间</span><span style='color:#8b98a5;'>　—"));
}

TEST(VerifyHtml, HeadlineColourFollowsTheDoubtsAndTextsAreEscaped) {
    research::验收单 sheet;
    EXPECT_TRUE(verify_html(sheet).startsWith("<div style='font-size:14px;'><b style='color:#6fbf8f;'>还没验收</b>"
                                              "<span style='color:#8b98a5;'>　（0/0 过）</span></div>"));
    sheet.题们 = {{"靠一笔?", std::string(research::悬), "**一笔** <占> 80%"},
                  {"样本外", std::string(research::过), "ok"},
                  {"参数", std::string(research::没做), "没做"}};
    const QString one = verify_html(sheet);
    EXPECT_TRUE(one.contains("color:#e0b070;'>1 个疑点</b>"));
    EXPECT_TRUE(one.contains("（1/2 过）"));
    EXPECT_TRUE(one.contains("**一笔** &lt;占&gt; 80%"));
    EXPECT_TRUE(one.contains("<span style='color:#66727d;'>—</span>"));
    EXPECT_TRUE(one.endsWith("上不上，你拍板。</div>"));
    sheet.题们.push_back({"b", std::string(research::悬), ""});
    sheet.题们.push_back({"c", std::string(research::悬), ""});
    EXPECT_TRUE(verify_html(sheet).contains("color:#e07a70;'>3 个疑点——问题不小</b>"));
}

TEST(NoteHtml, ParagraphsHeadingsAndEscaping) {
    EXPECT_EQ(note_html(""), "<span style='color:#8b98a5;'>这个策略还没写说明。</span>");
    EXPECT_EQ(note_html(" \n　\r\n"), "<span style='color:#8b98a5;'>这个策略还没写说明。</span>");
    EXPECT_EQ(note_html("甲\r\n\r\n乙"),
              "<div style='line-height:1.8;'><div><div style='margin:2px 0;'>甲</div><div style='margin:2px 0;'>乙</div></div></div>");
    const QString heading = note_html("【入场】金叉买入【】<b>&");
    EXPECT_TRUE(heading.contains("<div style='margin:2px 0;'></div><div style='color:#7fd7ff;font-weight:bold;margin:8px 0 3px 0;'>"
                                 "【入场】</div><div>金叉买入【】&lt;b&gt;&amp;</div>"));
}

TEST(RecordHtml, ItemsOrEmptyNote) {
    ai::tools::病历 record;
    record.总笔数 = 3;
    EXPECT_EQ(record_html(record), "<span style='color:#8b98a5;'>共 3 笔</span><br><span style='color:#8b98a5;'>没长出诊断项（笔数太少？）</span>");
    record.诊断 = {{"靠什么赚", "<大单>", "", Json::object()}};
    const QString html = record_html(record);
    EXPECT_TRUE(html.contains("<b style='color:#7fd7ff;'>靠什么赚</b>：<span style='color:#dfe6ec;'>&lt;大单&gt;</span>"));
    EXPECT_TRUE(html.endsWith("　→ 深挖方向：</div>"));
}

TEST(ThinCurve, KeepsAtMost1200PointsAndTheLastValue) {
    auto sized = [](std::size_t n) {
        std::vector<double> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<double>(i);
        return thin_curve(v);
    };
    EXPECT_EQ(sized(1599).size(), 1599u);
    EXPECT_EQ(sized(1600).size(), 801u);
    EXPECT_EQ(sized(1600).back(), 1599.0);
    EXPECT_EQ(sized(1602).size(), 802u);
    EXPECT_EQ(sized(2399).size(), 1200u);
    EXPECT_TRUE(sized(0).empty());
    EXPECT_EQ(sized(1).size(), 1u);
}

}  // namespace
}  // namespace orrery::ui::research_center
