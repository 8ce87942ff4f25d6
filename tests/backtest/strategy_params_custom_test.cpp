#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/strategy_params.h"

namespace bt = orrery::backtest;
using bt::ParameterDefinition;
using bt::ParamValue;
using orrery::testkit::InstallTree;

namespace {

constexpr const char* kId = "custom_code@p1";

class CustomDefinitions : public ::testing::Test {
protected:
    void write(const std::string& source) {
        tree.write(std::filesystem::relative(bt::custom_strategy_path(kId), tree.root()),
                   source + "\ndef strategy(df, progress_callback=None):\n    return []\n");
    }
    std::vector<ParameterDefinition> definitions() { return bt::strategy_parameter_definitions(kId); }
    std::vector<std::string> keys() {
        std::vector<std::string> out;
        for (const ParameterDefinition& d : definitions()) out.push_back(d.key);
        return out;
    }
    InstallTree tree;
};

ParameterDefinition integer_definition(std::string key, std::string label, int64_t v, int64_t lo, int64_t hi,
                                       int64_t step, std::string description) {
    return {std::move(key), std::move(label), "int", v, lo, hi, step, std::nullopt, std::move(description)};
}

ParameterDefinition real_definition(std::string key, std::string label, double v, double lo, double hi, double step,
                                    int decimals, std::string description) {
    return {std::move(key), std::move(label), "float", v, lo, hi, step, decimals, std::move(description)};
}

const std::string kN1Text = "信号均线取多少根K线，突破/穿越都看它。";
const std::string kGeneric = "策略源码 PARAMS 里的参数（还没配中文说明）。";

struct DefinitionCase {
    const char* name;
    std::string source;
    std::vector<ParameterDefinition> expected;
};

TEST_F(CustomDefinitions, GeneratedFromDeclarationsAndHints) {
    const DefinitionCase cases[] = {
        {"only numbers are tunable", "PARAMS = {'N1': 20, 'USE': True, 'NAME': 'x', 'L': [1], 'Z': None}",
         {integer_definition("N1", "均线周期", 20, 2, 500, 1, kN1Text)}},
        {"default above the range widens it", "PARAMS = {'N1': 1000}",
         {integer_definition("N1", "均线周期", 1000, 2, 1000, 1, kN1Text)}},
        {"default below the range widens it", "PARAMS = {'N1': -5}",
         {integer_definition("N1", "均线周期", -5, -5, 500, 1, kN1Text)}},
        {"fractional default makes a real", "PARAMS = {'N1': 20.5}",
         {real_definition("N1", "均线周期", 20.5, 2.0, 500.0, 1.0, 1, kN1Text)}},
        {"integral real default of an integer hint", "PARAMS = {'N1': 20.0}",
         {integer_definition("N1", "均线周期", 20, 2, 500, 1, kN1Text)}},
        {"hint with decimals makes a real", "PARAMS = {'ZS_PCT': 2}",
         {real_definition("ZS_PCT", "止损百分比", 2.0, 0.1, 50.0, 0.1, 1, "开仓价逆向走这个百分比就止损离场。")}},
        {"decimals of two stay", "PARAMS = {'OI_PCT': 0.3}",
         {real_definition("OI_PCT", "能量枪增仓(%)", 0.3, 0.0, 5.0, 0.05, 2, "持仓量比OI_N根前至少多百分之几才算增仓。")}},
        {"generic, small value", "PARAMS = {'K': 3}", {real_definition("K", "K", 3.0, -1000000.0, 1000000.0, 0.1, 2, kGeneric)}},
        {"generic, negative value", "PARAMS = {'K': -25}",
         {real_definition("K", "K", -25.0, -1000000.0, 1000000.0, 1.0, 2, kGeneric)}},
        {"generic, ten", "PARAMS = {'K': 10}", {real_definition("K", "K", 10.0, -1000000.0, 1000000.0, 1.0, 2, kGeneric)}},
        {"generic, beyond the range", "PARAMS = {'K': 2000000}",
         {real_definition("K", "K", 2000000.0, -1000000.0, 2000000.0, 1.0, 2, kGeneric)}},
        {"file hint of six items leaves no hint", "PARAMS = {'N1': 20}\nPARAM_HINTS = {'N1': ['a', 'b', 1, 9, 1, 0]}",
         {real_definition("N1", "N1", 20.0, -1000000.0, 1000000.0, 1.0, 2, kGeneric)}},
        {"empty file hint falls to the table", "PARAMS = {'N1': 20}\nPARAM_HINTS = {'N1': []}",
         {integer_definition("N1", "均线周期", 20, 2, 500, 1, kN1Text)}},
        {"file hint wins over the table",
         "PARAMS = {'N1': 7}\nPARAM_HINTS = {'N1': ('快线', '说明', 1, 60, 2.9, 0, '核心参数')}",
         {integer_definition("N1", "快线", 7, 1, 60, 2, "说明")}},
        {"decimals of a file hint below one", "PARAMS = {'X': 0.5}\nPARAM_HINTS = {'X': ['x', 'd', 0, 1, 0.5, 0, 'G']}",
         {real_definition("X", "x", 0.5, 0.0, 1.0, 0.5, 1, "d")}},
        {"unreadable numbers count as no hint",
         "PARAMS = {'N1': 20, 'X': 4}\nPARAM_HINTS = {'N1': ['a', 'b', 'low', 9, 1, 0, 'G'], 'X': 5}",
         {real_definition("N1", "N1", 20.0, -1000000.0, 1000000.0, 1.0, 2, kGeneric),
          real_definition("X", "X", 4.0, -1000000.0, 1000000.0, 0.1, 2, kGeneric)}},
        {"numeric texts read as numbers", "PARAMS = {'X': 3}\nPARAM_HINTS = {'X': ['x', 'd', '1', ' 9 ', '1', '0', 'G']}",
         {integer_definition("X", "x", 3, 1, 9, 1, "d")}},
        {"non-text key in its text form", "PARAMS = {5: 1.5}", {real_definition("5", "5", 1.5, -1000000.0, 1000000.0, 0.1, 2, kGeneric)}},
        {"malformed PARAMS", "PARAMS = {'N1': 2 * 10}", {}},
        {"no PARAMS", "X = 1", {}},
    };
    for (const DefinitionCase& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.source);
        const std::vector<ParameterDefinition> got = definitions();
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].to_json(), c.expected[i].to_json());
            EXPECT_EQ(got[i], c.expected[i]);  // also the kinds: 20 is no 20.0
        }
    }
}

