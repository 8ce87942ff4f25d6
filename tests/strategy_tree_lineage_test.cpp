// Lookups over an in-memory strategy tree and the fork lineage between its entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QtCore/QDateTime>
#include <nlohmann/json.hpp>

#include "orrery/strategy_tree_model.h"
#include "orrery/support/pyjson.h"

using orrery::Json;
namespace model = orrery::strategy_tree_model;

namespace {

// An entry with an id, a parent and a name (the id when none is given).
Json entry(const std::string& id, const std::string& parent = "", const std::string& name = "") {
    return {{"instance_id", id}, {"name", name.empty() ? id : name}, {"parent_instance_id", parent}};
}

Json group(const std::string& name, std::vector<Json> entries) {
    Json strategies = Json::array();
    for (Json& e : entries) strategies.push_back(std::move(e));
    return {{"name", name}, {"strategies", std::move(strategies)}};
}

Json state_of(std::vector<Json> groups) {
    Json list = Json::array();
    for (Json& g : groups) list.push_back(std::move(g));
    return {{"groups", std::move(list)}};
}

template <class Entries>
std::vector<std::string> ids(const Entries& entries) {
    std::vector<std::string> out;
    for (const Json* e : entries) out.push_back((*e)["instance_id"].template get<std::string>());
    return out;
}

using Ids = std::vector<std::string>;

TEST(TreeLookups, AStateWithoutGroupsHasNothing) {
    for (const Json& state : {Json::object(), Json{{"groups", nullptr}}, Json{{"groups", "x"}}}) {
        Json s = state;
        EXPECT_TRUE(model::iter_entries(s).empty());
        EXPECT_TRUE(model::entry_index(s).ids.empty());
        EXPECT_TRUE(model::all_instance_ids(s).empty());
        EXPECT_EQ(model::new_instance_id(s, "custom_code"), "custom_code@c1");
        EXPECT_EQ(model::find_group(s, "g"), nullptr);
        EXPECT_FALSE(model::find_strategy(s, "x"));
        EXPECT_EQ(model::unique_group_name(s, "g"), "g");
        EXPECT_TRUE(model::children_of(s, "").empty());
        EXPECT_TRUE(model::descendants_of(s, "x").empty());
        EXPECT_TRUE(model::lineage_names(s, "x").empty());
        EXPECT_EQ(model::break_parent_cycles(s), 0);
        EXPECT_EQ(model::lift_orphans(s), 0);
        EXPECT_EQ(s, state);
    }
}

TEST(TreeLookups, IterationFollowsTreeOrderAcrossGroups) {
    Json state = state_of({group("a", {entry("x"), entry("y")}), {{"name", "no strategies"}}, group("b", {entry("z"), entry("x")})});
    EXPECT_EQ(ids(model::iter_entries(state)), (Ids{"x", "y", "z", "x"}));
    const model::EntryIndex index = model::entry_index(state);
    EXPECT_EQ(index.ids, (Ids{"x", "y", "z"}));
    EXPECT_EQ(index.find("x"), &state["groups"][0]["strategies"][0]);
    EXPECT_EQ(index.find("w"), nullptr);
}

TEST(TreeLookups, NewInstanceIdTakesTheFirstFreeCounter) {
    const Json state = state_of({group("g", {entry("custom_code@c1"), entry("custom_code@c3"), entry("pullback_ma@c1")})});
    EXPECT_EQ(model::new_instance_id(state, "custom_code"), "custom_code@c2");
    EXPECT_EQ(model::new_instance_id(state, "custom_code"), "custom_code@c2");  // nothing reserved
    EXPECT_EQ(model::new_instance_id(state, "pullback_ma"), "pullback_ma@c2");
    EXPECT_EQ(model::new_instance_id(state, "pullback_ma@c1"), "pullback_ma@c1@c1");
}

TEST(TreeLookups, FindGroupAndStrategyAreExactAndTakeTheFirst) {
    Json state = state_of({group("X", {entry("a", "", "first")}), group("X", {entry("a", "", "second"), entry("b")})});
    EXPECT_EQ(model::find_group(state, "X"), &state["groups"][0]);
    EXPECT_EQ(model::find_group(state, "x"), nullptr);
    EXPECT_EQ(model::find_group(state, " X"), nullptr);
    const auto found = model::find_strategy(state, "a");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->group, &state["groups"][0]);
    EXPECT_EQ((*found->entry)["name"], "first");
    EXPECT_EQ(model::find_strategy(state, "b")->group, &state["groups"][1]);
    EXPECT_FALSE(model::find_strategy(state, "A"));
    EXPECT_FALSE(model::find_strategy(state, "a "));
}

