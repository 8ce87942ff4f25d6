// The version score, the signed percentage and the verify sheet's table and verdict.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "orrery/ai/assistant/version_score.h"

namespace orrery::ai::assistant {
namespace {

TEST(VersionScore, FollowsTheResearchFormulaWithTheDrawdownFloor) {
    struct Case {
        const char* record;
        double score;
    };
    for (const Case& c : std::vector<Case>{
             {"null", 0.0},
             {"{}", 0.0},
             {R"({"收益率": 0.25, "最大回撤": 0.10, "稳定度": 0.8})", 2.0},
             {R"({"收益率": 0.01, "稳定度": 1.0})", 10.0},
             {R"({"收益率": 0.01, "最大回撤": 0, "稳定度": 1.0})", 10.0},
             {R"({"收益率": 0.01, "最大回撤": 0.0005, "稳定度": 1.0})", 10.0},
             {R"({"收益率": 0.5, "最大回撤": 0.1})", 0.0},
             {R"({"收益率": 0.5, "最大回撤": 0.1, "稳定度": 0})", 0.0},
             {R"({"收益率": -0.05, "最大回撤": 0.20, "稳定度": 0.5})", -0.125},
             {R"({"收益率": 0.30, "最大回撤": 0.85, "稳定度": 1.0})", 0.30 / 0.85},
             {R"({"收益率": "0.2", "最大回撤": "", "稳定度": null})", 0.0},
             {R"({"收益率": "0.02", "最大回撤": "0.01", "稳定度": true})", 2.0},
         }) {
        EXPECT_NEAR(算分(Json::parse(c.record)), c.score, 1e-12) << c.record;
    }
}

TEST(VersionScore, TextThatIsNoNumberIsAnError) {
    EXPECT_THROW(算分(Json::parse(R"({"收益率": "abc", "稳定度": 1})")), 成绩字段错误);
}

TEST(VersionScore, SignedPercentage) {
    struct Case {
        Json value;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{
             {nullptr, "--"},
             {"", "--"},
             {"abc", "--"},
             {Json::array(), "--"},
             {"0.05", "+5.0%"},
             {0.1234, "+12.3%"},
             {-0.05, "-5.0%"},
             {0, "+0.0%"},
             {-0.0004, "-0.0%"},
             {std::numeric_limits<double>::quiet_NaN(), "+nan%"},
         }) {
        EXPECT_EQ(fmt_pct(c.value), c.text) << c.value.dump();
    }
}

TEST(VersionScore, HtmlEscapeCoversMarkupAndQuotes) {
    EXPECT_EQ(html_escape(R"(<b a="1">&'x'</b>)"), "&lt;b a=&quot;1&quot;&gt;&amp;&#x27;x&#x27;&lt;/b&gt;");
}

// The difference cell of a table row: the row's label up to the end of its </tr>.
std::string row_of(const std::string& html, const std::string& label) {
    const auto start = html.find(">" + label + "</th>");
    if (start == std::string::npos) return {};
    return html.substr(start, html.find("</tr>", start) - start);
}

TEST(VerifySheet, TableWithoutBaseShowsDashesInEveryBaseCellAndDelta) {
    const Json 本 = Json::parse(R"({"收益率": 0.12, "最大回撤": 0.05, "笔数": 40, "胜率": 0.5, "稳定度": 0.9})");
    const std::string html = 比较表HTML(本, Json::object(), Json::object());
    for (const char* label : {"收益率", "最大回撤", "稳定度（直不直）", "分（研究中心口径）", "vs 买入持有"}) {
        const std::string row = row_of(html, label);
        EXPECT_NE(row.find("<td style='padding:1px 10px;'>--</td>"), std::string::npos) << label;
        EXPECT_NE(row.find("<td>--</td>"), std::string::npos) << label;
    }
    EXPECT_NE(row_of(html, "笔数 / 胜率").find("<td style='padding:1px 10px;'>-- / --</td>"), std::string::npos);
    EXPECT_NE(row_of(html, "笔数 / 胜率").find("40 / +50.0%"), std::string::npos);
    // No buy-and-hold: the excess return is the version's own return.
    EXPECT_NE(row_of(html, "vs 买入持有").find("+12.0%"), std::string::npos);
}

TEST(VerifySheet, DifferenceCellsColourByDirection) {
    const Json 基 = Json::parse(R"({"收益率": 0.10, "最大回撤": 0.10, "笔数": 43, "稳定度": 0.5})");
    struct Case {
        const char* 本;
        const char* label;
        const char* cell;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"收益率": 0.105, "最大回撤": 0.10, "笔数": 43, "稳定度": 0.5})", "收益率",
              "<td style='color:#ff6e63; font-weight:bold;'>+0.5</td>"},
             {R"({"收益率": 0.10, "最大回撤": 0.11, "笔数": 43, "稳定度": 0.5})", "最大回撤",
              "<td style='color:#35d3c0; font-weight:bold;'>+1</td>"},
             {R"({"收益率": 0.10, "最大回撤": 0.08, "笔数": 43, "稳定度": 0.5})", "最大回撤",
              "<td style='color:#ff6e63; font-weight:bold;'>-2</td>"},
             {R"({"收益率": 0.10, "最大回撤": 0.10, "笔数": 43, "稳定度": 0.5})", "收益率",
              "<td style='color:#8fa8b8; font-weight:bold;'>+0</td>"},
             {R"({"收益率": 0.10, "最大回撤": 0.10, "笔数": 40, "稳定度": 0.5})", "笔数 / 胜率",
              "<td style='color:#e0862c;'>-3</td>"},
             {R"({"收益率": 0.10, "最大回撤": 0.10, "笔数": 43, "稳定度": 0.5})", "笔数 / 胜率",
              "<td style='color:#8fa8b8;'>+0</td>"},
             {R"({"收益率": 0.10, "最大回撤": 0.10, "笔数": 43})", "稳定度（直不直）", "<td>--</td>"},
         }) {
        const std::string row = row_of(比较表HTML(Json::parse(c.本), 基, Json::object()), c.label);
        EXPECT_NE(row.find(c.cell), std::string::npos) << c.本 << " / " << c.label << "\n" << row;
    }
    // A record without 稳定度 shows 0.00 in its own cell.
    const std::string row = row_of(比较表HTML(Json::parse(R"({"收益率": 0.1})"), 基, Json::object()), "稳定度（直不直）");
    EXPECT_NE(row.find(">0.00</td>"), std::string::npos) << row;
}

