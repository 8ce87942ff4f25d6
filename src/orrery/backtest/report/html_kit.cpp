#include "orrery/backtest/report/html_kit.h"

#include <cmath>
#include <stdexcept>

#include "orrery/support/pytext.h"

namespace orrery::backtest::report {

using support::py_format_fixed;
using support::py_format_general;
using support::py_format_grouped;
using support::py_format_percent;

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#x27;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string 章(std::string_view title) {
    std::string out = "<div style='color:";
    out += H;
    out += ";font-size:15px;font-weight:bold;border-bottom:1px solid #2c3b46;margin:14px 0 6px 0;padding-bottom:3px;'>";
    out += title;
    out += "</div>";
    return out;
}

namespace {
constexpr std::string_view kTableOpen = "<table width='100%' cellspacing='0' cellpadding='3'>";
}  // namespace

std::string kv表(const std::vector<std::pair<std::string, std::string>>& rows, int 列数) {
    if (列数 < 1) throw std::invalid_argument("列数必须≥1");
    const double 对宽 = 100.0 / 列数;
    const std::string 标签宽 = py_format_fixed(support::py_round(对宽 * 0.3, 1), 1);
    const std::string 值宽 = py_format_fixed(support::py_round(对宽 * 0.7, 1), 1);
    std::string out(kTableOpen);
    for (std::size_t start = 0; start < rows.size(); start += static_cast<std::size_t>(列数)) {
        out += "<tr>";
        std::size_t in_row = 0;
        for (std::size_t i = start; i < rows.size() && in_row < static_cast<std::size_t>(列数); ++i, ++in_row) {
            out += "<td width='" + 标签宽 + "%' style='color:" + std::string(K) + ";'>" + rows[i].first +
                   "</td><td width='" + 值宽 + "%' style='color:" + std::string(V) + ";'>" + rows[i].second + "</td>";
        }
        for (; in_row < static_cast<std::size_t>(列数); ++in_row)
            out += "<td width='" + 标签宽 + "%'></td><td width='" + 值宽 + "%'></td>";
        out += "</tr>";
    }
    out += "</table>";
    return out;
}

std::string Width::text() const {
    return whole ? support::py_format_fixed(value, 0) : support::py_repr(value);
}

std::string 数表(const std::vector<std::string>& 表头, const std::vector<std::vector<std::string>>& 行们,
                const std::vector<Width>& 列宽, std::size_t 右对齐从,
                const std::optional<std::vector<std::string>>& 行样式, std::string_view 字号) {
    double sum = 0.0;
    bool all_whole = true;
    for (const Width& w : 列宽) {
        sum += w.value;
        all_whole = all_whole && w.whole;
    }
    if (!(std::fabs(sum - 100.0) < 1.0)) {
        const Width total = all_whole ? Width(static_cast<int>(sum)) : Width(sum);
        throw std::invalid_argument("列宽加和必须≈100，现在是 " + total.text());
    }
    if (行样式 && !行样式->empty() && 行样式->size() < 行们.size())
        throw std::invalid_argument("行样式比行少");
    const std::string 尺 = 字号.empty() ? std::string() : "font-size:" + std::string(字号) + ";";
    auto 齐 = [&](std::size_t i) { return i >= 右对齐从 ? std::string(" align='right'") : std::string(); };

    std::string out(kTableOpen);
    out += "<tr>";
    for (std::size_t i = 0; i < 表头.size() && i < 列宽.size(); ++i) {
        out += "<td width='" + 列宽[i].text() + "%'" + 齐(i) + " style='color:" + std::string(K) +
               ";background:#16212b;" + 尺 + "'>" + 表头[i] + "</td>";
    }
    out += "</tr>";
    for (std::size_t r = 0; r < 行们.size(); ++r) {
        const std::vector<std::string>& row = 行们[r];
        if (row.size() > 列宽.size()) throw std::invalid_argument("一行的格子比列宽多");
        const std::string 底 = (行样式 && !行样式->empty()) ? (*行样式)[r] : std::string();
        out += "<tr>";
        for (std::size_t i = 0; i < row.size(); ++i) {
            const std::string 色 =
                row[i].find("color") != std::string::npos ? std::string() : "color:" + std::string(V) + ";";
            out += "<td width='" + 列宽[i].text() + "%'" + 齐(i) + " style='" + 色 + 底 + 尺 + "'>" + row[i] + "</td>";
        }
        out += "</tr>";
    }
    out += "</table>";
    return out;
}

std::string_view 钱色(double v) { return v >= 0 ? 赚 : 亏; }

std::string fmt(double v, Fmt format) {
    switch (format) {
        case Fmt::Grouped0: return py_format_grouped(v, 0);
        case Fmt::SignedGrouped0: return py_format_grouped(v, 0, true);
        case Fmt::SignedGrouped1: return py_format_grouped(v, 1, true);
        case Fmt::Fixed1: return py_format_fixed(v, 1);
        case Fmt::Fixed2: return py_format_fixed(v, 2);
        case Fmt::SignedFixed2: return py_format_fixed(v, 2, true);
        case Fmt::Pct0: return py_format_percent(v, 0);
        case Fmt::Pct1: return py_format_percent(v, 1);
        case Fmt::Pct2: return py_format_percent(v, 2);
        case Fmt::SignedPct1: return py_format_percent(v, 1, true);
        case Fmt::SignedPct2: return py_format_percent(v, 2, true);
        case Fmt::General: return py_format_general(v);
    }
    return py_format_general(v);
}

std::string f(std::optional<double> v, Fmt format, std::string_view 空) {
    if (!v) return std::string(空);
    return fmt(*v, format);
}

std::string 垫文本(const std::optional<CushionReturn>& info) {
    if (!info) return "-";
    std::string text = py_format_fixed(info->rate * 100.0, 1, true) + "%（垫 " + py_format_grouped(info->denom, 0) + "）";
    if (info->warn) text = "⚠" + text + " 扛不住回撤";
    return text;
}

}  // namespace orrery::backtest::report
