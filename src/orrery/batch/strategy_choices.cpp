#include "orrery/batch/strategy_choices.h"

#include <filesystem>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "orrery/backtest/custom_strategies.h"
#include "orrery/strategy_tree_model.h"

namespace orrery::batch {

namespace model = orrery::strategy_tree_model;

namespace {

bool truthy(const Json& entry, std::string_view key) { return !model::is_empty_like(model::stored_value(entry, key)); }

bool code_file_exists(const std::string& instance_id) {
    try {
        std::error_code ec;
        return std::filesystem::exists(backtest::custom_strategy_path(instance_id), ec);
    } catch (...) {
        return false;  // an id that cannot name a file has no file
    }
}

BatchStrategyChoice choice_of(const Json& state, const Json& entry, int depth) {
    BatchStrategyChoice choice;
    choice.instance_id = model::field_text(entry, "instance_id");
    choice.name = model::field_text(entry, "name");
    if (choice.name.empty()) choice.name = choice.instance_id;
    choice.depth = depth;
    std::string base = model::field_text(entry, "base_id");
    if (base.empty()) base = choice.instance_id.substr(0, choice.instance_id.find('@'));
    choice.enabled = base != "custom_code" || code_file_exists(choice.instance_id);
    choice.lineage = model::lineage_names(state, choice.instance_id);
    if (choice.lineage.empty()) choice.lineage = {choice.name};
    choice.builtin = truthy(entry, "builtin");
    return choice;
}

}  // namespace

std::vector<BatchStrategyChoice> batch_strategy_choices(const Json& state) {
    std::vector<const Json*> builtins;
    std::vector<const Json*> users;
    std::set<std::string> seen;
    const Json& groups = model::stored_value(state, "groups");
    if (groups.is_array()) {
        for (const Json& group : groups) {
            const Json& entries = model::stored_value(group, "strategies");
            if (!entries.is_array()) continue;
            for (const Json& entry : entries) {
                const std::string id = model::field_text(entry, "instance_id");
                if (id.empty() || !seen.insert(id).second) continue;
                if (truthy(entry, "hidden")) continue;
                (truthy(entry, "builtin") ? builtins : users).push_back(&entry);
            }
        }
    }

    std::vector<BatchStrategyChoice> out;
    out.reserve(builtins.size() + users.size());
    for (const Json* entry : builtins) out.push_back(choice_of(state, *entry, 0));

    std::set<std::string> visible;
    for (const Json* entry : users) visible.insert(model::field_text(*entry, "instance_id"));
    std::map<std::string, std::vector<const Json*>> children;
    std::vector<const Json*> roots;
    for (const Json* entry : users) {
        const std::string parent = model::field_text(*entry, "parent_instance_id");
        if (!parent.empty() && visible.count(parent) && parent != model::field_text(*entry, "instance_id"))
            children[parent].push_back(entry);
        else
            roots.push_back(entry);
    }
    std::set<std::string> emitted;
    // Depth-first pre-order with an explicit stack (deep lineages never exhaust the call stack).
    std::vector<std::pair<const Json*, int>> stack;
    for (auto root = roots.rbegin(); root != roots.rend(); ++root) stack.emplace_back(*root, 0);
    while (!stack.empty()) {
        const auto [entry, depth] = stack.back();
        stack.pop_back();
        const std::string id = model::field_text(*entry, "instance_id");
        if (!emitted.insert(id).second) continue;
        out.push_back(choice_of(state, *entry, depth));
        const auto found = children.find(id);
        if (found == children.end()) continue;
        for (auto child = found->second.rbegin(); child != found->second.rend(); ++child) stack.emplace_back(*child, depth + 1);
    }
    return out;
}

}  // namespace orrery::batch
