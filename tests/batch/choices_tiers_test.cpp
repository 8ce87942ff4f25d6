#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/batch/margin_tiers.h"
#include "orrery/batch/strategy_choices.h"

namespace orrery::batch {
namespace {

TEST(BatchMarginTiers, ThresholdsAndMissingFigures) {
    EXPECT_EQ(margin_tier(4999.99), "小");
    EXPECT_EQ(margin_tier(5000.0), "中");
    EXPECT_EQ(margin_tier(19999.99), "中");
    EXPECT_EQ(margin_tier(20000.0), "大");
    EXPECT_EQ(margin_tier(std::nullopt), "中");
}

TEST(BatchMarginTiers, OneLookupPerRootAndAFailureIsMiddle) {
    std::vector<std::string> asked;
    const LatestPrice price = [&](const std::string& symbol) -> std::optional<double> {
        asked.push_back(symbol);
        if (symbol == "RB9999") return 100.0;      // 100 × 10 × rate: small
        if (symbol == "AU9999") return 1000000.0;  // large
        if (symbol == "CU9999") throw std::runtime_error("no bars");
        return std::nullopt;
    };
    const auto table = margin_tier_table({"RB9999", "RB2501", "AU9999", "CU9999", "NI9999"}, price);
    EXPECT_EQ(asked, (std::vector<std::string>{"RB9999", "AU9999", "CU9999", "NI9999"}));
    EXPECT_EQ(table.at("RB"), "小");
    EXPECT_EQ(table.at("AU"), "大");
    EXPECT_EQ(table.at("CU"), "中");
    EXPECT_EQ(table.at("NI"), "中") << "no price";
}

Json entry(const char* id, const char* name, bool builtin, const char* parent = "", bool hidden = false) {
    Json e = {{"instance_id", id}, {"name", name}, {"builtin", builtin}};
    if (*parent) e["parent_instance_id"] = parent;
    if (hidden) e["hidden"] = true;
    return e;
}

TEST(BatchStrategyChoices, BuiltinsFirstThenLineageDepthFirst) {
    testkit::InstallTree tree;  // no user strategy files: user code choices are not enabled
    const Json state = {
        {"groups",
         {{{"name", "一"},
           {"strategies",
            {entry("custom_code@c2", "子", false, "custom_code@c1"), entry("turtle_breakout", "海龟", true),
             entry("custom_code@h", "藏", false, "", true), entry("custom_code@g", "孙", false, "custom_code@c2")}}},
          {{"name", "二"},
           {"strategies",
            {entry("custom_code@c1", "根", false), entry("turtle_breakout", "重复", true),
             entry("custom_code@o", "", false, "custom_code@h"), entry("", "无id", false)}}}}}};
    const auto choices = batch_strategy_choices(state);
    std::vector<std::pair<std::string, int>> got;
    for (const auto& c : choices) got.emplace_back(c.instance_id, c.depth);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"turtle_breakout", 0},
                                                               {"custom_code@c1", 0},
                                                               {"custom_code@c2", 1},
                                                               {"custom_code@g", 2},
                                                               {"custom_code@o", 0}}));
    EXPECT_TRUE(choices[0].builtin);
    EXPECT_TRUE(choices[0].enabled);
    EXPECT_EQ(choices[0].name, "海龟");
    EXPECT_FALSE(choices[1].enabled) << "no code file";
    EXPECT_EQ(choices[4].name, "custom_code@o") << "the id stands in for a missing name";
    EXPECT_FALSE(choices[3].lineage.empty());
    EXPECT_TRUE(batch_strategy_choices(Json::object()).empty());
}

}  // namespace
}  // namespace orrery::batch
