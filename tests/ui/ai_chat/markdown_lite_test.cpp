// The light Markdown of chat messages: fences and language tags, inline code, bold pairing,
// escaping, line breaks and pipe tables.
#include <gtest/gtest.h>

#include <string>

#include "orrery/ui/ai_chat/markdown_lite.h"

namespace orrery::ui::ai_chat {
namespace {

const std::string PRE =
    "<pre style='background:#060a0d;border:1px solid #2e3f4a;color:#9fe8ff;padding:6px;"
    "font-family:Consolas,monospace;font-size:12px;'>";
const std::string CODE = "<code style='color:#ffd479;'>";

TEST(MarkdownLite, InlineMarkupAndCodeBlocks) {
    struct Case {
        const char* name;
        std::string text;
        std::string html;
    };
    for (const Case& c : std::vector<Case>{
             {"empty", "", ""},
             {"escaped with breaks", "a<b> & \"c\" 'd'\ne", "a&lt;b&gt; &amp; &quot;c&quot; &#x27;d&#x27;<br>e"},
             {"two bold runs", "**a** and **b**", "<b>a</b> and <b>b</b>"},
             {"third occurrence vanishes", "**a** **b", "<b>a</b> b"},
             {"three asterisks", "***x***", "<b>*x</b>*"},
             {"bold does not pair across code", "**a `c` b**", "a " + CODE + "c</code> b"},
             {"inline code keeps asterisks, escapes, breaks", "`**x**<\ny`", CODE + "**x**&lt;<br>y</code>"},
             {"two backticks give an empty code element", "a``b", "a" + CODE + "</code>b"},
             {"unclosed backtick runs to the end", "a`b\nc", "a" + CODE + "b<br>c</code>"},
             {"letters-only tag dropped", "```python\nx = 1\n```", PRE + "x = 1\n</pre>"},
             {"CJK tag dropped", "```代码\nx\n```", PRE + "x\n</pre>"},
             {"tag with a digit kept", "```py3\nx\n```", PRE + "py3\nx\n</pre>"},
             {"tag with a sign kept", "```c++\nx\n```", PRE + "c++\nx\n</pre>"},
             {"fence then line break keeps it", "```\nx```", PRE + "\nx</pre>"},
             {"part without a line break stays whole", "```abc```", PRE + "abc</pre>"},
             {"unclosed fence", "t```sh\n**b** `c` <d>", "t" + PRE + "**b** `c` &lt;d&gt;</pre>"},
             {"prose around fences", "a\n```\nb\n```\nc", "a<br>" + PRE + "\nb\n</pre><br>c"},
             {"tag typed as text is escaped", "<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"},
             {"pipes without a delimiter row stay text", "a | b\nc | d", "a | b<br>c | d"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render_markdown_lite(c.text), c.html);
    }
}

const std::string TABLE_OPEN =
    "<table border='1' cellspacing='0' cellpadding='4' style='border-collapse:collapse;border-color:#2e3f4a;"
    "margin:4px 0;'>";
std::string th(const std::string& body, const std::string& align = "") {
    return "<th style='border:1px solid #2e3f4a;background:#16232c;color:#7fd7ff;'" + align + ">" + body + "</th>";
}
std::string td(const std::string& body, const std::string& align = "") {
    return "<td style='border:1px solid #2e3f4a;'" + align + ">" + body + "</td>";
}

TEST(MarkdownLite, PipeTablesBecomeTables) {
    const std::string text =
        "回测对比：\n"
        "| 品种 | 收益率 | **胜率** |\n"
        "| :--- | ---: | :-: |\n"
        "| RB | 12.5% | `0.41` |\n"
        "| I \\| J | -3% |\n"
        "\n"
        "结论见上。";
    const std::string html = "回测对比：" + TABLE_OPEN +                                              //
                             "<tr>" + th("品种", " align='left'") + th("收益率", " align='right'") +  //
                             th("<b>胜率</b>", " align='center'") + "</tr>" +                        //
                             "<tr>" + td("RB", " align='left'") + td("12.5%", " align='right'") +    //
                             td(CODE + "0.41</code>", " align='center'") + "</tr>" +                 //
                             "<tr>" + td("I | J", " align='left'") + td("-3%", " align='right'") +   //
                             td("", " align='center'") + "</tr>" +                                   //
                             "</table><br>结论见上。";
    EXPECT_EQ(render_markdown_lite(text), html);

    // Without outer pipes, at the very end, and a table inside a fence stays code.
    EXPECT_EQ(render_markdown_lite("a | b\n--|--\n1 | <2>"),
              TABLE_OPEN + "<tr>" + th("a") + th("b") + "</tr><tr>" + td("1") + td("&lt;2&gt;") + "</tr></table>");
    EXPECT_EQ(render_markdown_lite("```\n|a|\n|-|\n```"), PRE + "\n|a|\n|-|\n</pre>");
    // A delimiter row whose cell count differs from the header's is no table.
    EXPECT_EQ(render_markdown_lite("|a|b|\n|-|\n|1|2|"), "|a|b|<br>|-|<br>|1|2|");
}

}  // namespace
}  // namespace orrery::ui::ai_chat
