// Tags on strategy entries and the tree-wide tag registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/strategy_tree_model.h"
#include "orrery/support/atomic_file.h"

using orrery::Json;
namespace model = orrery::strategy_tree_model;
using Tags = std::vector<std::string>;

namespace {

// Entries "a", "b" and "c" in one group, with the given tags (none: no key).
Json tree_with_tags(const Json& a_tags = nullptr, const Json& b_tags = nullptr, const Json& c_tags = nullptr) {
    Json strategies = Json::array();
    for (const auto& [id, tags] : {std::pair{"a", a_tags}, std::pair{"b", b_tags}, std::pair{"c", c_tags}}) {
        Json entry = {{"instance_id", id}, {"name", id}};
        if (!tags.is_null()) entry["tags"] = tags;
        strategies.push_back(std::move(entry));
    }
    return {{"version", 1}, {"groups", {{{"name", "g"}, {"strategies", std::move(strategies)}}}}};
}

const Json& entry_of(const Json& state, const std::string& id) { return *model::find_strategy(state, id)->entry; }

TEST(StrategyTags, ToggleOnAndOff) {
    Json state = tree_with_tags();
    EXPECT_TRUE(model::toggle_entry_tag(state, "a", "fav"));
    EXPECT_EQ(entry_of(state, "a")["tags"], Json{"fav"});
    EXPECT_EQ(state["known_tags"], Json{"fav"});
    EXPECT_FALSE(model::toggle_entry_tag(state, "a", "fav"));
    EXPECT_FALSE(entry_of(state, "a").contains("tags"));
    EXPECT_EQ(state["known_tags"], Json{"fav"});  // the branch stays registered
}

TEST(StrategyTags, ToggleAppendsAndRemovesInPlace) {
    Json state = tree_with_tags({"x", "y", "z"});
    EXPECT_FALSE(model::toggle_entry_tag(state, "a", " y "));
    EXPECT_EQ(entry_of(state, "a")["tags"], (Json{"x", "z"}));
    EXPECT_TRUE(model::toggle_entry_tag(state, "a", "\u3000Y"));  // case kept: another tag
    EXPECT_EQ(entry_of(state, "a")["tags"], (Json{"x", "z", "Y"}));
    EXPECT_EQ(state["known_tags"], Json{"Y"});
}

TEST(StrategyTags, ToggleWithNothingToDoChangesNothing) {
    const Json original = tree_with_tags({"x"});
    struct Case {
        std::string id;
        std::string tag;
    };
    for (const Case& c : std::vector<Case>{{"a", " \u3000 "}, {"a", ""}, {"nobody", "x"}, {"A", "x"}}) {
        Json state = original;
        EXPECT_FALSE(model::toggle_entry_tag(state, c.id, c.tag)) << c.id << "/" << c.tag;
        EXPECT_EQ(state, original);
    }
}

TEST(StrategyTags, RegisterTag) {
    Json state = tree_with_tags();
    model::register_tag(state, "  ");
    EXPECT_FALSE(state.contains("known_tags"));
    model::register_tag(state, " b ");
    model::register_tag(state, "a");
    model::register_tag(state, "b");
    EXPECT_EQ(state["known_tags"], (Json{"b", "a"}));
    model::register_tag(state, "A");
    EXPECT_EQ(state["known_tags"], (Json{"b", "a", "A"}));
}

TEST(StrategyTags, AllTagsRegistryFirstThenEntryTags) {
    Json state = tree_with_tags({"y", "z"}, nullptr, {"w", "x"});
    state["known_tags"] = {"x", "", " y "};
    EXPECT_EQ(model::all_tags(state), (Tags{"x", "y", "z", "w"}));
    EXPECT_TRUE(model::all_tags(Json::object()).empty());
    EXPECT_TRUE(model::all_tags(tree_with_tags()).empty());
}

TEST(StrategyTags, RenameMergesAndRegisters) {
    struct Case {
        const char* what;
        Json a_tags, b_tags, known;
        std::string old_tag, new_tag;
        int count;
        Json a_after, b_after, known_after;
    };
    const std::vector<Case> cases = {
        {"merge on one entry", {"b", "a"}, nullptr, {"a", "b"}, "a", "b", 1, {"b"}, nullptr, {"b"}},
        {"merge keeps the earlier place", {"a", "x", "b"}, {"b"}, {"b", "x", "a"}, "a", "b", 1, {"b", "x"}, {"b"}, {"b", "x"}},
        {"plain rename", {"a", "x"}, {"a"}, {"x", "a"}, " a ", " n ", 2, {"n", "x"}, {"n"}, {"x", "n"}},
        {"unregistered old tag", {"a"}, nullptr, nullptr, "a", "n", 1, {"n"}, nullptr, {"n"}},
        {"nobody carries it", {"x"}, nullptr, {"x"}, "a", "n", 0, {"x"}, nullptr, {"x", "n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json state = tree_with_tags(c.a_tags, c.b_tags);
        if (!c.known.is_null()) state["known_tags"] = c.known;
        EXPECT_EQ(model::rename_tag(state, c.old_tag, c.new_tag), c.count);
        EXPECT_EQ(model::stored_value(entry_of(state, "a"), "tags"), c.a_after);
        EXPECT_EQ(model::stored_value(entry_of(state, "b"), "tags"), c.b_after);
        EXPECT_EQ(state["known_tags"], c.known_after);
    }
}

TEST(StrategyTags, RenameThatIsANoOp) {
    const Json original = tree_with_tags({"a"});
    for (const auto& [old_tag, new_tag] : std::vector<std::pair<std::string, std::string>>{{"a", " a "}, {"", "b"}, {"a", " "}}) {
        Json state = original;
        EXPECT_EQ(model::rename_tag(state, old_tag, new_tag), 0);
        EXPECT_EQ(state, original);
    }
}

TEST(StrategyTags, DeleteTag) {
    Json state = tree_with_tags({"gone"}, {"x", "gone"}, {"x"});
    state["known_tags"] = {"gone", "x", "gone", 5};
    EXPECT_EQ(model::delete_tag(state, " gone "), 2);
    EXPECT_FALSE(entry_of(state, "a").contains("tags"));
    EXPECT_EQ(entry_of(state, "b")["tags"], Json{"x"});
    EXPECT_EQ(entry_of(state, "c")["tags"], Json{"x"});
    EXPECT_EQ(state["known_tags"], (Json{"x", 5}));  // the other items stay as stored

    EXPECT_EQ(model::delete_tag(state, "nobody"), 0);
    EXPECT_EQ(model::delete_tag(state, "  "), 0);
    EXPECT_EQ(state["known_tags"], (Json{"x", 5}));
}

TEST(StrategyTags, OperationsNeverTouchTheFile) {
    orrery::testkit::InstallTree tree;
    model::save_tree_state(model::default_tree_state());
    const std::string before = orrery::support::read_file(model::TREE_STATE_PATH());
    Json state = model::load_tree_state();
    model::toggle_entry_tag(state, "pullback_ma", "t");
    model::register_tag(state, "u");
    model::rename_tag(state, "t", "v");
    model::delete_tag(state, "u");
    EXPECT_EQ(orrery::support::read_file(model::TREE_STATE_PATH()), before);
}

}  // namespace
