// The combo record: default combo, split, problems, warnings, summary, automatic name, chart lines.
#include <algorithm>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"
#include "orrery/workshop/combo_internal.h"
#include "orrery/workshop/compiler.h"
#include "orrery/workshop/record_text.h"

namespace orrery::workshop {

namespace combo_internal {

void require_combo_object(const Json& combo) {
    if (!combo.is_object()) throw ComboShapeError("组合格式不对：组合应是键值表，收到 " + support::py_str_json(combo));
}

std::optional<std::string> direction_of(const Json& combo) {
    require_combo_object(combo);
    const auto it = combo.find("direction");
    if (it == combo.end()) return std::nullopt;
    if (it->is_array() || it->is_object()) {
        throw ComboShapeError("组合格式不对：方向应是文字，收到 " + support::py_str_json(*it));
    }
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string entry_mode_of(const Json& combo) {
    require_combo_object(combo);
    const auto it = combo.find("entry_mode");
    if (it == combo.end()) return "and";
    return it->is_string() ? it->get<std::string>() : support::py_str_json(*it);
}

const Json& modules_of(const Json& combo) {
    static const Json empty = Json::array();
    require_combo_object(combo);
    const auto it = combo.find("modules");
    if (it == combo.end()) return empty;
    if (!it->is_array()) throw ComboShapeError("组合格式不对：modules 应是列表，收到 " + support::py_str_json(*it));
    for (const Json& entry : *it) {
        if (!entry.is_object()) throw ComboShapeError("组合格式不对：模块条目应是键值表，收到 " + support::py_str_json(entry));
    }
    return *it;
}

std::string module_id_of(const Json& entry) {
    const auto it = entry.find("id");
    return it == entry.end() ? "None" : support::py_str_json(*it);
}

std::string_view mode_name(std::string_view mode) { return mode == "and" ? "全部满足" : "任一满足"; }

}  // namespace combo_internal

using namespace combo_internal;

Json default_combo() {
    return Json{{"name", "迷你海龟"},
                {"direction", "both"},
                {"entry_mode", "and"},
                {"modules", Json::array({Json{{"id", "entry_break_high"}, {"params", Json{{"N", 20}}}},
                                         Json{{"id", "exit_stop_atr"}, {"params", Json{{"倍", 2.0}, {"P", 26}}}},
                                         Json{{"id", "exit_reverse_signal"}, {"params", Json::object()}}})}};
}

ComboSplit split_combo(const Json& combo) {
    ComboSplit split;
    for (const Json& entry : modules_of(combo)) {
        const WorkshopModule* module = find_module(module_id_of(entry));
        if (!module) continue;
        const auto params = entry.find("params");
        UsedModule used{module, {}};
        try {
            used.params = normalized_params(*module, params == entry.end() ? Json() : *params);
        } catch (const ParamShapeError& e) {
            throw ComboShapeError(std::string("组合格式不对：") + e.what());
        }
        switch (module->cat) {
            case ModuleCategory::entry: split.entries.push_back(std::move(used)); break;
            case ModuleCategory::filter: split.filters.push_back(std::move(used)); break;
            case ModuleCategory::exit: split.exits.push_back(std::move(used)); break;
        }
    }
    std::stable_sort(split.exits.begin(), split.exits.end(), [](const UsedModule& a, const UsedModule& b) {
        return a.module->sort_priority() < b.module->sort_priority();
    });
    return split;
}

std::vector<std::string> validate_combo(const Json& combo) {
    std::vector<std::string> problems;
    const std::optional<std::string> direction = direction_of(combo);
    if (!direction || !direction_caption(*direction)) problems.emplace_back("方向必须是 双向反手/只做多/只做空");
    const auto mode = combo.find("entry_mode");
    if (mode != combo.end() && !(mode->is_string() && (*mode == "and" || *mode == "or"))) {
        problems.emplace_back("进场组合方式必须是 全部满足(and) 或 任一满足(or)");
    }
    std::set<std::string, std::less<>> seen;
    for (const Json& entry : modules_of(combo)) {
        std::string id = module_id_of(entry);
        if (const WorkshopModule* module = find_module(id); !module) {
            problems.push_back("未知模块：" + id);
        } else if (seen.contains(id)) {
            problems.push_back("模块重复勾选：" + module->name);
        }
        seen.insert(std::move(id));
    }
    const ComboSplit split = split_combo(combo);
    if (split.entries.empty()) problems.emplace_back("还没选进场条件（至少勾1个）");
    if (split.exits.empty()) problems.emplace_back("还没选出场条件（至少勾1个；双向反手也请勾上“反向信号出场”）");
    return problems;
}

std::vector<std::string> combo_warnings(const Json& combo) {
    const ComboSplit split = split_combo(combo);
    std::vector<std::string> stops, takes;
    for (const UsedModule& exit : split.exits) {
        const int priority = exit.module->sort_priority();
        if (priority == 1) stops.push_back(exit.module->name);
        if (priority == 3 || priority == 4) takes.push_back(exit.module->name);
    }
    std::vector<std::string> warnings;
    if (stops.size() > 1) warnings.push_back("选了" + support::join(stops, "和") + "：先碰哪个算哪个");
    if (takes.size() > 1) warnings.push_back("选了多个止盈（" + support::join(takes, "、") + "）：先碰哪个算哪个");
    if (direction_of(combo) == "both" && split.exits.size() == 1 && split.exits.front().module->is_reverse()) {
        warnings.emplace_back("双向反手只靠反向信号出场：持仓将常在场，注意回撤");
    }
    return warnings;
}

std::string entry_fragments(const std::vector<UsedModule>& entries, Side side, std::string_view mode) {
    std::vector<std::string> parts;
    parts.reserve(entries.size());
    for (const UsedModule& e : entries) {
        const std::optional<std::string>& fragment =
            side == Side::long_side ? e.module->frag_long : e.module->frag_short;
        parts.push_back(render(fragment.value_or(std::string()), *e.module, e.params));
    }
    return support::join(parts, mode == "and" ? "+" : " 或 ");
}

namespace {

std::vector<std::string> abbreviations(const std::vector<UsedModule>& used, bool skip_reverse = false) {
    std::vector<std::string> out;
    for (const UsedModule& u : used) {
        if (skip_reverse && u.module->is_reverse()) continue;
        out.push_back(module_abbr(*u.module, u.params));
    }
    return out;
}

}  // namespace

std::string combo_summary(const Json& combo) {
    const std::optional<std::string> direction = direction_of(combo);
    const std::string mode = entry_mode_of(combo);
    const ComboSplit split = split_combo(combo);
    std::optional<std::string_view> caption = direction ? direction_caption(*direction) : std::nullopt;
    std::vector<std::string> parts{"方向=" + std::string(caption.value_or("?"))};
    if (!split.entries.empty()) {
        const Side side = direction == "short" ? Side::short_side : Side::long_side;
        parts.push_back("进场(" + std::string(mode_name(mode)) + ")=" + entry_fragments(split.entries, side, mode));
    }
    if (!split.filters.empty()) parts.push_back("过滤=" + support::join(abbreviations(split.filters), "+"));
    if (!split.exits.empty()) parts.push_back("出场=" + support::join(abbreviations(split.exits), "/"));
    return support::join(parts, "；");
}

std::string auto_name(const Json& combo) {
    const ComboSplit split = split_combo(combo);
    const std::string entry_part = support::join(abbreviations(split.entries), "+");
    const std::string exit_part = support::join(abbreviations(split.exits, true), "+");
    const std::string name = exit_part.empty() ? entry_part : entry_part + "·" + exit_part;
    if (support::utf8_length(name) > 25) return support::utf8_truncate(name, 24) + "…";
    return name.empty() ? "未命名组合" : name;
}

std::vector<ChartSpec> combo_chart_indicators(const Json& combo) {
    const ComboSplit split = split_combo(combo);
    std::vector<ChartSpec> out;
    std::set<std::tuple<std::string, int64_t, std::optional<double>>> seen;
    for (const auto* group : {&split.entries, &split.filters, &split.exits}) {
        for (const UsedModule& u : *group) {
            for (ChartSpec& chart_line : module_chart_specs(u.module->id, u.params)) {
                if (seen.emplace(chart_line.kind, chart_line.period, chart_line.k).second) out.push_back(std::move(chart_line));
            }
        }
    }
    return out;
}

}  // namespace orrery::workshop
