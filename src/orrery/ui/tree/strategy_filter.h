#pragma once
// The search over the strategy tree state: which shown entries answer a keyword, and which further
// entries must stay in view so that each answer can be reached through its fork lineage.
#include <string>
#include <string_view>
#include <unordered_set>

#include "orrery/support/json_fwd.h"

namespace orrery::ui::tree {

struct FilterResult {
    std::unordered_set<std::string> hits;       // shown entries whose name or iteration note matches
    std::unordered_set<std::string> ancestors;  // ids on the parent chains of hits, hits excluded
};

// The keyword is trimmed (any Unicode white space, U+3000 included) and lower-cased; an empty one
// gives two empty sets without reading the state. An entry without instance_id raises.
FilterResult filter_strategy_ids(const Json& state, std::string_view keyword);

}  // namespace orrery::ui::tree
