// Strategy ids, the built-in parameter tables and the runtime parameter store.
#include "orrery/backtest/strategy_params.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/pyjson.h"

namespace orrery::backtest {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr const char* kQuality = "pullback_quality_score";

TEST(StrategyIds, BaseIdIsTheTextBeforeTheFirstAt) {
    const std::pair<const char*, const char*> cases[] = {
        {"turtle_breakout@c1", "turtle_breakout"},
        {"custom_code@a@b", "custom_code"},
        {"@x", ""},
        {"", ""},
        {"turtle_breakout", "turtle_breakout"},
        {" turtle_breakout", " turtle_breakout"},
        {"Custom_Code@1", "Custom_Code"},
    };
    for (const auto& [id, base] : cases) EXPECT_EQ(base_strategy_id(id), base) << id;
}

std::vector<std::string> keys_of(const std::vector<ParameterDefinition>& definitions) {
    std::vector<std::string> keys;
    for (const ParameterDefinition& d : definitions) keys.push_back(d.key);
    return keys;
}

TEST(ParameterTables, PullbackQualityHasElevenDefinitionsForEveryInstance) {
    const auto definitions = strategy_parameter_definitions(kQuality);
    EXPECT_THAT(keys_of(definitions),
                ElementsAre("min_score", "normal_score", "min_pullback_atr", "require_fast_break", "entry_window",
                            "entry_count", "big_k_multiple", "normal_stop_atr", "normal_max_hold", "light_stop_atr",
                            "light_max_hold"));
    EXPECT_EQ(strategy_parameter_definitions(std::string(kQuality) + "@v2"), definitions);

    // The records as the dialogs and exporter see them: integer fields hold integers, real fields
    // reals, and the fields a kind does not have are absent.
    const auto text = [&](std::size_t i) { return support::json_dumps(definitions[i].to_json()); };
    EXPECT_EQ(text(0),
              "{\"key\": \"min_score\", \"label\": \"\\u6700\\u4f4e\\u5165\\u573a\\u8bc4\\u5206\", \"type\": \"int\", "
              "\"default\": 65, \"minimum\": 0, \"maximum\": 100, \"step\": 1, \"description\": "
              "\"\\u8bc4\\u5206\\u4f4e\\u4e8e\\u8fd9\\u4e2a\\u6570\\u503c\\u65f6\\u4e0d\\u5f00\\u4ed3\\u3002\\u73b0"
              "\\u5728\\u9ed8\\u8ba4 65 \\u5206\\u624d\\u5141\\u8bb8\\u5165\\u573a\\u3002\"}");
    const Json atr = definitions[2].to_json();
    EXPECT_EQ(support::json_dumps(atr["minimum"]), "0.0");
    EXPECT_EQ(support::json_dumps(atr["default"]), "0.3");
    EXPECT_EQ(atr["decimals"], 2);
    EXPECT_EQ(atr["step"], 0.05);
    const Json flag = definitions[3].to_json();
    EXPECT_EQ(flag["default"], true);
    for (const char* field : {"minimum", "maximum", "step", "decimals"}) EXPECT_FALSE(flag.contains(field)) << field;
    for (const ParameterDefinition& d : definitions) {
        if (d.type == "int") {
            EXPECT_FALSE(d.decimals.has_value()) << d.key;
            EXPECT_TRUE(std::holds_alternative<int64_t>(d.default_value)) << d.key;
            EXPECT_TRUE(std::holds_alternative<int64_t>(*d.minimum)) << d.key;
        }
        if (d.type == "float") {
            EXPECT_TRUE(std::holds_alternative<double>(d.default_value)) << d.key;
            EXPECT_TRUE(std::holds_alternative<double>(*d.maximum)) << d.key;
        }
    }
    EXPECT_EQ(definitions[9].label, "轻仓止损ATR");
    EXPECT_EQ(std::get<double>(definitions[9].default_value), 1.35);
    EXPECT_EQ(std::get<int64_t>(*definitions[10].maximum), 500);
}

TEST(ParameterTables, DefinitionsAreCopiesTheCallerOwns) {
    auto definitions = strategy_parameter_definitions(kQuality);
    definitions[0].default_value = int64_t{1};
    definitions.pop_back();
    EXPECT_EQ(std::get<int64_t>(strategy_parameter_definitions(kQuality)[0].default_value), 65);
    EXPECT_EQ(strategy_parameter_definitions(kQuality).size(), 11u);
}

TEST(ParameterTables, GroupsAndStrategiesWithoutParameters) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {kQuality, "light_max_hold", "风控与持仓"},
        {kQuality, "require_fast_break", "入场条件"},
        {std::string(kQuality) + "@c3", "min_score", "入场条件"},
        {kQuality, "no_such_key", "参数"},
        {"turtle_breakout@c1", "min_score", "参数"},
        {"no_strategy_at_all", "x", "参数"},
        {" pullback_quality_score", "min_score", "参数"},
        {"custom_code@mine", "N1", "核心参数"},     // the built-in hint of a shared key
        {"custom_code@mine", "no_hint", "高级参数"},
    };
    for (const auto& [id, key, group] : cases) EXPECT_EQ(parameter_group_name(id, key), group) << id << " " << key;
    EXPECT_TRUE(strategy_parameter_definitions("turtle_breakout").empty());
    EXPECT_TRUE(strategy_parameter_definitions("no_strategy_at_all@1").empty());
    EXPECT_TRUE(strategy_parameter_definitions("").empty());
}

