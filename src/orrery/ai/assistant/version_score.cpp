#include "orrery/ai/assistant/version_score.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "orrery/ai/assistant/draft_backtest.h"
#include "orrery/backtest/report/html_kit.h"
#include "orrery/research/matrix.h"
#include "orrery/support/pytext.h"

namespace orrery::ai::assistant {

namespace {

constexpr std::string_view 红好 = "#ff6e63";
constexpr std::string_view 绿差 = "#35d3c0";
constexpr std::string_view 存疑橙 = "#e0862c";
constexpr std::string_view 中性 = "#8fa8b8";
constexpr std::string_view 灰 = "#5c6b74";
// The judge sign: U+1F9D1 U+200D U+2696 U+FE0F.
constexpr std::string_view 法官 = "\U0001F9D1\u200D\u2696\uFE0F";

bool present(const Json& record) { return record.is_object() && !record.empty(); }

// A field as a number: absent, null, zero, false or empty is 0; a text is read as a number.
double 读数(const Json& record, std::string_view key) {
    if (!record.is_object()) return 0.0;
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return 0.0;
    if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) {
        const auto& text = it->get_ref<const std::string&>();
        if (text.empty()) return 0.0;
        if (auto v = support::py_float(text)) return *v;
        throw 成绩字段错误("could not convert string to float: '" + text + "'");
    }
    if ((it->is_array() || it->is_object()) && it->empty()) return 0.0;
    throw 成绩字段错误("成绩字段 " + std::string(key) + " 不是数字");
}

// A stored value as a number, nothing when the key is absent or holds null or has no reading.
std::optional<double> 原值(const Json& record, std::string_view key) {
    if (!record.is_object()) return std::nullopt;
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return std::nullopt;
    if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) return support::py_float(it->get_ref<const std::string&>());
    return std::nullopt;
}

const Json& 字段(const Json& record, std::string_view key) {
    static const Json none = nullptr;
    if (!record.is_object()) return none;
    auto it = record.find(key);
    return it == record.end() ? none : *it;
}

std::string signed_general3(double d) {
    std::string text = support::py_format_general(d, 3);
    if (text.empty() || (text[0] != '-' && text[0] != '+')) text.insert(text.begin(), '+');
    return text;
}

std::string delta(std::optional<double> a, std::optional<double> b, bool 越大越好 = true, bool 是笔数 = false) {
    if (!a || !b) return "<td>--</td>";
    const double d = *a - *b;
    if (是笔数) {
        const std::string_view colour = d < 0 ? 存疑橙 : 中性;
        return "<td style='color:" + std::string(colour) + ";'>" + support::py_format_fixed(d, 0, true) + "</td>";
    }
    const bool big = std::fabs(d) > 1e-12;
    const bool good = ((d > 0) == 越大越好) && big;
    const bool bad = ((d > 0) != 越大越好) && big;
    const std::string_view colour = good ? 红好 : bad ? 绿差 : 中性;
    return "<td style='color:" + std::string(colour) + "; font-weight:bold;'>" + signed_general3(d) + "</td>";
}

std::optional<double> times100(bool has, double v) {
    if (!has) return std::nullopt;
    return v * 100.0;
}

}  // namespace

double 算分(const Json& 成绩) {
    if (!present(成绩)) return 0.0;
    const double 收益 = 读数(成绩, "收益率");
    const double 回撤 = std::max(读数(成绩, "最大回撤"), research::回撤下限);
    const double 稳定 = 读数(成绩, "稳定度");
    return 收益 / 回撤 * 稳定;
}

std::string fmt_pct(const Json& value) {
    double x = 0.0;
    if (value.is_number()) {
        x = value.get<double>();
    } else if (value.is_boolean()) {
        x = value.get<bool>() ? 1.0 : 0.0;
    } else if (value.is_string()) {
        auto v = support::py_float(value.get_ref<const std::string&>());
        if (!v) return "--";
        x = *v;
    } else {
        return "--";
    }
    return support::py_format_fixed(x * 100.0, 1, true) + "%";
}

std::string html_escape(std::string_view text) { return backtest::report::html_escape(text); }

std::string 空比较表HTML() { return "<span style='color:#5c6b74;'>还没有可对比的成绩。</span>"; }

std::string 空判决HTML() {
    return "<span style='color:#5c6b74;'>" + std::string(法官) + " 判决区：等一版成绩</span>";
}

