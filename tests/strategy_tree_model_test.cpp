// Loading, repairing and saving the strategy tree file.
#include "orrery/strategy_tree_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/pyjson.h"

namespace fs = std::filesystem;
using orrery::Json;
using orrery::testkit::InstallTree;
namespace model = orrery::strategy_tree_model;
using model::TreeFileStatus;

namespace {

class TreeFile : public ::testing::Test {
protected:
    fs::path path() const { return tree.runtime_dir() / "strategy-tree.json"; }
    void write_text(const std::string& text) const { tree.write("runtime/strategy-tree.json", text); }
    void write_json(const Json& content) const { write_text(content.dump()); }
    std::string read_text() const { return orrery::support::read_file(path()); }

    Json load(TreeFileStatus expected = TreeFileStatus::loaded) const {
        TreeFileStatus status = TreeFileStatus::missing;
        Json state = model::load_tree_state(&status);
        EXPECT_EQ(status, expected);
        return state;
    }

    // A stored file with the given groups; the catalogue strategies are appended by the load.
    Json load_groups(const Json& groups) const {
        write_json(Json{{"groups", groups}});
        return load();
    }

    std::vector<fs::path> aside_files() const {
        std::vector<fs::path> out;
        for (const auto& item : fs::directory_iterator(tree.runtime_dir())) {
            if (item.path().filename().string().starts_with("strategy-tree.json.unreadable-")) out.push_back(item.path());
        }
        return out;
    }

