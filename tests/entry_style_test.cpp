// Entry timing codes and the change-aware tag maps.
#include "orrery/entry_style.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "entry_style_fixture.h"

using orrery::Json;
namespace es = orrery::entry_style;
namespace model = orrery::strategy_tree_model;
using std::nullopt;
using Code = std::optional<std::string>;

namespace {

TEST(EntryTiming, Normalize) {
    struct Case {
        Json value;
        Code expected;
    };
    const std::vector<Case> cases = {
        {"touch", "touch"},          {"  touch\u3000", "touch"},   {"close", "close"},
        {"pullback_close", "close"}, {"breakout_touch", "touch"}, {"pullback_touch", "touch"},
        {" breakout_close ", "close"}, {"Touch", nullopt},         {"CLOSE", nullopt},
        {"pullback", nullopt},       {"breakout", nullopt},        {"", nullopt},
        {nullptr, nullopt},          {0, nullopt},                 {1, nullopt},
        {2.5, nullopt},              {false, nullopt},             {true, nullopt},
        {Json::array({"touch"}), nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(es::normalize(c.value), c.expected) << c.value.dump();
    EXPECT_EQ(es::normalize(std::nullopt), nullopt);
    EXPECT_EQ(es::normalize(Code("close")), "close");
}

TEST(EntryTiming, LabelsExplanationsAndKinds) {
    struct Case {
        Json code;
        std::string label;
        bool touch;
        bool close;
    };
    const std::vector<Case> cases = {
        {"touch", "触", true, false},          {"close", "收", false, true},
        {"pullback_touch", "触", true, false}, {"breakout_close", "收", false, true},
        {nullptr, "", false, false},           {"Close", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code.dump());
        EXPECT_EQ(es::label_of(c.code), c.label);
        EXPECT_EQ(es::is_touch(c.code), c.touch);
        EXPECT_EQ(es::is_close(c.code), c.close);
    }
    EXPECT_EQ(es::explain_of(nullptr), es::UNSET_EXPLAIN);
    EXPECT_EQ(es::explain_of("x"), es::UNSET_EXPLAIN);
    EXPECT_EQ(es::explain_of("pullback_close"), es::STYLES[1].second.explain);
    EXPECT_TRUE(es::explain_of("touch").starts_with("触发价：理论哪一秒触发"));
    for (const auto& [code, record] : es::STYLES) EXPECT_EQ(record.timing, code);
    EXPECT_EQ(es::ORDER, (std::array<std::string_view, 2>{"touch", "close"}));
}

using EntryTimingMap = orrery::testkit::TagMapTest;

TEST_F(EntryTimingMap, LegacyCodesAreMappedInTheMapButKeptInTheFile) {
    write_tree({entry("a", {{"entry_style", "pullback_touch"}}), entry("b", {{"entry_style", "bogus"}}), entry("c")}, 1);
    EXPECT_EQ(*es::load_style_map(), (es::TagMap{{"a", "touch"}}));
    EXPECT_EQ(es::get_style("a"), "touch");
    EXPECT_EQ(es::get_style("b"), nullopt);
    EXPECT_EQ(es::get_style("c"), nullopt);
    EXPECT_EQ(es::get_style("zzz"), nullopt);
    EXPECT_NE(file_text().find("\"pullback_touch\""), std::string::npos);
}

TEST_F(EntryTimingMap, MapKeysAreTrimmedAndLowerCasedButStateLookupsAreExact) {
    write_tree({entry("my_strat@c1", {{"entry_style", "close"}}), entry("Ünï", {{"entry_style", "touch"}})}, 1);
    EXPECT_EQ(es::get_style("  MY_Strat@C1\u3000"), "close");
    EXPECT_EQ(es::get_style("üNÏ"), "touch");
    Json state = model::load_tree_state();
    EXPECT_EQ(es::style_in_state(state, "my_strat@c1"), "close");
    EXPECT_EQ(es::style_in_state(state, "  MY_Strat@C1"), nullopt);
    EXPECT_FALSE(es::set_style_in_state(state, "MY_STRAT@C1", "touch"));
    EXPECT_FALSE(es::set_style_in_state(state, " my_strat@c1", "touch"));
    EXPECT_EQ(es::style_in_state(state, "my_strat@c1"), "close");
}

TEST_F(EntryTimingMap, IdsDifferingOnlyInCaseGiveTheLaterTiming) {
    write_tree({entry("abc", {{"entry_style", "touch"}}), entry("ABC", {{"entry_style", "close"}})}, 1);
    EXPECT_EQ(es::get_style("abc"), "close");
}

TEST_F(EntryTimingMap, FileTimeIsLookedAtAgainOnlyAfterTheInterval) {
    write_tree({entry("s", {{"entry_style", "touch"}})}, 1);
    EXPECT_EQ(es::get_style("s"), "touch");  // first call reads the file
    write_tree({entry("s", {{"entry_style", "close"}})}, 2);
    now = 101.0;
    EXPECT_EQ(es::get_style("s"), "touch");
    now = 101.999;
    EXPECT_EQ(es::get_style("s"), "touch");
    now = 102.0;  // 2.0 seconds after the last check
    EXPECT_EQ(es::get_style("s"), "close");
    write_tree({entry("s")}, 3);
    EXPECT_EQ(es::get_style("s"), "close");
    EXPECT_EQ(*es::load_style_map(true), es::TagMap{});  // forced: at once
    EXPECT_EQ(es::get_style("s"), nullopt);
}

TEST_F(EntryTimingMap, ARewriteWithTheSameFileTimeIsNotSeenUntilForced) {
    write_tree({entry("s", {{"entry_style", "touch"}})}, 5);
    EXPECT_EQ(es::get_style("s"), "touch");
    write_tree({entry("s", {{"entry_style", "close"}})}, 5);
    now = 110.0;
    EXPECT_EQ(es::get_style("s"), "touch");
    EXPECT_EQ(es::load_style_map(true)->at("s"), "close");
}

TEST_F(EntryTimingMap, MissingFileIsLookedAtOnEveryCall) {
    EXPECT_EQ(*es::load_style_map(), es::TagMap{});
    EXPECT_EQ(es::get_style("s"), nullopt);
    write_tree({entry("s", {{"entry_style", "close"}})}, 1);
    EXPECT_EQ(es::get_style("s"), "close");  // same clock reading: no interval applies while missing
}

TEST_F(EntryTimingMap, AFileThatDisappearsGivesTheDefaultTreesEmptyMap) {
    write_tree({entry("s", {{"entry_style", "close"}})}, 1);
    EXPECT_EQ(es::get_style("s"), "close");
    std::filesystem::remove(path());
    now = 102.0;
    EXPECT_EQ(es::get_style("s"), nullopt);
    write_tree({entry("s", {{"entry_style", "touch"}})}, 2);
    EXPECT_EQ(es::get_style("s"), "touch");  // mtime was none: checked on the next call
}

TEST_F(EntryTimingMap, EmptyIdsDoNotTouchTheCache) {
    write_tree({entry("s", {{"entry_style", "touch"}})}, 1);
    EXPECT_EQ(es::get_style("s"), "touch");  // checked at 100
    now = 102.5;
    EXPECT_EQ(es::get_style(""), nullopt);
    EXPECT_EQ(es::get_style(std::nullopt), nullopt);
    EXPECT_EQ(es::get_style(" \u3000"), nullopt);
    write_tree({entry("s", {{"entry_style", "close"}})}, 2);
    now = 103.0;
    // Had an empty id looked at the file at 102.5, this call would fall inside the interval.
    EXPECT_EQ(es::get_style("s"), "close");
}

TEST_F(EntryTimingMap, SetStyleInStateSetsAndClears) {
    write_tree({entry("s", {{"entry_style", "breakout_close"}})}, 1);
    Json state = model::load_tree_state();
    const std::string before = file_text();
    struct Case {
        Json code;
        Code stored;  // entry_style afterwards; none: key absent
    };
    for (const Case& c : std::vector<Case>{{" touch ", "touch"}, {"pullback_close", "close"}, {"Touch", nullopt},
                                           {"close", "close"}, {nullptr, nullopt}, {nullptr, nullopt}}) {
        EXPECT_TRUE(es::set_style_in_state(state, "s", c.code));
        const Json& e = *model::find_strategy(state, "s")->entry;
        EXPECT_EQ(e.contains("entry_style") ? Code(e["entry_style"].get<std::string>()) : nullopt, c.stored) << c.code.dump();
    }
    EXPECT_FALSE(es::set_style_in_state(state, "nobody", "touch"));
    EXPECT_EQ(file_text(), before);  // the caller saves
}

TEST_F(EntryTimingMap, SetStyleSavesAndIsSeenAtOnce) {
    write_tree({entry("s"), entry("t", {{"entry_style", "touch"}})}, 1);
    EXPECT_EQ(es::get_style("s"), nullopt);
    EXPECT_TRUE(es::set_style("s", "pullback_close"));
    EXPECT_EQ(es::get_style("s"), "close");  // no clock step: the setter forced the refresh
    EXPECT_EQ(es::style_in_state(model::load_tree_state(), "s"), "close");
    EXPECT_NE(file_text().find("\"entry_style\": \"close\""), std::string::npos);

    EXPECT_TRUE(es::set_style("t", "Touch"));  // an invalid code clears
    EXPECT_EQ(es::get_style("t"), nullopt);
    EXPECT_TRUE(es::set_style("s", nullptr));
    EXPECT_FALSE(model::find_strategy(model::load_tree_state(), "s")->entry->contains("entry_style"));
}

TEST_F(EntryTimingMap, SetStyleForAnUnknownIdWritesNothing) {
    write_tree({entry("s")}, 1);
    const std::string before = file_text();
    EXPECT_FALSE(es::set_style("S", "touch"));
    EXPECT_FALSE(es::set_style("nobody", "touch"));
    EXPECT_EQ(file_text(), before);
    EXPECT_EQ(file_time(), kBase + std::chrono::seconds(1));
}

TEST_F(EntryTimingMap, SetStyleWithoutAFileWritesTheCompletedTree) {
    EXPECT_TRUE(es::set_style("pullback_ma", "touch"));
    EXPECT_EQ(es::get_style("pullback_ma"), "touch");
    const Json state = model::load_tree_state();
    Json expected = model::default_tree_state();
    (*model::find_strategy(expected, "pullback_ma")->entry)["entry_style"] = "touch";
    EXPECT_EQ(state, expected);
}

// The stand-alone setters load, change and save: on a file that cannot be read, that would put the
// default tree in place of the user's library, so they refuse and leave the file as it is.
TEST_F(EntryTimingMap, SettersRefuseToReplaceAnUnreadableTree) {
    const std::string damaged = "{\"groups\": [{\"name\": \"mine\", \"strategies\": [{\"instance_id\": \"pullback_ma\"";
    tree.write("runtime/strategy-tree.json", damaged);
    EXPECT_THROW(es::set_style("pullback_ma", "touch"), model::UnreadableTreeError);
    EXPECT_THROW(es::set_strategy_direction("pullback_ma", "breakout"), model::UnreadableTreeError);
    EXPECT_THROW(es::set_hold_period("pullback_ma", "intraday", 5), model::UnreadableTreeError);
    EXPECT_EQ(file_text(), damaged);
    EXPECT_EQ(runtime_files(), std::vector<std::filesystem::path>{"strategy-tree.json"});
    // Lookups carry on with what the load gives for display.
    EXPECT_EQ(es::get_style("pullback_ma"), nullopt);
    EXPECT_EQ(es::get_hold_close_minutes("pullback_ma"), es::DEFAULT_HOLD_CLOSE_MINUTES);
}

TEST_F(EntryTimingMap, MapsFollowTheInstallation) {
    write_tree({entry("s", {{"entry_style", "touch"}})}, 1);
    EXPECT_EQ(es::get_style("s"), "touch");
    {
        orrery::testkit::InstallTree other;  // same clock reading, another tree file
        EXPECT_EQ(es::get_style("s"), nullopt);
    }
    EXPECT_EQ(es::get_style("s"), "touch");
}

TEST_F(EntryTimingMap, PublishedMapsNeverChange) {
    write_tree({entry("s", {{"entry_style", "touch"}})}, 1);
    const es::TagMapPtr first = es::load_style_map();
    const es::TagMap copy = *first;
    std::atomic<bool> stop = false;
    std::vector<std::thread> readers;
    std::atomic<int> bad = 0;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                const Code code = es::get_style("s");
                if (code != "touch" && code != "close") ++bad;
            }
        });
    }
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(es::set_style("s", i % 2 == 0 ? "close" : "touch"));
    stop = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(*first, copy);
    EXPECT_EQ(es::get_style("s"), "touch");  // the last write is the one this process sees
}

}  // namespace