std::string 比较表HTML(const Json& 本, const Json& 基, const Json& 持有) {
    const bool 有本 = present(本);
    const bool 有基 = present(基);
    const double 本分 = 算分(本);
    const double 基分 = 算分(基);
    const double 持有收益 = 读数(持有, "收益率");
    const double 跑赢本 = 有本 ? 读数(本, "收益率") - 持有收益 : 0.0;
    const double 跑赢基 = 有基 ? 读数(基, "收益率") - 持有收益 : 0.0;

    std::string html =
        "<table style='font-size:12px; border-collapse:collapse;'><tr><th></th>"
        "<th style='color:#5c6b74; font-weight:normal;'>基准</th>"
        "<th style='color:#5c6b74; font-weight:normal;'>本版</th>"
        "<th style='color:#5c6b74; font-weight:normal;'>Δ</th></tr>";
    auto row = [&html](std::string_view label, const std::string& base_cell, const std::string& this_cell,
                       const std::string& delta_cell) {
        html += "<tr><th style='text-align:left; color:#8fa8b8; font-weight:normal; padding:1px 10px 1px 0;'>";
        html += label;
        html += "</th><td style='padding:1px 10px;'>" + base_cell + "</td><td style='padding:1px 10px;'>" + this_cell +
                "</td>" + delta_cell + "</tr>";
    };
    auto 笔数格 = [](const Json& x) {
        const bool has_key = x.is_object() && x.contains("笔数");
        return (has_key ? support::py_str_json(x["笔数"]) : std::string("--")) + " / " + fmt_pct(字段(x, "胜率"));
    };
    auto 稳定格 = [](const Json& x, bool has) {
        return has ? support::py_format_fixed(读数(x, "稳定度"), 2) : std::string("--");
    };
    auto 分格 = [](double score, bool has) { return has ? support::py_format_fixed(score, 2) : std::string("--"); };
    auto 跑赢格 = [](double v, bool has) { return has ? fmt_pct(Json(v)) : std::string("--"); };

    row("收益率", fmt_pct(字段(基, "收益率")), fmt_pct(字段(本, "收益率")),
        delta(times100(有本, 读数(本, "收益率")), times100(有基, 读数(基, "收益率"))));
    row("最大回撤", fmt_pct(字段(基, "最大回撤")), fmt_pct(字段(本, "最大回撤")),
        delta(times100(有本, 读数(本, "最大回撤")), times100(有基, 读数(基, "最大回撤")), false));
    row("笔数 / 胜率", 笔数格(基), 笔数格(本),
        delta(有本 ? 原值(本, "笔数") : std::nullopt, 有基 ? 原值(基, "笔数") : std::nullopt, true, true));
    row("稳定度（直不直）", 稳定格(基, 有基), 稳定格(本, 有本),
        delta(有本 ? 原值(本, "稳定度") : std::nullopt, 有基 ? 原值(基, "稳定度") : std::nullopt));
    row("分（研究中心口径）", 分格(基分, 有基), 分格(本分, 有本),
        delta(有本 ? std::optional(本分) : std::nullopt, 有基 ? std::optional(基分) : std::nullopt));
    row("vs 买入持有", 跑赢格(跑赢基, 有基), 跑赢格(跑赢本, 有本), delta(times100(有本, 跑赢本), times100(有基, 跑赢基)));
    html += "</table>";
    return html;
}

std::string 判决HTML(const Json& 本, const Json& 基, std::string_view 本版改动) {
    if (!present(本) || !present(基)) {
        return "<span style='color:#5c6b74;'>" + std::string(法官) + " 判决区：等两版成绩才能对比</span>";
    }
    int 改善 = 0, 变差 = 0;
    const double r本 = 读数(本, "收益率"), r基 = 读数(基, "收益率");
    if (r本 > r基) ++改善;
    else if (r本 < r基) ++变差;
    auto 回撤或一 = [](const Json& x) {
        const double v = 读数(x, "最大回撤");
        return v != 0.0 ? v : 1.0;
    };
    if (回撤或一(本) < 回撤或一(基)) ++改善;
    else if (读数(本, "最大回撤") > 读数(基, "最大回撤")) ++变差;
    const double s本 = 算分(本), s基 = 算分(基);
    if (s本 > s基) ++改善;
    else if (s本 < s基) ++变差;
    const bool 存疑 = static_cast<int64_t>(读数(本, "笔数")) < 30;

    std::string word;
    std::string_view colour;
    if (变差 == 0 && 改善 >= 2) {
        word = "真改善";
        colour = 红好;
    } else if (变差 > 改善) {
        word = "变差";
        colour = 绿差;
    } else {
        word = "各有胜负";
        colour = 存疑橙;
    }
    if (存疑) word += "（笔数<30 存疑）";

    auto 年收益 = [](const Json& x) {
        const Json& eq = 字段(x, "equity");
        return eq.is_array() && !eq.empty() ? 逐年收益(eq) : std::map<std::string, double>{};
    };
    const auto 本年 = 年收益(本);
    const auto 基年 = 年收益(基);
    std::set<std::string> years;
    for (const auto& [y, _] : 本年) years.insert(y);
    for (const auto& [y, _] : 基年) years.insert(y);
    std::string chips;
    for (const auto& year : years) {
        auto a = 本年.find(year);
        auto b = 基年.find(year);
        std::string_view mark, chip_colour;
        if (a == 本年.end() || b == 基年.end()) {
            mark = "·";
            chip_colour = 灰;
        } else if (std::fabs(a->second - b->second) < 0.002) {
            mark = "=";
            chip_colour = 灰;
        } else if (a->second > b->second) {
            mark = "✓";
            chip_colour = 红好;
        } else {
            mark = "✗";
            chip_colour = 绿差;
        }
        if (!chips.empty()) chips += ' ';
        chips += "<span style='border:1px solid #2e3f4a; border-radius:3px; padding:0 5px; color:" +
                 std::string(chip_colour) + ";'>" + html_escape(year.size() > 2 ? year.substr(2) : std::string()) +
                 std::string(mark) + "</span>";
    }
    // The summary is the model's text: escaped, so it shows as written and never as markup.
    const std::string change = "<div style='color:#5c6b74; margin-top:4px;'>本版改动：" +
                               (本版改动.empty() ? std::string("--") : html_escape(本版改动)) + "</div>";
    return "<div style='font-size:13px;'>" + std::string(法官) + " 判决：<b style='color:" + std::string(colour) +
           ";'>" + word + "</b>\u3000<span style='color:#5c6b74;'>(" + std::to_string(改善) + "改善/" +
           std::to_string(变差) +
           "变差)</span></div><div style='color:#8fa8b8; margin-top:4px;'>逐年胜负（本 vs 基准）：</div>"
           "<div style='line-height:1.9;'>" +
           (chips.empty() ? std::string("--") : chips) + "</div>" + change;
}

}  // namespace orrery::ai::assistant
