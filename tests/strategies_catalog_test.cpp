#include "orrery/strategies_catalog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace catalog = orrery::strategies_catalog;

namespace {

TEST(StrategiesCatalog, GroupsAndChildrenInOfferingOrder) {
    struct Expected {
        std::string group;
        std::vector<std::string> ids;
    };
    const std::vector<Expected> expected = {
        {"经典策略组", {"turtle_breakout", "turtle_close20_reversal", "candle_color_test"}},
        {"价格行为策略组", {"pullback_ma", "volume_position_pullback"}},
        {"回踩策略研究", {"vp_pullback_standard", "vp_pullback_strict", "vp_pullback_ma20_exit", "vp_pullback_research"}},
        {"优质-特殊形态", {"deep_pullback_reconfirm", "pullback_quality_score"}},
    };
    ASSERT_EQ(catalog::STRATEGY_GROUPS.size(), expected.size());
    for (size_t g = 0; g < expected.size(); ++g) {
        const catalog::CatalogGroup& group = catalog::STRATEGY_GROUPS[g];
        EXPECT_EQ(group.name, expected[g].group);
        ASSERT_EQ(group.children.size(), expected[g].ids.size()) << group.name;
        for (size_t c = 0; c < group.children.size(); ++c) EXPECT_EQ(group.children[c].id, expected[g].ids[c]);
    }
    EXPECT_EQ(catalog::STRATEGY_GROUPS[0].children[1].name, "海龟策略");
    EXPECT_EQ(catalog::STRATEGY_GROUPS[2].children[2].name, "量仓价回踩-MA20出场");
    EXPECT_EQ(catalog::STRATEGY_GROUPS[3].children[1].name, "回踩质量评分策略");
}

TEST(StrategiesCatalog, BuiltinIdsAreTheElevenChildIds) {
    const std::set<std::string_view> ids(catalog::BUILTIN_IDS.begin(), catalog::BUILTIN_IDS.end());
    EXPECT_EQ(catalog::BUILTIN_IDS.size(), 11u);
    EXPECT_EQ(ids.size(), 11u);
    for (const auto& group : catalog::STRATEGY_GROUPS) {
        for (const auto& child : group.children) EXPECT_TRUE(catalog::is_builtin_id(child.id)) << child.id;
    }
    // Exact comparison: a copy's id, another case or surrounding blanks do not count.
    for (std::string_view id : {"turtle_breakout@c1", "Turtle_Breakout", " pullback_ma", "custom_code", ""}) {
        EXPECT_FALSE(catalog::is_builtin_id(id)) << id;
    }
}

}  // namespace