    InstallTree tree;
};

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

std::vector<std::string> group_names(const Json& state) {
    std::vector<std::string> names;
    for (const Json& group : state["groups"]) names.push_back(group["name"].get<std::string>());
    return names;
}

std::vector<std::string> ids_of(const Json& group) {
    std::vector<std::string> ids;
    for (const Json& entry : group["strategies"]) ids.push_back(entry["instance_id"].get<std::string>());
    return ids;
}

const std::vector<std::string> kBaseKeys = {"instance_id", "base_id", "name", "builtin", "hidden",
                                            "note", "parent_instance_id", "iteration_note", "created_at"};

TEST_F(TreeFile, MissingFileGivesTheCatalogueTreeAndCreatesNothing) {
    const Json state = load(TreeFileStatus::missing);
    EXPECT_EQ(state, model::default_tree_state());
    EXPECT_EQ(keys_of(state), (std::vector<std::string>{"version", "groups"}));
    EXPECT_EQ(state["version"], 1);
    EXPECT_EQ(group_names(state), (std::vector<std::string>{"经典策略组", "价格行为策略组", "回踩策略研究", "优质-特殊形态"}));
    size_t g = 0;
    for (const auto& catalog_group : orrery::strategies_catalog::STRATEGY_GROUPS) {
        const Json& group = state["groups"][g++];
        EXPECT_EQ(keys_of(group), (std::vector<std::string>{"name", "builtin", "note", "strategies"}));
        EXPECT_EQ(group["builtin"], true);
        EXPECT_EQ(group["note"], "");
        ASSERT_EQ(group["strategies"].size(), catalog_group.children.size());
        size_t c = 0;
        for (const auto& child : catalog_group.children) {
            EXPECT_EQ(group["strategies"][c++], model::builtin_entry(child));
        }
    }
    EXPECT_FALSE(fs::exists(path()));
}

TEST_F(TreeFile, BuiltinEntryHasTheNineBaseKeysInOrder) {
    const Json entry = model::builtin_entry({"pullback_ma", "回踩确认策略"});
    EXPECT_EQ(keys_of(entry), kBaseKeys);
    EXPECT_EQ(entry, (Json{{"instance_id", "pullback_ma"}, {"base_id", "pullback_ma"}, {"name", "回踩确认策略"},
                           {"builtin", true}, {"hidden", false}, {"note", ""}, {"parent_instance_id", ""},
                           {"iteration_note", ""}, {"created_at", ""}}));
}

TEST_F(TreeFile, InvalidContentGivesTheDefaultTreeAndLeavesTheFile) {
    struct Case {
        const char* what;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"top level is a list", "[{\"groups\": []}]"},
        {"groups is an object", "{\"groups\": {\"a\": []}}"},
        {"groups is absent", "{\"known_tags\": [\"x\"]}"},
        {"groups is null", "{\"groups\": null}"},
        {"empty file", ""},
        {"not JSON", "{\"groups\": [}"},
        {"byte-order mark", "\xEF\xBB\xBF{\"groups\": []}"},
        {"not UTF-8", "{\"groups\": [], \"x\": \"\xFF\xFE\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_text(c.text);
        EXPECT_EQ(load(TreeFileStatus::unreadable), model::default_tree_state());
        EXPECT_EQ(read_text(), c.text);
    }
}

TEST_F(TreeFile, EmptyGroupsGetTheCatalogueAndOtherKeysStayInPlace) {
    write_text(R"({"view": {"z": 1, "a": [2]}, "groups": [], "default_strategy_id": "pullback_ma"})");
    const Json state = load();
    EXPECT_EQ(keys_of(state), (std::vector<std::string>{"view", "groups", "default_strategy_id", "version"}));
    EXPECT_EQ(keys_of(state["view"]), (std::vector<std::string>{"z", "a"}));
    EXPECT_EQ(state["default_strategy_id"], "pullback_ma");
    EXPECT_EQ(state["version"], 1);
    EXPECT_EQ(state["groups"], model::default_tree_state()["groups"]);
}

TEST_F(TreeFile, VersionIsSetToOneInItsPlace) {
    write_text(R"({"version": 7, "known_tags": ["a"], "groups": []})");
    const Json state = load();
    EXPECT_EQ(keys_of(state), (std::vector<std::string>{"version", "known_tags", "groups"}));
    EXPECT_EQ(state["version"], 1);
}

TEST_F(TreeFile, EntryWithOnlyAnInstanceIdIsCompleted) {
    struct Case {
        Json stored_id;
        std::string id;
        std::string base_id;
        bool builtin;
    };
    const std::vector<Case> cases = {
        {"  my_strategy  ", "my_strategy", "my_strategy", false},
        {"\u3000pullback_ma@c2\u00a0", "pullback_ma@c2", "pullback_ma", false},
        {" turtle_breakout ", "turtle_breakout", "turtle_breakout", true},
        {"@odd", "@odd", "", false},
        {"a@b@c", "a@b@c", "a", false},
        {42, "42", "42", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const Json state = load_groups(Json::array({{{"name", "mine"}, {"strategies", {{{"instance_id", c.stored_id}}}}}}));
        const Json& entry = state["groups"][0]["strategies"][0];
        EXPECT_EQ(keys_of(entry), kBaseKeys);
        EXPECT_EQ(entry["instance_id"], c.id);
        EXPECT_EQ(entry["base_id"], c.base_id);
        EXPECT_EQ(entry["name"], c.id);
        EXPECT_EQ(entry["builtin"], c.builtin);
        EXPECT_EQ(entry["hidden"], false);
        for (const char* key : {"note", "parent_instance_id", "iteration_note", "created_at"}) EXPECT_EQ(entry[key], "");
    }
}

TEST_F(TreeFile, StoredBaseFieldsAreReadTolerantly) {
    const Json stored = {{"created_at", "2026-01-02 03:04:05"}, {"instance_id", "x@c1"}, {"builtin", "false"},
                         {"hidden", 1},  {"name", "  名字 "}, {"base_id", " custom_code "}, {"note", 12},
                         {"parent_instance_id", false}, {"iteration_note", 0}};
    const Json state = load_groups(Json::array({{{"name", 5}, {"builtin", 0}, {"note", "n"}, {"strategies", {stored}}}}));
    const Json& group = state["groups"][0];
    EXPECT_EQ(group["name"], "5");
    EXPECT_EQ(group["builtin"], false);
    const Json& entry = group["strategies"][0];
    EXPECT_EQ(keys_of(entry), kBaseKeys);
    EXPECT_EQ(entry["base_id"], " custom_code ");  // not trimmed
    EXPECT_EQ(entry["name"], "  名字 ");
    EXPECT_EQ(entry["builtin"], true);  // the text "false" is a true value
    EXPECT_EQ(entry["hidden"], true);
    EXPECT_EQ(entry["note"], "12");
    EXPECT_EQ(entry["parent_instance_id"], "");
    EXPECT_EQ(entry["iteration_note"], "");
    EXPECT_EQ(entry["created_at"], "2026-01-02 03:04:05");
}

TEST_F(TreeFile, BlankIdsAndNamesAreDroppedAndCatalogueStrategiesComeBack) {
    const Json groups = Json::array({
        {{"name", "\u3000 \t"}, {"strategies", {{{"instance_id", "turtle_breakout"}}, {{"instance_id", "mine"}}}}},
        {{"name", "经典策略组"}, {"note", "my note"}, {"strategies", {
            {{"instance_id", " \u3000"}}, {{"name", "no id"}}, "not an object", 7,
            {{"instance_id", "turtle_close20_reversal"}}, {{"instance_id", "candle_color_test"}}}}},
        "not a group",
        {{"strategies", Json::array()}},
    });
    const Json state = load_groups(groups);
    // The blank-named group went with its entries; the catalogue strategy returns at the end of
    // the group named like its catalogue group.
    EXPECT_EQ(group_names(state), (std::vector<std::string>{"经典策略组", "价格行为策略组", "回踩策略研究", "优质-特殊形态"}));
    EXPECT_EQ(ids_of(state["groups"][0]),
              (std::vector<std::string>{"turtle_close20_reversal", "candle_color_test", "turtle_breakout"}));
    EXPECT_EQ(state["groups"][0]["note"], "my note");
    EXPECT_EQ(state["groups"][0]["builtin"], false);
}

TEST_F(TreeFile, BuiltinFlagIsKeptWhenStoredAndDerivedWhenAbsent) {
    const Json state = load_groups(Json::array({{{"name", "g"}, {"strategies", {
        {{"instance_id", "pullback_ma"}, {"builtin", false}},
        {{"instance_id", "volume_position_pullback"}},
        {{"instance_id", "pullback_ma@c1"}}}}}}));
    const Json& entries = state["groups"][0]["strategies"];
    EXPECT_EQ(entries[0]["builtin"], false);
    EXPECT_EQ(entries[1]["builtin"], true);
    EXPECT_EQ(entries[2]["builtin"], false);
}

TEST_F(TreeFile, DuplicateIdsAndGroupNamesStayWhereTheyWere) {
    const Json state = load_groups(Json::array({
        {{"name", "A"}, {"strategies", {{{"instance_id", "x"}, {"name", "first"}}, {{"instance_id", "x"}, {"name", "second"}}}}},
        {{"name", "A"}, {"strategies", {{{"instance_id", "x"}, {"name", "third"}}}}}}));
    EXPECT_EQ(ids_of(state["groups"][0]), (std::vector<std::string>{"x", "x"}));
    EXPECT_EQ(state["groups"][1]["name"], "A");
    EXPECT_EQ(state["groups"][1]["strategies"][0]["name"], "third");
}

TEST_F(TreeFile, HiddenCatalogueEntryInAUserGroupStaysThere) {
    const Json state = load_groups(Json::array({
        {{"name", "mine"}, {"strategies", {{{"instance_id", "pullback_ma"}, {"hidden", true}}}}}}));
    EXPECT_EQ(ids_of(state["groups"][0]), std::vector<std::string>{"pullback_ma"});
    EXPECT_EQ(state["groups"][0]["strategies"][0]["hidden"], true);
    // The new 价格行为策略组 holds only the other strategy of its catalogue group.
    const Json* price_action = model::find_group(state, "价格行为策略组");
    ASSERT_NE(price_action, nullptr);
    EXPECT_EQ(ids_of(*price_action), std::vector<std::string>{"volume_position_pullback"});
}

TEST_F(TreeFile, MissingCatalogueStrategiesGoToTheirGroupOrANewOneAtTheEnd) {
    Json stored = model::default_tree_state();
    Json& research = stored["groups"][2]["strategies"];
    research.erase(research.begin() + 1);  // vp_pullback_strict
    stored["groups"][2]["strategies"].push_back({{"instance_id", "mine"}});
    stored["groups"].erase(stored["groups"].begin());  // the whole 经典策略组
    stored["groups"][0]["name"] = "价格行为";            // a renamed catalogue group
    write_json(stored);
    const Json state = load();
    EXPECT_EQ(group_names(state),
              (std::vector<std::string>{"价格行为", "回踩策略研究", "优质-特殊形态", "经典策略组"}));
    EXPECT_EQ(ids_of(state["groups"][1]), (std::vector<std::string>{"vp_pullback_standard", "vp_pullback_ma20_exit",
                                                                     "vp_pullback_research", "mine", "vp_pullback_strict"}));
    EXPECT_EQ(ids_of(state["groups"][3]),
              (std::vector<std::string>{"turtle_breakout", "turtle_close20_reversal", "candle_color_test"}));
    EXPECT_EQ(state["groups"][3]["builtin"], true);
    EXPECT_EQ(state["groups"][3]["note"], "");
    // The renamed group kept its strategies, so no 价格行为策略组 was needed.
    EXPECT_EQ(model::find_group(state, "价格行为策略组"), nullptr);
}

TEST_F(TreeFile, ForkOfARemovedCatalogueStrategyKeepsItsParent) {
    Json stored = model::default_tree_state();
    Json& classic = stored["groups"][0]["strategies"];
    classic.erase(classic.begin());  // turtle_breakout
    classic.push_back({{"instance_id", "custom_code@c1"}, {"parent_instance_id", "turtle_breakout"}});
    classic.push_back({{"instance_id", "custom_code@c2"}, {"parent_instance_id", "gone"}});
    write_json(stored);
    const Json state = load();
    const auto fork = model::find_strategy(state, "custom_code@c1");
    ASSERT_TRUE(fork);
    EXPECT_EQ((*fork->entry)["parent_instance_id"], "turtle_breakout");
    EXPECT_EQ((*model::find_strategy(state, "custom_code@c2")->entry)["parent_instance_id"], "");
    EXPECT_EQ(ids_of(state["groups"][0]).back(), "turtle_breakout");
}

TEST_F(TreeFile, OptionalEntryKeysFollowTheirRulesAndOrder) {
    const Json stored = {
        {"entry_direction_auto", " breakout "}, {"hold_close_minutes", "5"}, {"hold_period", " intraday"},
        {"entry_style", "pullback_touch "}, {"tags", {" a ", "a", "", 7, "b", " ", nullptr}}, {"note_updated", "t"},
        {"instance_id", "x"}, {"extra", 1}};
    const Json state = load_groups(Json::array({{{"name", "g"}, {"other", true}, {"note_updated", 3}, {"strategies", {stored}}}}));
    const Json& group = state["groups"][0];
    EXPECT_EQ(keys_of(group), (std::vector<std::string>{"name", "builtin", "note", "strategies", "note_updated"}));
    EXPECT_EQ(group["note_updated"], "3");
    const Json& entry = group["strategies"][0];
    std::vector<std::string> expected_keys = kBaseKeys;
    for (const char* key : {"note_updated", "tags", "entry_style", "hold_period", "hold_close_minutes", "entry_direction_auto"}) {
        expected_keys.push_back(key);
    }
    EXPECT_EQ(keys_of(entry), expected_keys);
    EXPECT_EQ(entry["tags"], (Json{"a", "7", "b"}));
    EXPECT_EQ(entry["entry_style"], "pullback_touch");  // legacy codes pass unchanged
    EXPECT_EQ(entry["hold_period"], "intraday");
    EXPECT_EQ(entry["hold_close_minutes"], "5");  // kept as stored, type included
    EXPECT_EQ(entry["entry_direction_auto"], "breakout");
}

TEST_F(TreeFile, EmptyOptionalValuesDropTheirKeys) {
    struct Case {
        const char* key;
        Json value;
    };
    const std::vector<Case> cases = {
        {"tags", Json::array({"", " \u3000"})}, {"tags", Json::array()}, {"tags", nullptr},
        {"tags", "not a list"},                 {"entry_style", "  "},   {"hold_period", "\u3000"},
        {"entry_direction_auto", ""},           {"note_updated", ""},    {"note_updated", 0},
        {"hold_close_minutes", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        const Json state = load_groups(Json::array({{{"name", "g"}, {"strategies", {{{"instance_id", "x"}, {c.key, c.value}}}}}}));
        EXPECT_EQ(keys_of(state["groups"][0]["strategies"][0]), kBaseKeys);
    }
    // Kept values of hold_close_minutes, whatever their type, as long as they are not null.
    for (const Json& minutes : {Json(0), Json(false), Json("abc"), Json(2.5)}) {
        const Json state = load_groups(Json::array({{{"name", "g"}, {"strategies", {{{"instance_id", "x"}, {"hold_close_minutes", minutes}}}}}}));
        EXPECT_EQ(state["groups"][0]["strategies"][0]["hold_close_minutes"], minutes);
    }
}

TEST_F(TreeFile, StrategiesThatAreNotAListCountAsEmpty) {
    for (const Json& strategies : {Json(nullptr), Json(true), Json(3), Json("abc"), Json::object({{"instance_id", "x"}})}) {
        const Json state = load_groups(Json::array({{{"name", "g"}, {"strategies", strategies}}}));
        EXPECT_EQ(state["groups"][0]["strategies"], Json::array()) << strategies.dump();
    }
}

TEST_F(TreeFile, LoadBreaksCyclesAndLiftsOrphansWithoutWriting) {
    const std::string text = Json{{"groups", {{{"name", "g"}, {"strategies", {
        {{"instance_id", "a"}, {"parent_instance_id", "b"}},
        {{"instance_id", "b"}, {"parent_instance_id", "a"}},
        {{"instance_id", "c"}, {"parent_instance_id", "nobody"}}}}}}}}.dump();
    write_text(text);
    const Json state = load();
    const Json& entries = state["groups"][0]["strategies"];
    EXPECT_EQ(entries[0]["parent_instance_id"], "");
    EXPECT_EQ(entries[1]["parent_instance_id"], "a");
    EXPECT_EQ(entries[2]["parent_instance_id"], "");
    EXPECT_EQ(read_text(), text);
}

TEST_F(TreeFile, SaveWritesPythonStyleJsonAndCreatesTheFolder) {
    fs::remove_all(tree.runtime_dir());
    Json state = Json::object();
    state["z"] = Json::array();
    state["groups"] = Json::array({{{"name", "组"}, {"empty", Json::object()}}});
    state["a"] = 1.5;
    model::save_tree_state(state);
    EXPECT_EQ(read_text(), "{\n  \"z\": [],\n  \"groups\": [\n    {\n      \"name\": \"组\",\n      \"empty\": {}\n    }\n  ],\n  \"a\": 1.5\n}");
}

TEST_F(TreeFile, LoadSaveLoadIsAFixedPointKeyOrderAndBytesIncluded) {
    const Json groups = Json::array({
        {{"note_updated", "2026-01-01 00:00:00"}, {"strategies", {
            {{"tags", {"b ", "a"}}, {"instance_id", " custom_code@c1"}, {"hold_close_minutes", 5}, {"name", "我的"},
             {"parent_instance_id", "pullback_ma"}, {"entry_style", "close"}, {"x", 1}},
            {{"instance_id", "pullback_ma"}, {"hidden", true}}}}, {"name", " 自选 "}},
    });
    write_json(Json{{"tree_view_mode", "tags"}, {"groups", groups}, {"known_tags", {"a", "c"}}, {"expanded_ids", {"pullback_ma"}}});
    const Json first = load();
    model::save_tree_state(first);
    const std::string first_text = read_text();
    const Json second = load();
    EXPECT_EQ(second, first);
    EXPECT_EQ(orrery::support::json_dumps(second), orrery::support::json_dumps(first));  // same key order
    model::save_tree_state(second);
    EXPECT_EQ(read_text(), first_text);
    EXPECT_EQ(keys_of(second), (std::vector<std::string>{"tree_view_mode", "groups", "known_tags", "expanded_ids", "version"}));
}

TEST_F(TreeFile, SaveErrorsReachTheCaller) {
    fs::remove_all(tree.runtime_dir());
    tree.write("runtime", "a file where the runtime folder belongs");
    EXPECT_THROW(model::save_tree_state(model::default_tree_state()), orrery::support::FileError);
}

// An unreadable tree file is the user's library in a state the program cannot read: the load shows
// the default tree, and the first save keeps the file aside under a new name before writing.
TEST_F(TreeFile, SaveKeepsAnUnreadableFileAsideInsteadOfOverwritingIt) {
    const std::string damaged = "{\"groups\": [{\"name\": \"自选\", \"strategies\": [";
    write_text(damaged);
    Json state = load(TreeFileStatus::unreadable);
    EXPECT_EQ(state, model::default_tree_state());
    model::save_tree_state(state);

    const std::vector<fs::path> aside = aside_files();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(orrery::support::read_file(aside[0]), damaged);
    EXPECT_EQ(load(), state);

    // Once the file is valid again, saves replace it as usual and keep nothing more aside.
    model::register_tag(state, "x");
    model::save_tree_state(state);
    EXPECT_EQ(aside_files().size(), 1u);
    EXPECT_EQ(load()["known_tags"], Json{"x"});
}

TEST_F(TreeFile, EachUnreadableFileIsKeptUnderItsOwnName) {
    for (const std::string damaged : {"[1]", "not json", "{\"groups\": 1}"}) {
        write_text(damaged);
        model::save_tree_state(model::default_tree_state());
    }
    std::vector<std::string> kept;
    for (const fs::path& file : aside_files()) kept.push_back(orrery::support::read_file(file));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"[1]", "not json", "{\"groups\": 1}"}));
}

TEST_F(TreeFile, ConcurrentSavesLeaveOneCompleteFileAndNoTemporaries) {
    constexpr int kThreads = 6;
    constexpr int kSaves = 20;
    std::vector<std::thread> threads;
    std::atomic<int> failures = 0;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            Json state = model::default_tree_state();
            state["writer"] = t;
            state["padding"] = std::string(20000, static_cast<char>('a' + t));
            for (int i = 0; i < kSaves; ++i) {
                try {
                    model::save_tree_state(state);
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    const Json state = load();
    const int writer = state["writer"].get<int>();
    EXPECT_EQ(state["padding"], std::string(20000, static_cast<char>('a' + writer)));
    for (const auto& item : fs::directory_iterator(tree.runtime_dir())) {
        EXPECT_EQ(item.path().filename(), "strategy-tree.json");
    }
}

}  // namespace
