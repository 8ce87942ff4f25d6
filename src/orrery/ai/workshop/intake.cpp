#include "orrery/ai/workshop/intake.h"

#include <array>

#include <fmt/format.h>

#include "orrery/ai/assistant/code_tools.h"
#include "orrery/ai/workshop/texts.h"
#include "orrery/backtest/code_guard.h"
#include "orrery/support/difflib.h"
#include "orrery/support/utf8.h"

namespace orrery::ai::workshop {
namespace {

constexpr std::array<std::string_view, 4> kStrategyMarkers = {"def strategy", "CHART_TAXONOMY", "WH_RUN(", "Trade("};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string joined_first(const std::vector<std::string>& items, std::size_t count, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size() && i < count; ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

}  // namespace

std::string 回复摘要(std::string_view reply) {
    for (const std::string& line : support::splitlines(reply)) {
        const std::string stripped = support::strip(line);
        if (stripped.empty() || line.starts_with("```")) continue;
        return support::utf8_truncate(stripped, 60);
    }
    return "AI 改动";
}

回复判定 判定回复(std::string_view reply) {
    回复判定 out;
    out.摘要 = 回复摘要(reply);
    const std::string code = assistant::extract_python_block(reply);
    if (code.empty()) return out;
    bool 像策略 = false;
    for (std::string_view marker : kStrategyMarkers) 像策略 = 像策略 || contains(code, marker);
    const bool 整份 = contains(code, "def strategy") || (contains(code, "def ") && contains(code, "(df"));
    if (!像策略) {
        out.类别 = 回复类别::非策略;
        return out;
    }
    if (!整份) {
        out.类别 = 回复类别::片段;
        out.栏文本 = "🤖 AI 给的是**代码片段**，不能直接替换。<a href='full' style='color:#7fd7ff;'>让 AI 给完整整份代码</a>";
        return out;
    }
    const std::vector<std::string> forbidden = backtest::find_forbidden_code(code);
    if (!forbidden.empty()) {
        out.类别 = 回复类别::违禁;
        out.栏文本 = "⚠ AI 输出的代码含违禁内容，已拦截：" + html_escape(joined_first(forbidden, 4, ", "));
        return out;
    }
    std::string new_code = assistant::normalize_strategy_entry_name(code);
    const std::vector<std::string> problems = backtest::validate_custom_code(new_code);
    if (!problems.empty()) {
        out.类别 = 回复类别::未过检查;
        out.栏文本 = "⚠ AI 代码没过安全检查，已拦截：" + html_escape(joined_first(problems, 3, "；"));
        return out;
    }
    out.类别 = 回复类别::写入;
    out.代码 = std::move(new_code);
    return out;
}

行数变化 改动行数(std::string_view before, std::string_view after) {
    support::UnifiedDiffOptions options;
    options.n = 0;
    options.lineterm = "";
    行数变化 out;
    for (const std::string& line :
         support::unified_diff(support::splitlines(before), support::splitlines(after), options)) {
        if (line.starts_with("+") && !line.starts_with("+++")) ++out.added;
        if (line.starts_with("-") && !line.starts_with("---")) ++out.removed;
    }
    return out;
}

bool 是空白迭代版(const assistant::草稿版本& version) { return version.来源 == "迭代" && version.成绩.is_null(); }

写入结果 写入AI代码(std::string_view strategy_id, std::string_view code, std::string_view 摘要) {
    const std::vector<assistant::草稿版本> ledger = assistant::读版本账(strategy_id);
    写入结果 out;
    if (!ledger.empty() && 是空白迭代版(ledger.back())) {
        assistant::改代码(strategy_id, ledger.back().draft_id, code, 摘要);
        const std::vector<assistant::草稿版本> after = assistant::读版本账(strategy_id);
        out.created = false;
        for (std::size_t i = 0; i < after.size(); ++i)
            if (after[i].draft_id == ledger.back().draft_id) {
                out.版本 = after[i];
                out.版本号 = static_cast<long long>(i + 1);
            }
        return out;
    }
    out.版本 = assistant::存新版本(strategy_id, code, "ai", 摘要);
    out.版本号 = static_cast<long long>(ledger.size() + 1);
    return out;
}

std::string 写入栏文本(long long n, 行数变化 lines) {
    return fmt::format(
        "✏ AI 代码已自动写入 V{}（+{} / -{} 行）\u3000<a href='undo' style='color:#ffb3ac;'>撤销本次写入</a>"
        "\u3000<a href='lastdiff' style='color:#9fc4f5;'>看逐行改动</a>",
        n, lines.added, lines.removed);
}

std::string 写入笔记(long long n, 行数变化 lines) {
    return fmt::format("✏ 代码已自动写入 V{} 代码窗（改了 {} 行），自动回测开始…", n, lines.added + lines.removed);
}

}  // namespace orrery::ai::workshop
