// Hold period and close lead minutes.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "entry_style_fixture.h"
#include "orrery/entry_style.h"

using orrery::Json;
namespace es = orrery::entry_style;
namespace model = orrery::strategy_tree_model;
using std::nullopt;
using Code = std::optional<std::string>;

namespace {

TEST(HoldPeriod, NormalizeCloseMinutes) {
    struct Case {
        Json value;
        int expected;
    };
    const std::vector<Case> cases = {
        {5, 5},        {"3", 3},     {2.9, 2},      {"10.0", 10}, {" 1 ", 1},      {10, 10},
        {4, 2},        {7, 2},       {0, 2},        {-1, 2},      {-5, 2},         {11, 2},
        {20, 2},       {nullptr, 2}, {"", 2},       {"abc", 2},   {"nan", 2},      {"inf", 2},
        {1e300, 2},    {-0.5, 2},    {5.99, 5},     {true, 2},    {Json::array({5}), 2},
        {Json::object({{"m", 5}}), 2},
    };
    for (const Case& c : cases) EXPECT_EQ(es::normalize_hold_close_minutes(c.value), c.expected) << c.value.dump();
    EXPECT_EQ(es::normalize_hold_close_minutes(std::numeric_limits<double>::quiet_NaN()), 2);
}

TEST(HoldPeriod, NormalizeAndLabels) {
    struct Case {
        Json code;
        Code expected;
        std::string label;
        bool intraday;
    };
    const std::vector<Case> cases = {
        {" intraday\u3000", "intraday", "日", true}, {"overnight", "overnight", "夜", false},
        {"INTRADAY", nullopt, "", false},            {"Intraday", nullopt, "", false},
        {"day", nullopt, "", false},                 {nullptr, nullopt, "", false},
        {0, nullopt, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code.dump());
        EXPECT_EQ(es::normalize_hold(c.code), c.expected);
        EXPECT_EQ(es::hold_label_of(c.code), c.label);
        EXPECT_EQ(es::is_intraday(c.code), c.intraday);
    }
    EXPECT_EQ(es::hold_explain_of(nullptr), es::HOLD_PERIODS[1].second.explain);
    EXPECT_EQ(es::hold_explain_of("overnight"), es::HOLD_PERIODS[1].second.explain);
    EXPECT_TRUE(es::hold_explain_of("intraday").starts_with("日内：当天开的仓当天了结。"));
    EXPECT_TRUE(es::hold_explain_of(nullptr).ends_with("（未设定的策略默认按隔夜执行。）"));
}

using HoldPeriodMap = orrery::testkit::TagMapTest;

TEST_F(HoldPeriodMap, LookupsThroughTheMaps) {
    write_tree({entry("night5", {{"hold_period", "overnight"}, {"hold_close_minutes", 5}}),
                entry("day", {{"hold_period", "intraday"}}),
                entry("day7", {{"hold_period", "intraday"}, {"hold_close_minutes", 7}}),
                entry("text3", {{"hold_close_minutes", "3"}}),
                entry("bad", {{"hold_period", "Intraday"}, {"hold_close_minutes", 10}})},
               1);
    EXPECT_EQ(es::get_hold_period("night5"), "overnight");
    EXPECT_FALSE(es::is_intraday(es::get_hold_period("night5")));
    EXPECT_EQ(es::get_hold_close_minutes("night5"), 5);  // kept although overnight
    EXPECT_EQ(es::get_hold_period("day"), "intraday");
    EXPECT_EQ(es::get_hold_close_minutes("day"), 2);
    EXPECT_EQ(es::get_hold_close_minutes("day7"), 2);
    EXPECT_EQ(es::get_hold_period("text3"), nullopt);
    EXPECT_EQ(es::get_hold_close_minutes("text3"), 3);
    EXPECT_EQ(es::get_hold_period("bad"), nullopt);
    EXPECT_EQ(es::get_hold_close_minutes("bad"), 10);
    EXPECT_EQ(es::get_hold_period("nobody"), nullopt);
    EXPECT_EQ(es::get_hold_close_minutes("nobody"), 2);
    EXPECT_EQ(es::get_hold_period(""), nullopt);
    EXPECT_EQ(es::get_hold_close_minutes(""), 2);
    EXPECT_EQ(*es::load_hold_map(), (es::TagMap{{"day", "intraday"}, {"day7", "intraday"}, {"night5", "overnight"}}));
}

TEST_F(HoldPeriodMap, MapLookupsIgnoreCaseButStateLookupsAreExact) {
    write_tree({entry("day", {{"hold_period", "intraday"}, {"hold_close_minutes", 10}})}, 1);
    EXPECT_EQ(es::get_hold_period("  DAY "), "intraday");
    EXPECT_EQ(es::get_hold_close_minutes("Day"), 10);
    const Json state = model::load_tree_state();
    EXPECT_EQ(es::hold_in_state(state, "day"), "intraday");
    EXPECT_EQ(es::hold_in_state(state, "  DAY "), nullopt);
}

TEST_F(HoldPeriodMap, SetHoldInState) {
    struct Case {
        const char* what;
        Json start;         // extra fields of the entry before the call
        Json code;
        Json close_minutes;  // null: not given
        Json after;          // the entry's hold fields afterwards
    };
    const std::vector<Case> cases = {
        {"intraday with 10", Json::object(), "intraday", 10, {{"hold_period", "intraday"}, {"hold_close_minutes", 10}}},
        {"intraday with 4", Json::object(), "intraday", 4, {{"hold_period", "intraday"}, {"hold_close_minutes", 2}}},
        {"intraday with text", Json::object(), " intraday ", "5", {{"hold_period", "intraday"}, {"hold_close_minutes", 5}}},
        {"intraday keeps stored minutes", {{"hold_period", "overnight"}, {"hold_close_minutes", 5}}, "intraday", nullptr,
         {{"hold_period", "intraday"}, {"hold_close_minutes", 5}}},
        {"intraday fits stored minutes", {{"hold_close_minutes", "7"}}, "intraday", nullptr,
         {{"hold_period", "intraday"}, {"hold_close_minutes", 2}}},
        {"intraday without any minutes", Json::object(), "intraday", nullptr, {{"hold_period", "intraday"}, {"hold_close_minutes", 2}}},
        {"overnight leaves minutes", {{"hold_period", "intraday"}, {"hold_close_minutes", 3}}, "overnight", 10,
         {{"hold_period", "overnight"}, {"hold_close_minutes", 3}}},
        {"overnight adds none", Json::object(), "overnight", 10, {{"hold_period", "overnight"}}},
        {"clear", {{"hold_period", "intraday"}, {"hold_close_minutes", 3}}, nullptr, nullptr, Json::object()},
        {"invalid clears", {{"hold_period", "intraday"}, {"hold_close_minutes", 3}}, "Overnight", 5, Json::object()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json state = {{"groups", {{{"name", "g"}, {"strategies", {entry("s", c.start)}}}}}};
        EXPECT_TRUE(es::set_hold_in_state(state, "s", c.code, c.close_minutes));
        const Json& e = state["groups"][0]["strategies"][0];
        Json hold = Json::object();
        for (const char* key : {"hold_period", "hold_close_minutes"}) {
            if (e.contains(key)) hold[key] = e[key];
        }
        EXPECT_EQ(hold, c.after);
    }
    Json state = {{"groups", {{{"name", "g"}, {"strategies", {entry("s")}}}}}};
    const Json before = state;
    EXPECT_FALSE(es::set_hold_in_state(state, "S", "intraday"));
    EXPECT_FALSE(es::set_hold_in_state(state, "nobody", "intraday", 5));
    EXPECT_EQ(state, before);
}

TEST_F(HoldPeriodMap, MinutesSurviveOvernightButNotAClear) {
    write_tree({entry("s")}, 1);
    EXPECT_TRUE(es::set_hold_period("s", "intraday", 5));
    EXPECT_TRUE(es::set_hold_period("s", "overnight"));
    EXPECT_EQ(es::get_hold_period("s"), "overnight");
    EXPECT_EQ(es::get_hold_close_minutes("s"), 5);
    EXPECT_TRUE(es::set_hold_period("s", "intraday"));
    EXPECT_EQ(es::get_hold_close_minutes("s"), 5);
    EXPECT_TRUE(es::set_hold_period("s", nullptr));
    EXPECT_EQ(es::get_hold_period("s"), nullopt);
    EXPECT_TRUE(es::set_hold_period("s", "intraday"));
    EXPECT_EQ(es::get_hold_period("s"), "intraday");
    EXPECT_EQ(es::get_hold_close_minutes("s"), 2);
}

TEST_F(HoldPeriodMap, SetHoldPeriodIsSeenAtOnceHereAndAfterTheIntervalElsewhere) {
    write_tree({entry("s")}, 1);
    EXPECT_EQ(es::get_hold_period("s"), nullopt);
    EXPECT_TRUE(es::set_hold_period("s", "intraday", 10));
    EXPECT_EQ(es::get_hold_period("s"), "intraday");  // same clock reading: forced refresh
    EXPECT_EQ(es::get_hold_close_minutes("s"), 10);

    // Another process's save, seen by the file time once 2.0 seconds have passed.
    Json state = model::load_tree_state();
    ASSERT_TRUE(es::set_hold_in_state(state, "s", "intraday", 3));
    model::save_tree_state(state);
    set_stamp(2);
    now = 101.0;
    EXPECT_EQ(es::get_hold_close_minutes("s"), 10);
    now = 102.0;
    EXPECT_EQ(es::get_hold_close_minutes("s"), 3);

    const std::string before = file_text();
    EXPECT_FALSE(es::set_hold_period("nobody", "intraday", 5));
    EXPECT_EQ(file_text(), before);
}

}  // namespace