TEST(VerifySheet, VerdictCountsAndWord) {
    struct Case {
        const char* 本;
        const char* 基;
        const char* word;
        const char* colour;
        const char* counts;
    };
    const char* base = R"({"收益率": 0.10, "最大回撤": 0.10, "笔数": 40, "稳定度": 0.5})";
    for (const Case& c : std::vector<Case>{
             {R"({"收益率": 0.20, "最大回撤": 0.05, "笔数": 40, "稳定度": 0.5})", base, "真改善", "#ff6e63", "(3改善/0变差)"},
             {R"({"收益率": 0.20, "最大回撤": 0.10, "笔数": 40, "稳定度": 0.5})", base, "真改善", "#ff6e63", "(2改善/0变差)"},
             {R"({"收益率": 0.11, "最大回撤": 0.10, "笔数": 40, "稳定度": 0.4})", base, "各有胜负", "#e0862c", "(1改善/1变差)"},
             {R"({"收益率": 0.10, "最大回撤": 0.10, "笔数": 40, "稳定度": 0.5})", base, "各有胜负", "#e0862c", "(0改善/0变差)"},
             {R"({"收益率": 0.05, "最大回撤": 0.12, "笔数": 40, "稳定度": 0.6})", base, "变差", "#35d3c0", "(0改善/3变差)"},
             // Drawdown missing here against 0.10 there: neither counter moves.
             {R"({"收益率": 0.10, "笔数": 40})", R"({"收益率": 0.10, "最大回撤": 0.10, "笔数": 40})", "各有胜负",
              "#e0862c", "(0改善/0变差)"},
             // Base drawdown missing against 0.05: an improvement.
             {R"({"收益率": 0.10, "最大回撤": 0.05, "笔数": 40, "稳定度": 0.5})",
              R"({"收益率": 0.10, "笔数": 40, "稳定度": 50})", "各有胜负", "#e0862c", "(1改善/1变差)"},
         }) {
        const std::string html = 判决HTML(Json::parse(c.本), Json::parse(c.基), "");
        EXPECT_NE(html.find(std::string("<b style='color:") + c.colour + ";'>" + c.word + "</b>"), std::string::npos)
            << c.本 << "\n" << html;
        EXPECT_NE(html.find(c.counts), std::string::npos) << c.本 << "\n" << html;
    }
}

