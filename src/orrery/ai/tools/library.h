#pragma once
// Library query tools: what the library already holds before anything new is built — the visible
// strategies of the strategy tree with their groups, the factor library (workshop modules plus
// saved factors), a duplicate check of an idea by similarity, one strategy's source text, and a
// stock-taking summary. Read-only; every call reads the tree and the files afresh.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery/support/json_fwd.h"

namespace orrery::ai::tools {

// The visible strategies as {"id", "名字", "分组", "base_id", "介绍", "父策略", "迭代说明"}, in tree
// order; empty when the tree cannot be loaded.
std::vector<Json> tree_entries();
Json list_strategies(std::string_view keyword = {}, std::string_view group = {});
Json list_factors(std::string_view cat = {});
// The visible strategies whose name and introduction resemble the idea (ratio above 0.35, or the
// idea found verbatim, scored at least 0.9), best first, at most `limit` (none: all; negative:
// that many fewer from the end).
Json find_similar_strategies(std::string_view idea, std::optional<int64_t> limit = 5);
// The instance's code file as text; the empty text when it has none.
std::string read_strategy_code(std::string_view instance_id);
Json library_stats();

}  // namespace orrery::ai::tools
