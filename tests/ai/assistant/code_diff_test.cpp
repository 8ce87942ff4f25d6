// The unified code diff, its line kinds and its rich text with the line cap.
#include <gtest/gtest.h>

#include <string>

#include "orrery/ai/assistant/code_diff.h"

namespace orrery::ai::assistant {
namespace {

std::string numbered(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

int count_of(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    for (const auto& l : lines) n += l.starts_with(prefix) ? 1 : 0;
    return n;
}

TEST(CodeDiff, EqualLineListsGiveNoDiff) {
    for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
             {"", ""}, {"a\nb\n", "a\nb\n"}, {"a\r\nb\r\n", "a\nb\n"}, {"a\nb", "a\nb\n"}, {"a\x1c" "b", "a\nb"}}) {
        EXPECT_TRUE(code_diff_lines(a, b).empty()) << a;
        EXPECT_EQ(code_diff_html(code_diff_lines(a, b)),
                  "<pre style='font-family:Consolas,monospace; font-size:12px;'>"
                  "<span style='color:#5c6b74;'>两版代码完全一致。</span></pre>");
    }
}

TEST(CodeDiff, HeadersAndRanges) {
    EXPECT_EQ(code_diff_lines("", "a\nb\nc\nd\n"),
              (std::vector<std::string>{"--- 旧版", "+++ 新版", "@@ -0,0 +1,4 @@", "+a", "+b", "+c", "+d"}));
    EXPECT_EQ(code_diff_lines("", "a")[2], "@@ -0,0 +1 @@");
    EXPECT_EQ(code_diff_lines("a\nb\nc", "")[2], "@@ -1,3 +0,0 @@");
    // One changed line in the middle: three unchanged lines on each side.
    std::string changed = numbered(1, 20);
    changed.replace(changed.find("line 10\n"), 8, "LINE 10\n");
    const auto lines = code_diff_lines(numbered(1, 20), changed);
    EXPECT_EQ(lines, (std::vector<std::string>{"--- 旧版", "+++ 新版", "@@ -7,7 +7,7 @@", " line 7", " line 8", " line 9",
                                               "-line 10", "+LINE 10", " line 11", " line 12", " line 13"}));
}

TEST(CodeDiff, SixUnchangedLinesShareAHunkSevenSplitIt) {
    for (const auto& [gap, hunks] : std::vector<std::pair<int, int>>{{6, 1}, {7, 2}}) {
        std::string changed = numbered(1, 30);
        changed.replace(changed.find("line 5\n"), 7, "X\n");
        const std::string second = "line " + std::to_string(5 + gap + 1) + "\n";
        changed.replace(changed.find(second), second.size(), "Y\n");
        EXPECT_EQ(count_of(code_diff_lines(numbered(1, 30), changed), "@@"), hunks) << gap;
    }
}

TEST(CodeDiff, LineKinds) {
    struct Case {
        const char* line;
        DiffLineKind kind;
    };
    for (const Case& c : std::vector<Case>{{"+x", DiffLineKind::added},
                                           {"+++ 新版", DiffLineKind::context},
                                           {"+++x", DiffLineKind::context},
                                           {"-x", DiffLineKind::removed},
                                           {"---x", DiffLineKind::context},
                                           {"@@ -1 +1 @@", DiffLineKind::hunk},
                                           {" x", DiffLineKind::context},
                                           {"", DiffLineKind::context}}) {
        EXPECT_EQ(diff_line_kind(c.line), c.kind) << c.line;
    }
}

TEST(CodeDiff, RichTextEscapesAndCaps) {
    const auto lines = code_diff_lines("if a < b and c > 'd' & \"e\":\n", "<b>x</b>\n");
    const std::string html = code_diff_html(lines);
    EXPECT_NE(html.find("<span style='color:#ff8a80;'>-if a &lt; b and c &gt; &#x27;d&#x27; &amp; &quot;e&quot;:</span>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<span style='color:#7ce38b;'>+&lt;b&gt;x&lt;/b&gt;</span>"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);

    // 2 000 added lines: the diff is whole, the rich text shows exactly its first 1200 lines.
    const auto big = code_diff_lines("", numbered(1, 2000));
    ASSERT_EQ(big.size(), 2003u);
    const std::string capped = code_diff_html(big);
    int spans = 0;
    for (auto p = capped.find("<span"); p != std::string::npos; p = capped.find("<span", p + 1)) ++spans;
    EXPECT_EQ(spans, 1200);
    EXPECT_NE(capped.find("+line 1197</span></pre>"), std::string::npos);
    EXPECT_EQ(capped.find("两版代码完全一致"), std::string::npos);
}

}  // namespace
}  // namespace orrery::ai::assistant
