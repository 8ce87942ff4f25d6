#include "orrery/ai/workshop/messages.h"

#include <exception>

#include <fmt/format.h>

#include "orrery/ai/core/config.h"
#include "orrery/ai/workshop/texts.h"
#include "orrery/support/utf8.h"

namespace orrery::ai::workshop {
namespace {

constexpr std::string_view kFence = "```";
constexpr std::string_view kPlaceholder = "python\n#（这一版完整代码略——最新代码见「当前编辑区代码」）\n";
constexpr std::string_view kSeparator = "\n\n════════════\n\n";

std::string content_text(const Json& entry) {
    if (!entry.is_object() || !entry.contains("content")) return {};
    const Json& c = entry["content"];
    if (c.is_null()) return {};
    return c.is_string() ? c.get<std::string>() : c.dump();
}

}  // namespace

std::string 史料压缩(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    int index = 0;
    while (true) {
        const std::size_t at = text.find(kFence, start);
        const std::string_view piece = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (index % 2 == 1 && support::utf8_length(piece) > 代码块压缩阈值) out += kPlaceholder;
        else out += piece;
        if (at == std::string_view::npos) break;
        out += kFence;
        start = at + kFence.size();
        ++index;
    }
    return out;
}

Json 挑选随行历史(const Json& history) {
    Json kept = Json::array();
    if (!history.is_array() || history.empty()) return kept;
    for (std::size_t i = 0; i + 1 < history.size(); ++i) {
        const Json& entry = history[i];
        const std::string content = content_text(entry);
        if (content.empty()) continue;
        std::string role = entry.is_object() && entry.contains("role") && entry["role"].is_string()
                               ? entry["role"].get<std::string>()
                               : "user";
        if (role.empty()) role = "user";
        if (role == "assistant" && (以流程前缀开头(content) || content.starts_with("⚠ 请求失败"))) continue;
        kept.push_back(Json{{"role", role}, {"content", 史料压缩(content)}});
    }
    Json prior = Json::array();
    const std::size_t from = kept.size() > 随行历史条数 ? kept.size() - 随行历史条数 : 0;
    for (std::size_t i = from; i < kept.size(); ++i) prior.push_back(kept[i]);
    return prior;
}

bool 插入编辑区代码(Json& messages, std::string_view code, long long 版本号) {
    if (support::strip(code).empty() || !messages.is_array() || messages.empty()) return false;
    std::string snippet = support::utf8_length(code) <= 编辑区代码上限
                              ? std::string(code)
                              : support::utf8_truncate(code, 编辑区代码上限) + "\n# ……（已截断）";
    const std::string content = fmt::format("当前编辑区代码（V{}）：\n{}python\n{}\n{}\n{}", 版本号, kFence, snippet,
                                            kFence, 代码硬性要求);
    messages.insert(messages.end() - 1, Json{{"role", "system"}, {"content", content}});
    return true;
}

std::string 汇报条文本(const assistant::汇报& report) {
    std::vector<std::string> parts;
    parts.push_back(report.动作 == "造新" ? "🧭 查重：库里没有，这是新想法" : "🧭 查重：库里已经有了 → 建议深挖");
    if (!report.方向.empty()) {
        std::vector<std::string> first(report.方向.begin(), report.方向.begin() + std::min<std::size_t>(2, report.方向.size()));
        parts.push_back("方向：" + support::join(first, "；"));
    }
    if (report.走死过的路.is_array() && !report.走死过的路.empty()) {
        const Json& dead = report.走死过的路[0];
        std::string direction;
        if (dead.is_object() && dead.contains("方向") && !dead["方向"].is_null())
            direction = dead["方向"].is_string() ? dead["方向"].get<std::string>() : dead["方向"].dump();
        parts.push_back("⚠ 走死过：" + direction);
    }
    return support::join(parts, "\u3000");
}

std::string 打包条文本(const assistant::汇报& report, std::size_t prior_count, long long 代码版本, std::string_view model) {
    std::vector<std::string> parts;
    if (report.查重结果.is_array() && !report.查重结果.empty())
        parts.push_back(fmt::format("查重 {} 条相似", report.查重结果.size()));
    else
        parts.push_back("查重：库里没有");
    parts.push_back(fmt::format("历史 {} 轮", prior_count));
    if (代码版本 != 0) parts.push_back(fmt::format("编辑区代码 V{}", 代码版本));
    if (report.走死过的路.is_array() && !report.走死过的路.empty())
        parts.push_back(fmt::format("死路 {} 条", report.走死过的路.size()));
    return "🔧 打包给AI：" + support::join(parts, "｜") + "｜模型 " + html_escape(model) +
           "\u3000<a href='detail' style='color:#7fd7ff;'>看原文</a>";
}

std::string 打包原文(const Json& messages) {
    std::vector<std::string> blocks;
    for (const Json& m : messages) {
        const std::string role = m.is_object() && m.contains("role") && m["role"].is_string() ? m["role"].get<std::string>() : "";
        blocks.push_back("【" + role + "】\n" + content_text(m));
    }
    return support::join(blocks, kSeparator);
}

组装结果 组装请求(const assistant::研究总管& manager, std::string_view text, const Json& history,
                  const assistant::上下文& context, std::string_view editor_code, long long 版本号,
                  std::string_view model) {
    组装结果 out;
    const assistant::汇报 report = manager.接收想法(text, &context);
    out.汇报条 = 汇报条文本(report);
    const Json prior = 挑选随行历史(history);
    out.messages = manager.组装消息(text, &context, &report, prior);
    const bool inserted = 插入编辑区代码(out.messages, editor_code, 版本号);
    out.打包条 = 打包条文本(report, prior.size(), inserted ? 版本号 : 0, model);
    out.原文 = 打包原文(out.messages);
    return out;
}

std::string 配置模型名() {
    try {
        return core::load_ai_config().model;
    } catch (const std::exception&) {
        return "?";
    }
}

}  // namespace orrery::ai::workshop