// ---- merging -----------------------------------------------------------------------------------

TEST(RuntimeParameters, ScoreLinesAreComparedOnlyWhenBothAreInTheSet) {
    const std::string refused = "正常仓评分线不能低于最低入场评分。";
    const struct {
        const char* values;
        bool refused;
    } cases[] = {
        {R"({"normal_score": 70, "min_score": 65})", false},
        {R"({"normal_score": 60, "min_score": 65})", true},
        {R"({"normal_score": 65, "min_score": 65.0})", false},
        {R"({"normal_score": 64.5, "min_score": 65})", true},
        // A set that lacks either key has nothing to compare.
        {R"({"min_score": 65})", false},
        {R"({"normal_score": -3})", false},
        {R"({"N1": 20})", false},
        {R"({})", false},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> refusal = parameter_set_refusal(Json::parse(c.values));
        EXPECT_EQ(refusal.has_value(), c.refused) << c.values;
        if (refusal) EXPECT_EQ(*refusal, refused);
    }
    EXPECT_EQ(PARAMETER_SET_REFUSAL_TITLE, "参数不合理");
}

TEST(RuntimeParameters, MergeKeepsDefinedKeysAndGivenValuesUnchanged) {
    const Json defaults = default_runtime_parameters(kQuality);
    EXPECT_EQ(support::json_dumps(defaults),
              "{\"min_score\": 65, \"normal_score\": 80, \"min_pullback_atr\": 0.3, \"require_fast_break\": true, "
              "\"entry_window\": 10, \"entry_count\": 6, \"big_k_multiple\": 1.1, \"normal_stop_atr\": 2.0, "
              "\"normal_max_hold\": 60, \"light_stop_atr\": 1.35, \"light_max_hold\": 36}");

    Json merged = merge_runtime_parameters(kQuality, {{"unknown", 1}, {"min_score", 70}});
    EXPECT_EQ(merged.size(), 11u);
    EXPECT_EQ(merged["min_score"], 70);
    EXPECT_FALSE(merged.contains("unknown"));
    EXPECT_EQ(merged.begin().key(), "min_score");  // definition order, not the given order

    EXPECT_EQ(merge_runtime_parameters(kQuality, {{"min_score", 500}})["min_score"], 500);
    EXPECT_EQ(merge_runtime_parameters(kQuality, {{"min_score", "高"}})["min_score"], "高");
    EXPECT_EQ(support::json_dumps(merge_runtime_parameters(kQuality, {{"min_score", 70.0}})["min_score"]), "70.0");
    for (const Json& none : {Json(nullptr), Json::object(), Json::array(), Json(0), Json("")}) {
        EXPECT_EQ(merge_runtime_parameters(kQuality, none), defaults) << none.dump();
    }
    EXPECT_EQ(merge_runtime_parameters("turtle_breakout", {{"min_score", 70}}), Json::object());
    EXPECT_THROW(merge_runtime_parameters(kQuality, Json::array({1})), RuntimeParameterError);
}

// ---- the settings file -------------------------------------------------------------------------

class RuntimeParameterStore : public testing::Test {
protected:
    fs::path file() const { return tree_.config_dir() / "strategy_runtime_params.local.json"; }
    void write(std::string_view content) const { tree_.write("config/strategy_runtime_params.local.json", content); }
    std::vector<fs::path> config_files() const {
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(tree_.config_dir())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    testkit::InstallTree tree_;
};

TEST_F(RuntimeParameterStore, PathLiesInTheConfigFolderOfTheInstallation) {
    EXPECT_EQ(PARAMETER_STORE_PATH(), file());
    fs::path other;
    {
        testkit::InstallTree second;
        other = PARAMETER_STORE_PATH();
        EXPECT_EQ(other, second.config_dir() / "strategy_runtime_params.local.json");
    }
    EXPECT_EQ(PARAMETER_STORE_PATH(), file());
}

TEST_F(RuntimeParameterStore, LoadKeepsInstancesWithDefinitionsMergedWithDefaults) {
    write(R"({"pullback_quality_score": {"min_score": 70},
              "turtle_breakout": {"x": 1},
              "custom_code@gone": {"N1": 5},
              "pullback_quality_score@list": [1, 2],
              "pullback_quality_score@text": "abc"})");
    const Json store = load_runtime_parameter_store();
    ASSERT_EQ(store.size(), 3u);
    EXPECT_EQ(store["pullback_quality_score"]["min_score"], 70);
    EXPECT_EQ(store["pullback_quality_score"].size(), 11u);
    EXPECT_EQ(store["pullback_quality_score@list"], default_runtime_parameters(kQuality));
    EXPECT_EQ(store["pullback_quality_score@text"], default_runtime_parameters(kQuality));
    EXPECT_EQ(store.begin().key(), "pullback_quality_score");
}

