#include "orrery/chart/engine/display_flags.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orrery::chart::engine {
namespace {

TEST(EngineDisplayFlags, FreshFlagsGiveAllSixKeysTrueInStoredOrder) {
    const Json got = display_flags_json(DisplayFlags{});
    ASSERT_EQ(got.size(), 6u);
    std::size_t i = 0;
    for (const auto& [key, value] : got.items()) {
        EXPECT_EQ(key, kDisplayFlagKeys[i++]);
        EXPECT_EQ(value, true) << key;
    }
}

TEST(EngineDisplayFlags, AppliedMapsTakeTruthOfPresentKeysOnly) {
    struct Case {
        const char* name;
        const char* json;
        DisplayFlags want;
    };
    DisplayFlags only_volume_off;
    only_volume_off.volume_subplot = false;
    DisplayFlags only_mas_off;
    only_mas_off.base_mas = false;
    DisplayFlags falsy_values;
    falsy_values.strategy_indicators = false;  // null
    falsy_values.trade_marks = false;          // ""
    falsy_values.main_chain = false;           // []
    falsy_values.macd_subplot = false;         // {}
    const Case cases[] = {
        {"only volume_subplot", R"({"volume_subplot": false})", only_volume_off},
        {"base_mas zero", R"({"base_mas": 0})", only_mas_off},
        {"unknown keys ignored", R"({"volume": false, "x": 0})", DisplayFlags{}},
        {"falsy forms", R"({"strategy_indicators": null, "trade_marks": "", "main_chain": [],
                             "macd_subplot": {}, "base_mas": "no", "volume_subplot": 2})",
         falsy_values},
    };
    for (const Case& c : cases) {
        DisplayFlags flags;
        EXPECT_TRUE(apply_display_flags_json(flags, Json::parse(c.json))) << c.name;
        EXPECT_EQ(flags, c.want) << c.name;
    }
}

TEST(EngineDisplayFlags, AnythingButAMapChangesNothing) {
    DisplayFlags start;
    start.trade_marks = false;
    for (const char* text : {"null", "[false, false]", "\"base_mas\"", "0"}) {
        DisplayFlags flags = start;
        EXPECT_FALSE(apply_display_flags_json(flags, Json::parse(text))) << text;
        EXPECT_EQ(flags, start) << text;
    }
}

TEST(EngineDisplayFlags, CollapsedRowsGiveTheirHeightToThePriceRow) {
    ChartView view = ChartView::kline();
    const PixelRect area{0, 0, 800, 22 + 1100};  // 1100 px of rows above the time strip
    auto heights = [&](const ChartView& v) {
        std::map<std::string, double> out;
        for (const RowGeometry& g : layout_rows(v, area)) out[g.key] = g.plot.height;
        return out;
    };

    DisplayFlags flags;
    flags.volume_subplot = false;
    apply_subplot_visibility(view, flags);
    auto h = heights(view);
    EXPECT_EQ(h.count("volume"), 0u);
    EXPECT_NEAR(h["price"] / h["macd"], 7.0 / 2.0, 0.05);

    flags.macd_subplot = false;
    apply_subplot_visibility(view, flags);
    h = heights(view);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h["price"], 1100.0);

    flags.volume_subplot = true;
    apply_subplot_visibility(view, flags);
    apply_subplot_visibility(view, flags);  // twice is harmless
    EXPECT_TRUE(view.row("volume")->visible);
    EXPECT_EQ(view.row("volume")->stretch, kVolumeRowStretch);
    EXPECT_FALSE(view.row("macd")->visible);
    EXPECT_EQ(view.row("macd")->stretch, 0.0);
    EXPECT_EQ(view.row("price")->stretch, 7.0);
}

}  // namespace
}  // namespace orrery::chart::engine
