#include "orrery/ai/workshop/strategy_ops.h"

#include <exception>
#include <filesystem>

#include <fmt/format.h>

#include "orrery/ai/assistant/code_tools.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/strategy_tree_model.h"
#include "orrery/support/error.h"
#include "orrery/support/utf8.h"

namespace orrery::ai::workshop {

namespace tm = orrery::strategy_tree_model;
using assistant::草稿版本;

std::string 起始代码(std::string_view strategy_id, std::string_view base_id) {
    if (base_id == "custom_code") {
        try {
            return backtest::read_custom_strategy(strategy_id);
        } catch (const std::exception&) {
            return std::string(backtest::DEFAULT_TEMPLATE);
        }
    }
    std::string source = assistant::builtin_source(base_id);
    return source.empty() ? std::string(backtest::DEFAULT_TEMPLATE) : source;
}

载入结果 准备载入(std::string_view strategy_id, std::string_view base_id) {
    载入结果 out;
    版本账 ledger = assistant::读版本账(strategy_id);
    if (ledger.empty()) {
        const std::string code = 起始代码(strategy_id, base_id);
        assistant::存新版本(strategy_id, code, "原版", "载入时的原始代码");
        out.新建原版 = true;
        ledger = assistant::读版本账(strategy_id);
        if (ledger.empty()) throw orrery::Error("草稿账写不进去：" + assistant::账路径(strategy_id).string());
    }
    out.code = ledger.back().code;
    out.版本数 = static_cast<long long>(ledger.size());
    return out;
}

std::optional<回滚结果> 回滚(std::string_view strategy_id, std::string_view base_draft_id) {
    const 版本账 ledger = assistant::读版本账(strategy_id);
    const 草稿版本* target = 回滚目标(ledger, base_draft_id);
    if (target == nullptr) return std::nullopt;
    回滚结果 out;
    out.code = target->code;
    out.目标号 = 版本号(ledger, target->draft_id);
    const 草稿版本 stored = assistant::存新版本(strategy_id, target->code, "manual", fmt::format("回滚自 V{}", out.目标号));
    if (target->有成绩()) assistant::记成绩(strategy_id, stored.draft_id, Json(target->成绩));
    out.新版本号 = 版本号(assistant::读版本账(strategy_id), stored.draft_id);
    return out;
}

迭代结果 迭代新版(std::string_view strategy_id, std::string_view editor_code) {
    const 版本账 ledger = assistant::读版本账(strategy_id);
    迭代结果 out;
    if (!ledger.empty() && ledger.back().来源 == "迭代" && ledger.back().成绩.is_null() &&
        support::strip(ledger.back().code) == support::strip(editor_code)) {
        out.仍空白 = true;
        out.版本号 = static_cast<long long>(ledger.size());
        return out;
    }
    const 草稿版本 stored = assistant::存新版本(strategy_id, editor_code, "迭代", "迭代新版（待改进）");
    out.版本号 = 版本号(assistant::读版本账(strategy_id), stored.draft_id);
    return out;
}

std::optional<std::string> 树上父名(std::string_view strategy_id) {
    const Json state = tm::load_tree_state();
    const auto found = tm::find_strategy(state, strategy_id);
    if (!found) return std::nullopt;
    return tm::field_text(*found->entry, "name");
}

上树结果 上树(std::string_view strategy_id, std::string_view code, std::string_view name, long long n) {
    上树结果 out;
    Json state = tm::load_tree_state();
    auto found = tm::find_strategy(state, strategy_id);
    if (!found) {
        out.标题 = "上血缘树";
        out.文本 = "当前策略不在树里，无法挂子策略。";
        return out;
    }
    out.parent_name = tm::field_text(*found->entry, "name");
    Json child = tm::new_child_entry(state, *found->entry, name, fmt::format("AI工坊 V{} 转正", n));
    // A new id never takes over a code file some earlier strategy left behind.
    child["instance_id"] = tm::new_instance_id(state, "custom_code", [](const std::string& id) {
        std::error_code ignored;
        return std::filesystem::exists(backtest::custom_strategy_path(id), ignored);
    });
    child["tags"] = Json::array({"工坊"});
    out.child_id = child["instance_id"].get<std::string>();
    try {
        backtest::save_custom_strategy(out.child_id, code);
    } catch (const std::exception& failure) {
        out.标题 = "上血缘树失败";
        out.文本 = support::utf8_truncate(orrery::user_error_text(failure), 300);
        return out;
    }
    out.已写文件 = true;
    try {
        const 版本账 ledger = assistant::读版本账(strategy_id);
        const std::string wanted = support::strip(code);
        for (auto it = ledger.rbegin(); it != ledger.rend(); ++it)
            if (support::strip(it->code) == wanted) {
                assistant::记上树(strategy_id, it->draft_id, name);
                break;
            }
        (*found->group)["strategies"].push_back(std::move(child));
        tm::save_tree_state(state);
    } catch (const std::exception& failure) {
        out.标题 = "上血缘树失败";
        out.文本 = support::utf8_truncate(
            fmt::format("子策略文件 {} 已写好，但登记没完成：{}", out.child_id, orrery::user_error_text(failure)), 300);
        return out;
    }
    out.ok = true;
    out.state = std::move(state);
    return out;
}

}  // namespace orrery::ai::workshop
