// The keyword search over the tree state: hits and the lineage ancestors that keep them in view.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "orrery/ui/tree/strategy_filter.h"
#include "tree_fixture.h"

namespace orrery::ui::tree::testing {
namespace {

using Ids = std::set<std::string>;
Ids sorted(const std::unordered_set<std::string>& ids) { return Ids(ids.begin(), ids.end()); }

Json lineage_state() {
    Json hidden_parent = entry("H", "hidden parent");
    hidden_parent["hidden"] = true;
    Json noted = entry("N", "plain");
    noted["iteration_note"] = "Found in NOTE";
    noted["note"] = "zzz";
    Json cycle_a = entry("CA", "loop a", "CB");
    Json cycle_b = entry("CB", "loop b", "CA");
    return {{"groups",
             Json::array({group("g1", {entry("A", "Alpha root"), entry("B", "beta", "A"), entry("C", "TrendLine c", "B")}),
                          group("g2", {hidden_parent, entry("K", "kid of hidden", "H"), noted,
                                       entry("O", "orphan", "GONE"), cycle_a, cycle_b, entry("S", "self", "S"),
                                       entry("A", "dup alpha second")})})}};
}

TEST(StrategyFilter, HitsAndAncestorsByKeyword) {
    const Json state = lineage_state();
    struct Case {
        const char* keyword;
        Ids hits;
        Ids ancestors;
    };
    const Case cases[] = {
        {"", {}, {}},
        {"   ", {}, {}},
        {"\u3000\u3000", {}, {}},
        {" Trend ", {"C"}, {"B", "A"}},            // trimmed, case folded, inside the name
        {"b", {"B", "CB"}, {"A", "CA"}},
        {"kid", {"K"}, {"H"}},                      // a hidden parent is still an ancestor
        {"note", {"N"}, {}},                        // iteration note searched, note not
        {"zzz", {}, {}},
        {"hidden parent", {}, {}},                  // hidden entries are never hits
        {"orphan", {"O"}, {"GONE"}},                // a missing parent still counts
        {"loop a", {"CA"}, {"CB"}},                 // a cycle ends the walk
        {"self", {"S"}, {}},
        {"dup alpha", {"A"}, {}},                   // a match in the second occurrence of A
        {"nothing at all", {}, {}},
    };
    for (const Case& c : cases) {
        const FilterResult r = filter_strategy_ids(state, c.keyword);
        EXPECT_EQ(sorted(r.hits), c.hits) << c.keyword;
        EXPECT_EQ(sorted(r.ancestors), c.ancestors) << c.keyword;
    }
}

TEST(StrategyFilter, StatesWithoutGroupsGiveNothingAndMissingIdsRaise) {
    for (const Json& state : {Json::object(), Json{{"groups", Json::array()}}}) {
        const FilterResult r = filter_strategy_ids(state, "a");
        EXPECT_TRUE(r.hits.empty() && r.ancestors.empty());
    }
    const Json broken = {{"groups", Json::array({group("g", {Json{{"name", "a"}}})})}};
    EXPECT_THROW(filter_strategy_ids(broken, "a"), std::exception);
}

}  // namespace
}  // namespace orrery::ui::tree::testing