TEST(TreeLookups, UniqueGroupName) {
    const Json state = state_of({group("X", {}), group("X(2)", {}), group("Y", {})});
    struct Case {
        std::string wanted;
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{{"X", "X(3)"}, {"Y", "Y(2)"}, {" X ", " X "}, {"x", "x"}, {"X(2)", "X(2)(2)"}}) {
        EXPECT_EQ(model::unique_group_name(state, c.wanted), c.expected) << c.wanted;
    }
}

TEST(TreeLookups, ChildrenOf) {
    const Json state = state_of({group("g1", {entry("p"), entry("c1", "p")}), group("g2", {entry("c2", "p"), entry("d", "c1")})});
    EXPECT_EQ(ids(model::children_of(state, "p")), (Ids{"c1", "c2"}));
    EXPECT_EQ(ids(model::children_of(state, "")), (Ids{"p"}));  // every top-level entry
    EXPECT_TRUE(model::children_of(state, "P").empty());
}

TEST(TreeLookups, DescendantsAreDepthFirstPreOrder) {
    const Json state = state_of({group("g", {entry("root"), entry("a", "root"), entry("b", "root"), entry("a1", "a"),
                                             entry("b1", "b"), entry("a2", "a"), entry("a1x", "a1")})});
    EXPECT_EQ(ids(model::descendants_of(state, "root")), (Ids{"a", "a1", "a1x", "a2", "b", "b1"}));
    EXPECT_EQ(ids(model::descendants_of(state, "a1x")), Ids{});
    EXPECT_TRUE(model::descendants_of(state, "").empty());
}

TEST(TreeLookups, DescendantsOfADeepChainDoNotExhaustTheStack) {
    std::vector<Json> entries{entry("n0")};
    for (int i = 1; i < 20000; ++i) entries.push_back(entry("n" + std::to_string(i), "n" + std::to_string(i - 1)));
    const Json state = state_of({group("g", std::move(entries))});
    EXPECT_EQ(model::descendants_of(state, "n0").size(), 19999u);
    EXPECT_EQ(model::lineage_names(state, "n19999").size(), 20000u);
}

TEST(TreeLookups, DescendantsOnAnUncutCycleEnd) {
    // start's parent is its own child.
    const Json state = state_of({group("g", {entry("start", "child"), entry("child", "start")})});
    EXPECT_EQ(ids(model::descendants_of(state, "start")), Ids{"child"});
}

TEST(TreeLookups, RepeatedIdsUseTheFirstEntry) {
    Json state = state_of({group("g", {entry("p"), entry("dup", "p", "first"), entry("dup", "p", "second"),
                                       entry("kid", "dup")}),
                           group("h", {entry("lost", "missing"), entry("lost", "missing")})});
    EXPECT_EQ((*model::find_strategy(state, "dup")->entry)["name"], "first");
    EXPECT_EQ(model::lineage_names(state, "kid"), (Ids{"p", "first", "kid"}));
    const auto descendants = model::descendants_of(state, "p");
    EXPECT_EQ(ids(descendants), (Ids{"dup", "kid"}));
    EXPECT_EQ((*descendants[0])["name"], "first");
    EXPECT_EQ(model::lift_orphans(state), 2);  // both entries with the repeated id are examined
}