TEST_F(RuntimeParameterStore, UnusableFilesLoadAsAnEmptyStore) {
    EXPECT_EQ(load_runtime_parameter_store(), Json::object());  // no file
    const std::string cases[] = {
        "[1, 2]", "", "{not json", "\xff\xfe{}", "\xef\xbb\xbf{\"pullback_quality_score\": {}}", "null",
    };
    for (const std::string& content : cases) {
        write(content);
        EXPECT_EQ(load_runtime_parameter_store(), Json::object()) << content;
        EXPECT_EQ(support::read_file(file()), content);  // a load never touches the file
    }
}

TEST_F(RuntimeParameterStore, SaveWritesTheFullSetsAndLoadsBackEqual) {
    fs::remove_all(tree_.config_dir());
    const Json store = {{"turtle_breakout@c1", {{"x", 1}}},
                        {"pullback_quality_score@b", {{"light_max_hold", 40}, {"extra", 1}}},
                        {"pullback_quality_score", nullptr}};
    save_runtime_parameter_store(store);
    const std::string text = support::read_file(file());
    EXPECT_TRUE(text.starts_with("{\n  \"pullback_quality_score@b\": {\n    \"min_score\": 65,\n"));
    EXPECT_THAT(text, HasSubstr("\"light_max_hold\": 40\n  },\n  \"pullback_quality_score\": {"));
    EXPECT_THAT(text, HasSubstr("\"min_pullback_atr\": 0.3,"));
    EXPECT_NE(text.back(), '\n');
    const Json loaded = load_runtime_parameter_store();
    EXPECT_EQ(loaded, support::json_loads(text));
    EXPECT_EQ(loaded["pullback_quality_score@b"], merge_runtime_parameters(kQuality, store["pullback_quality_score@b"]));
    EXPECT_EQ(loaded["pullback_quality_score"], default_runtime_parameters(kQuality));
}

TEST_F(RuntimeParameterStore, SaveKeepsNonAsciiAndEmptyStores) {
    save_runtime_parameter_store({{"pullback_quality_score@中文", {{"min_score", "高"}}}});
    EXPECT_THAT(support::read_file(file()), HasSubstr("\"pullback_quality_score@中文\": {\n    \"min_score\": \"高\","));
    save_runtime_parameter_store(Json::object());
    EXPECT_EQ(support::read_file(file()), "{}");
    save_runtime_parameter_store({{"turtle_breakout", {{"a", 1}}}});
    EXPECT_EQ(support::read_file(file()), "{}");
}

TEST_F(RuntimeParameterStore, SaveRefusesValuesThatAreNotMapsAndLeavesTheFile) {
    write("{\"pullback_quality_score\": {\"min_score\": 71}}");
    EXPECT_THROW(save_runtime_parameter_store({{"pullback_quality_score", {1, 2}}}), RuntimeParameterError);
    EXPECT_THROW(save_runtime_parameter_store(Json::array()), RuntimeParameterError);
    EXPECT_EQ(load_runtime_parameter_store()["pullback_quality_score"]["min_score"], 71);
    // An instance without definitions is dropped before its values are looked at.
    EXPECT_NO_THROW(save_runtime_parameter_store({{"turtle_breakout", {1, 2}}}));
}

TEST_F(RuntimeParameterStore, UnreadableFileIsKeptAsideBeforeASave) {
    const std::string damaged = "\xef\xbb\xbf{\"pullback_quality_score\": {\"min_score\": 90}}";
    write(damaged);
    save_runtime_parameter_store({{"pullback_quality_score", {{"min_score", 72}}}});
    EXPECT_EQ(load_runtime_parameter_store()["pullback_quality_score"]["min_score"], 72);
    const auto names = config_files();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "strategy_runtime_params.local.json");
    EXPECT_TRUE(names[1].string().starts_with("strategy_runtime_params.local.json.unreadable-")) << names[1];
    EXPECT_EQ(support::read_file(tree_.config_dir() / names[1]), damaged);

    // A readable file is simply replaced; a second damaged file gets a name of its own.
    save_runtime_parameter_store({{"pullback_quality_score", {{"min_score", 73}}}});
    EXPECT_EQ(config_files().size(), 2u);
    write("{broken");
    save_runtime_parameter_store(Json::object());
    EXPECT_EQ(config_files().size(), 3u);
}

}  // namespace
}  // namespace orrery::backtest
