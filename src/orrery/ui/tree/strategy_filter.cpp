#include "orrery/ui/tree/strategy_filter.h"

#include <unordered_map>

#include <QString>
#include <nlohmann/json.hpp>

#include "orrery/strategy_tree_model.h"
#include "orrery/support/error.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"

namespace orrery::ui::tree {

namespace model = strategy_tree_model;

namespace {

// Unicode lower case (Chinese unaffected, Latin letters folded).
QString lowered(const std::string& text) { return support::to_qstring(text).toLower(); }

}  // namespace

FilterResult filter_strategy_ids(const Json& state, std::string_view keyword) {
    FilterResult result;
    const QString key = lowered(support::strip(keyword));
    if (key.isEmpty()) return result;

    std::unordered_map<std::string, const Json*> lineage;
    for (const Json* entry : model::iter_entries(state)) {
        const Json& id_value = model::stored_value(*entry, "instance_id");
        if (id_value.is_null()) throw Error("策略条目缺少 instance_id");
        const std::string id = model::text_form(id_value);
        lineage.emplace(id, entry);
        if (support::py_truthy_json(model::stored_value(*entry, "hidden"))) continue;
        if (lowered(model::field_text(*entry, "name")).contains(key) ||
            lowered(model::field_text(*entry, "iteration_note")).contains(key)) {
            result.hits.insert(id);
        }
    }
    for (const std::string& hit : result.hits) {
        std::unordered_set<std::string> visited{hit};
        const Json* current = lineage.at(hit);
        while (current != nullptr) {
            const std::string parent = model::parent_of(*current);
            if (parent.empty() || visited.contains(parent)) break;
            visited.insert(parent);
            if (!result.hits.contains(parent)) result.ancestors.insert(parent);
            const auto found = lineage.find(parent);
            current = found == lineage.end() ? nullptr : found->second;
        }
    }
    return result;
}

}  // namespace orrery::ui::tree