TEST_F(CustomDefinitions, ListedByGroupThenFileOrder) {
    write("PARAMS = {'C': 1, 'A': 1, 'D': 1, 'E': 1, 'B': 1, 'LOOKBACK': 100, 'N1': 5, 'M': 1}\n"
          "PARAM_HINTS = {'B': ['b', '', 0, 9, 1, 0, '核心参数'], 'C': ['c', '', 0, 9, 1, 0, '高级参数'],\n"
          "               'D': ['d', '', 0, 9, 1, 0, '辅助'], 'E': ['e', '', 0, 9, 1, 0, '我的组'],\n"
          "               'M': ['m', '', 0, 9, 1, 0, 'MACD指标']}");
    EXPECT_EQ(keys(), (std::vector<std::string>{"B", "N1", "M", "A", "E", "D", "C", "LOOKBACK"}));
}

TEST_F(CustomDefinitions, GroupRule) {
    write("PARAMS = {'A': 1, 'D': 1, 'N1': 5, 'Q': 1}\n"
          "PARAM_HINTS = {'D': ['d', '', 0, 9, 1, 0, '辅助'], 'N1': ['a', 'b', 1, 9, 1, 0], 'Q': [], 'S': 3}");
    const std::pair<const char*, const char*> groups[] = {
        {"D", "辅助"},          // the file's own hint
        {"A", "高级参数"},      // no hint anywhere
        {"N1", "高级参数"},     // wrong length, the table is not consulted
        {"LOOKBACK", "高级参数"},  // from the table
        {"ZS_PCT", "核心参数"},    // from the table, not declared in the file
        {"Q", "高级参数"},      // an empty file hint falls to the table, which has no entry
        {"S", "高级参数"},      // a bare number is no hint
    };
    for (const auto& [key, group] : groups) EXPECT_EQ(bt::parameter_group_name(kId, key), group) << key;
    EXPECT_EQ(bt::parameter_group_name("custom_code@missing", "N2"), "核心参数");
    EXPECT_EQ(bt::parameter_group_name("custom_code@missing", "x"), "高级参数");
}

TEST_F(CustomDefinitions, FollowTheFileAndEachInstanceItsOwn) {
    write("PARAMS = {'N1': 20}");
    ASSERT_EQ(keys(), std::vector<std::string>{"N1"});
    write("PARAMS = {'N2': 60, 'N1': 10}");
    EXPECT_EQ(keys(), (std::vector<std::string>{"N2", "N1"}));
    EXPECT_TRUE(bt::strategy_parameter_definitions("custom_code@other").empty());
    EXPECT_TRUE(bt::strategy_parameter_definitions("custom_code").empty());
    const orrery::Json defaults = bt::default_runtime_parameters(kId);
    EXPECT_EQ(defaults.dump(), R"({"N2":60,"N1":10})");
}

// A save of the store while a strategy file cannot be read keeps that strategy's stored values as
// they are; a strategy that is gone, or that declares no parameters any more, loses them as before.
TEST_F(CustomDefinitions, SavingTheStoreKeepsValuesOfAStrategyThatCannotBeReadNow) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // the strategy file while the store is saved; nothing: removed
        bool kept;
    };
    const Case cases[] = {
        {"a syntax error while it is edited", std::string("PARAMS = {'N1': 20,\ndef strategy(df:"), true},
        {"not UTF-8", std::string("PARAMS = {'N1': 20}  # \xff\xfe"), true},
        {"the file removed", std::nullopt, false},
        {"no PARAMS any more", std::string("X = 1"), false},
    };
    const std::filesystem::path path = bt::custom_strategy_path(kId);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("PARAMS = {'N1': 20}");
        bt::save_runtime_parameter_store({{kId, {{"N1", 33}}}, {"pullback_quality_score", {{"min_score", 70}}}});
        if (c.file) {
            tree.write(std::filesystem::relative(path, tree.root()), *c.file);
        } else {
            std::filesystem::remove(path);
        }
        EXPECT_EQ(bt::parameter_definitions_unreadable(kId), c.kept);

        // The window loads the store (without the unreadable strategy) and saves a change elsewhere.
        orrery::Json store = bt::load_runtime_parameter_store();
        EXPECT_FALSE(store.contains(kId));
        store["pullback_quality_score"]["min_score"] = 75;
        bt::save_runtime_parameter_store(store);

        write("PARAMS = {'N1': 20}");
        const orrery::Json reloaded = bt::load_runtime_parameter_store();
        EXPECT_EQ(reloaded["pullback_quality_score"]["min_score"], 75);
        EXPECT_EQ(reloaded.contains(kId), c.kept);
        if (c.kept) EXPECT_EQ(reloaded[kId]["N1"], 33);
    }
    EXPECT_FALSE(bt::parameter_definitions_unreadable("pullback_quality_score"));
    EXPECT_FALSE(bt::parameter_definitions_unreadable("custom_code@missing"));
}

}  // namespace
