#pragma once
// The building blocks of the detailed backtest report: one rich-text document (Qt's HTML subset)
// made of chapter headings and tables. Every function returns one fragment; callers join them
// without separators. The kit inserts its text arguments as they are (callers put markup into
// them), so any text that comes from outside the program (strategy names, trade reasons, error
// messages, diagnosis texts) goes through html_escape before it reaches a fragment.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orrery/backtest/report_metrics.h"

namespace orrery::backtest::report {

// Colours of the report.
inline constexpr std::string_view H = "#7fd7ff";   // chapter headings
inline constexpr std::string_view K = "#8fa3af";   // labels, table headers, notes
inline constexpr std::string_view V = "#e8f3f9";   // values
inline constexpr std::string_view 赚 = "#ff6e63";  // profit
inline constexpr std::string_view 亏 = "#35d3c0";  // loss
inline constexpr std::string_view 警 = "#e0b070";  // warnings

// &, <, >, " and ' as entities (&amp; &lt; &gt; &quot; &#x27;).
std::string html_escape(std::string_view text);

// Chapter heading.
std::string 章(std::string_view title);

// Label/value table with `列数` pairs per row (at least 1; std::invalid_argument otherwise).
std::string kv表(const std::vector<std::pair<std::string, std::string>>& rows, int 列数 = 2);

// A column width in percent: a whole number is written without a decimal point (22), a decimal
// width keeps its shortest form (8.0, 7.66).
struct Width {
    double value;
    bool whole;
    Width(int v) : value(v), whole(true) {}  // NOLINT: widths are written as plain numbers
    Width(double v) : value(v), whole(false) {}  // NOLINT
    std::string text() const;
};

// Numeric table: shaded header row, columns from `右对齐从` right-aligned, widths in percent that
// must add up to 100 within 1.0 (std::invalid_argument "列宽加和必须≈100，现在是 <sum>"). `行样式`
// holds one extra cell style per body row (empty: none); `字号` a font size such as "11px".
std::string 数表(const std::vector<std::string>& 表头, const std::vector<std::vector<std::string>>& 行们,
                const std::vector<Width>& 列宽, std::size_t 右对齐从 = 1,
                const std::optional<std::vector<std::string>>& 行样式 = std::nullopt, std::string_view 字号 = "");

// Profit colour for v >= 0 (zero included), loss colour otherwise (NaN included).
std::string_view 钱色(double v);

// The number formats of the report.
enum class Fmt {
    Grouped0,        // {:,.0f}
    SignedGrouped0,  // {:+,.0f}
    SignedGrouped1,  // {:+,.1f}
    Fixed1,          // {:.1f}
    Fixed2,          // {:.2f}
    SignedFixed2,    // {:+.2f}
    Pct0,            // {:.0%}
    Pct1,            // {:.1%}
    Pct2,            // {:.2%}
    SignedPct1,      // {:+.1%}
    SignedPct2,      // {:+.2%}
    General,         // {:g}
};
std::string fmt(double v, Fmt f);

// `空` for an absent value, otherwise the value in the format (NaN is written nan).
std::string f(std::optional<double> v, Fmt format = Fmt::Grouped0, std::string_view 空 = "-");

// One line for a cushion return: "+12.3%（垫 56,000）", with "⚠…扛不住回撤" when warned; "-" without.
std::string 垫文本(const std::optional<CushionReturn>& info);

}  // namespace orrery::backtest::report
