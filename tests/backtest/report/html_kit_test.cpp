#include "orrery/backtest/report/html_kit.h"

#include <gtest/gtest.h>

namespace orrery::backtest::report {
namespace {

TEST(ReportHtmlKit, EscapesEveryMarkupCharacter) {
    EXPECT_EQ(html_escape("<b>\"A&B's\"</b>"), "&lt;b&gt;&quot;A&amp;B&#x27;s&quot;&lt;/b&gt;");
    EXPECT_EQ(html_escape("双均线"), "双均线");
}

TEST(ReportHtmlKit, KeyValueTableFillsTheLastRowWithEmptyCells) {
    EXPECT_EQ(kv表({}), "<table width='100%' cellspacing='0' cellpadding='3'></table>");
    const std::string three = kv表({{"a", "1"}, {"b", "2"}, {"c", "3"}});
    EXPECT_NE(three.find("<tr><td width='15.0%' style='color:#8fa3af;'>c</td><td width='35.0%' style='color:#e8f3f9;'>3</td>"
                         "<td width='15.0%'></td><td width='35.0%'></td></tr>"),
              std::string::npos);
    EXPECT_THROW(kv表({{"a", "1"}}, 0), std::invalid_argument);
}

TEST(ReportHtmlKit, NumericTableRefusesWidthsThatMissOneHundred) {
    struct Case {
        std::vector<Width> widths;
        bool ok;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{50, 50}, true, ""},
        {{8.0, 7.66, 7.66, 7.66, 7.66, 7.66, 7.66, 7.66, 7.66, 7.66, 7.66, 7.66, 7.66}, true, ""},
        {{51, 50}, false, "列宽加和必须≈100，现在是 101"},
        {{49, 50}, false, "列宽加和必须≈100，现在是 99"},
        {{16, 42, 16, 42}, false, "列宽加和必须≈100，现在是 116"},
    };
    for (const Case& c : cases) {
        try {
            数表({}, {}, c.widths);
            EXPECT_TRUE(c.ok) << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.ok);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(ReportHtmlKit, NumericTableCellsKeepTheirOwnColourAndCarryRowStyles) {
    const std::string html = 数表({"方向", "盈亏"}, {{"多单", "<span style='color:#ff6e63;'>+1</span>"}, {"空单", "-"}},
                                 {16, 84}, 1, std::vector<std::string>{"background:#1b2a36;", ""}, "");
    EXPECT_NE(html.find("<td width='84%' align='right' style='background:#1b2a36;'><span"), std::string::npos);
    EXPECT_NE(html.find("<td width='16%' style='color:#e8f3f9;'>空单</td>"), std::string::npos);
    EXPECT_NE(html.find("<td width='16%' style='color:#8fa3af;background:#16212b;'>方向</td>"), std::string::npos);
}

TEST(ReportHtmlKit, NumberFormatsAndCushionText) {
    EXPECT_EQ(f(std::nullopt), "-");
    EXPECT_EQ(f(1234567.4), "1,234,567");
    EXPECT_EQ(f(0.0, Fmt::SignedPct2), "+0.00%");
    EXPECT_EQ(f(-3210.0, Fmt::SignedGrouped0), "-3,210");
    EXPECT_EQ(垫文本(std::nullopt), "-");
    EXPECT_EQ(垫文本(CushionReturn{0.1234, 56000, false}), "+12.3%（垫 56,000）");
    EXPECT_EQ(垫文本(CushionReturn{-0.02, 1000, true}), "⚠-2.0%（垫 1,000） 扛不住回撤");
    EXPECT_EQ(钱色(0.0), 赚);
    EXPECT_EQ(钱色(-1e-12), 亏);
    EXPECT_EQ(钱色(NAN), 亏);
}

}  // namespace
}  // namespace orrery::backtest::report