TEST(VerifySheet, FewTradesAreDoubtful) {
    const Json 基 = Json::parse(R"({"收益率": 0.10, "最大回撤": 0.10, "笔数": 40, "稳定度": 0.5})");
    for (const auto& [trades, doubtful] : std::vector<std::pair<Json, bool>>{{29, true}, {30, false}, {nullptr, true}}) {
        Json 本 = Json::parse(R"({"收益率": 0.20, "最大回撤": 0.05, "稳定度": 0.5})");
        if (!trades.is_null()) 本["笔数"] = trades;
        const std::string html = 判决HTML(本, 基, "");
        EXPECT_EQ(html.find("真改善（笔数<30 存疑）</b>") != std::string::npos, doubtful) << trades;
        EXPECT_NE(html.find("color:#ff6e63;'>真改善"), std::string::npos);
    }
}

TEST(VerifySheet, YearChipsAndEscapedSummary) {
    auto record = [](std::vector<std::pair<const char*, double>> points) {
        Json eq = Json::array();
        for (auto& [t, v] : points) eq.push_back(Json::array({t, v}));
        return Json{{"收益率", 0.1}, {"最大回撤", 0.1}, {"笔数", 40}, {"稳定度", 0.5}, {"equity", eq}};
    };
    const Json 本 = record({{"2021-01-04 09:00:00", 100}, {"2021-12-31 15:00:00", 110}, {"2022-01-04 09:00:00", 100},
                           {"2022-12-30 15:00:00", 100.1}, {"2023-01-03 09:00:00", 100}, {"2023-12-29 15:00:00", 120}});
    const Json 基 = record({{"2022-01-04 09:00:00", 100}, {"2022-12-30 15:00:00", 100}, {"2023-01-03 09:00:00", 100},
                           {"2023-12-29 15:00:00", 110}, {"2024-01-02 09:00:00", 100}, {"2024-12-31 15:00:00", 120}});
    const std::string html = 判决HTML(本, 基, "<script>alert('x')</script> & 止损");
    const auto p21 = html.find("color:#5c6b74;'>21·</span>");
    const auto p22 = html.find("color:#5c6b74;'>22=</span>");
    const auto p23 = html.find("color:#ff6e63;'>23✓</span>");
    const auto p24 = html.find("color:#5c6b74;'>24·</span>");
    ASSERT_NE(p21, std::string::npos) << html;
    ASSERT_NE(p22, std::string::npos);
    ASSERT_NE(p23, std::string::npos);
    ASSERT_NE(p24, std::string::npos);
    EXPECT_LT(p21, p22);
    EXPECT_LT(p22, p23);
    EXPECT_LT(p23, p24);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find("本版改动：&lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt; &amp; 止损</div>"), std::string::npos);

    Json flat = 本;
    flat.erase("equity");
    const std::string none = 判决HTML(flat, flat, "");
    EXPECT_NE(none.find("<div style='line-height:1.9;'>--</div>"), std::string::npos);
    EXPECT_NE(none.find("本版改动：--</div>"), std::string::npos);
    EXPECT_NE(判决HTML(本, Json::object(), "x").find("判决区：等两版成绩才能对比"), std::string::npos);
}

}  // namespace
}  // namespace orrery::ai::assistant
