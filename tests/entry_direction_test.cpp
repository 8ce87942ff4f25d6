// The strategy-level direction: aggregation of window codes, storage on the entry, lookups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "entry_style_fixture.h"
#include "orrery/entry_style.h"

using orrery::Json;
namespace es = orrery::entry_style;
namespace model = orrery::strategy_tree_model;

namespace {

std::vector<std::string> repeat(const std::string& code, int times) { return std::vector<std::string>(times, code); }

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(StrategyDirection, AggregateByTwoThirds) {
    struct Case {
        const char* what;
        std::vector<std::string> codes;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"40 breakout, 8 mixed", concat({repeat("breakout", 40), repeat("mixed", 8)}), "breakout"},
        {"32 of 48 is exactly two thirds", concat({repeat("pullback", 32), repeat("breakout", 16)}), "pullback"},
        {"31 of 48 is not", concat({repeat("pullback", 31), repeat("breakout", 17)}), "mixed"},
        {"2 pullback, 1 breakout", {"pullback", "breakout", "pullback"}, "pullback"},
        {"3 breakout, 2 pullback", concat({repeat("breakout", 3), repeat("pullback", 2)}), "mixed"},
        {"2 and 2", {"breakout", "pullback", "pullback", "breakout"}, "mixed"},
        {"single mixed", {"mixed"}, "mixed"},
        {"all mixed", repeat("mixed", 5), "mixed"},
        {"blanks around codes count", {" breakout ", "breakout\u3000"}, "breakout"},
        {"others ignored", {"breakout", "", "sideways", "BREAKOUT", "Pullback"}, "breakout"},
        {"nothing valid", {"", "x", "MIXED"}, ""},
        {"empty", {}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(es::aggregate_directions(c.codes), c.expected) << c.what;
    EXPECT_EQ(es::aggregate_directions(Json::array({nullptr, 0, false, "pullback", 3})), "pullback");
    EXPECT_DOUBLE_EQ(es::WINDOW_MAJORITY, 2.0 / 3.0);
}

TEST(StrategyDirection, LabelsAndExplanations) {
    EXPECT_EQ(es::direction_label_of(" breakout "), "突");
    EXPECT_EQ(es::direction_label_of("pullback"), "踩");
    EXPECT_EQ(es::direction_label_of("mixed"), "混");
    for (const Json& other : {Json("Breakout"), Json(""), Json(nullptr), Json(0), Json("touch")}) {
        EXPECT_EQ(es::direction_label_of(other), "") << other.dump();
        EXPECT_EQ(es::direction_explain_of(other), es::DIRECTION_UNSET_EXPLAIN) << other.dump();
    }
    EXPECT_TRUE(es::direction_explain_of("mixed").starts_with("混合型："));
}

using StrategyDirectionMap = orrery::testkit::TagMapTest;

TEST_F(StrategyDirectionMap, LookupsIgnoreCaseAndBlanksOfTheId) {
    write_tree({entry("custom_code@c1", {{"entry_direction_auto", "breakout"}}),
                entry("odd", {{"entry_direction_auto", "sideways"}}), entry("plain")}, 1);
    EXPECT_EQ(*es::load_direction_map(), (es::TagMap{{"custom_code@c1", "breakout"}}));
    EXPECT_EQ(es::get_strategy_direction(" Custom_Code@C1 "), "breakout");
    EXPECT_EQ(es::get_strategy_direction("odd"), "");
    EXPECT_EQ(es::direction_label_of(es::get_strategy_direction("odd")), "");
    EXPECT_EQ(es::get_strategy_direction("plain"), "");
    EXPECT_EQ(es::get_strategy_direction(""), "");
    EXPECT_EQ(es::get_strategy_direction(nullptr), "");
}

TEST_F(StrategyDirectionMap, SetWritesOnlyChangesAndIsSeenAtOnce) {
    write_tree({entry("s", {{"entry_direction_auto", "pullback"}}), entry("odd", {{"entry_direction_auto", "sideways"}})}, 1);
    EXPECT_EQ(es::get_strategy_direction("s"), "pullback");
    const std::string before = file_text();

    EXPECT_TRUE(es::set_strategy_direction("s", " pullback "));  // already stored
    EXPECT_EQ(file_text(), before);
    EXPECT_EQ(file_time(), kBase + std::chrono::seconds(1));

    EXPECT_TRUE(es::set_strategy_direction("s", "breakout"));
    EXPECT_EQ(es::get_strategy_direction("s"), "breakout");  // same clock reading: forced refresh
    EXPECT_TRUE(es::set_strategy_direction("odd", "mixed"));  // replaces a value that is no code
    EXPECT_EQ(es::get_strategy_direction("odd"), "mixed");

    EXPECT_TRUE(es::set_strategy_direction("s", ""));
    EXPECT_FALSE(model::find_strategy(model::load_tree_state(), "s")->entry->contains("entry_direction_auto"));
    EXPECT_EQ(es::get_strategy_direction("s"), "");
}

TEST_F(StrategyDirectionMap, WrongCodesAndInexactIdsAreRefusedWithoutWriting) {
    write_tree({entry("s", {{"entry_direction_auto", "pullback"}})}, 1);
    const std::string before = file_text();
    EXPECT_FALSE(es::set_strategy_direction("s", "Breakout"));
    EXPECT_FALSE(es::set_strategy_direction("s", "touch"));
    EXPECT_FALSE(es::set_strategy_direction("S", "breakout"));
    EXPECT_FALSE(es::set_strategy_direction(" s", "breakout"));
    EXPECT_FALSE(es::set_strategy_direction("nobody", ""));
    EXPECT_EQ(file_text(), before);
    EXPECT_EQ(file_time(), kBase + std::chrono::seconds(1));
}

TEST_F(StrategyDirectionMap, AnotherProcessesSaveIsSeenAfterTheInterval) {
    write_tree({entry("s", {{"entry_direction_auto", "pullback"}})}, 1);
    EXPECT_EQ(es::get_strategy_direction("s"), "pullback");
    write_tree({entry("s", {{"entry_direction_auto", "mixed"}})}, 2);
    now = 101.5;
    EXPECT_EQ(es::get_strategy_direction("s"), "pullback");
    now = 102.0;
    EXPECT_EQ(es::get_strategy_direction("s"), "mixed");
}

}  // namespace