TEST(TreeLookups, BreakingParentCycles) {
    struct Case {
        const char* what;
        std::vector<Json> entries;
        int broken;
        std::vector<std::string> parents_after;  // in tree order
    };
    const std::vector<Case> cases = {
        {"own parent", {entry("a", "a")}, 1, {""}},
        {"three-cycle from its first entry", {entry("A", "B"), entry("B", "C"), entry("C", "A")}, 1, {"", "C", "A"}},
        {"tail runs into a cycle", {entry("T", "A"), entry("A", "B"), entry("B", "A")}, 1, {"A", "", "A"}},
        {"two separate cycles", {entry("a", "b"), entry("b", "a"), entry("x", "x"), entry("top")}, 2, {"", "a", "", ""}},
        {"missing parent is left", {entry("o", "nobody"), entry("c", "o")}, 0, {"nobody", "o"}},
        {"chain without cycle", {entry("a"), entry("b", "a"), entry("c", "b")}, 0, {"", "a", "b"}},
        {"later repeat keeps its parent", {entry("a", "a"), entry("a", "a")}, 1, {"", "a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json state = state_of({group("g", c.entries)});
        EXPECT_EQ(model::break_parent_cycles(state), c.broken);
        std::vector<std::string> parents;
        for (const Json* e : model::iter_entries(state)) parents.push_back(model::parent_of(*e));
        EXPECT_EQ(parents, c.parents_after);
    }
}

TEST(TreeLookups, ACutCycleBecomesAChain) {
    Json state = state_of({group("g", {entry("A", "B", "nameA"), entry("B", "C", "nameB"), entry("C", "A", "nameC")})});
    model::break_parent_cycles(state);
    EXPECT_EQ(model::lineage_names(state, "B"), (Ids{"nameA", "nameC", "nameB"}));
    EXPECT_EQ(ids(model::descendants_of(state, "A")), (Ids{"C", "B"}));
}

TEST(TreeLookups, OrphansAreListedUnderTheMissingIdUntilLifted) {
    Json state = state_of({group("g", {entry("o", "missing"), entry("c", "o"), entry("top")})});
    EXPECT_EQ(ids(model::descendants_of(state, "missing")), (Ids{"o", "c"}));
    EXPECT_EQ(model::lineage_names(state, "c"), (Ids{"o", "c"}));
    EXPECT_EQ(model::lift_orphans(state), 1);
    EXPECT_EQ(model::parent_of(state["groups"][0]["strategies"][0]), "");
    EXPECT_EQ(model::parent_of(state["groups"][0]["strategies"][1]), "o");
    EXPECT_EQ(model::lift_orphans(state), 0);
}

TEST(TreeLookups, ParentIdReadsEmptyLikeValuesAsTopLevel) {
    for (const Json& parent : {Json(nullptr), Json(false), Json(0), Json("")}) {
        EXPECT_EQ(model::parent_of(Json{{"instance_id", "x"}, {"parent_instance_id", parent}}), "") << parent.dump();
    }
    EXPECT_EQ(model::parent_of(Json{{"instance_id", "x"}}), "");
    EXPECT_EQ(model::parent_of(Json{{"parent_instance_id", " p "}}), " p ");  // used as stored
}

TEST(TreeLookups, LineageNames) {
    Json no_name = {{"instance_id", "n"}, {"parent_instance_id", "b"}};
    const Json state = state_of({group("g", {entry("a", "", "Same"), entry("b", "a", "Same"), no_name})});
    EXPECT_EQ(model::lineage_names(state, "a"), Ids{"Same"});
    EXPECT_EQ(model::lineage_names(state, "n"), (Ids{"Same", "Same", "n"}));
    EXPECT_TRUE(model::lineage_names(state, "zzz").empty());
    // A loop gives each name once.
    const Json loop = state_of({group("g", {entry("x", "y"), entry("y", "x")})});
    EXPECT_EQ(model::lineage_names(loop, "x"), (Ids{"y", "x"}));
}

TEST(TreeLookups, NewChildEntry) {
    const Json state = state_of({group("g", {entry("pullback_ma"), entry("custom_code@c1")})});
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const Json child = model::new_child_entry(state, state["groups"][0]["strategies"][0], " 新名字 ", "改了止损");
    const QDateTime created = QDateTime::fromString(QString::fromStdString(child["created_at"].get<std::string>()),
                                                    QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    ASSERT_TRUE(created.isValid()) << child["created_at"];
    EXPECT_GE(created, before);
    Json expected = {{"instance_id", "custom_code@c2"}, {"base_id", "custom_code"}, {"name", " 新名字 "},
                     {"builtin", false}, {"hidden", false}, {"note", ""}, {"parent_instance_id", "pullback_ma"},
                     {"iteration_note", "改了止损"}, {"created_at", child["created_at"]}};
    EXPECT_EQ(orrery::support::json_dumps(child), orrery::support::json_dumps(expected));  // key order included
    EXPECT_EQ(model::iter_entries(state).size(), 2u);                                     // not inserted

    const Json orphan = model::new_child_entry(state, Json{{"name", "no id"}}, "n", "");
    EXPECT_EQ(orphan["parent_instance_id"], "");
    EXPECT_EQ(orphan["iteration_note"], "");
}

}  // namespace
