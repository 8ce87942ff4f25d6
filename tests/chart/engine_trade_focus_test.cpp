#include "orrery/chart/engine/trade_focus.h"

#include "chart_test_util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <utility>

namespace orrery::chart::engine {
namespace {

using chart::testing::at;

TEST(EngineTradeFocus, ReadsMapsAndBareTimes) {
    const auto full = read_focus_request(
        Json::parse(R"({"datetime": "2024-10-08 09:01:00", "trade_no": 7, "action": "开仓"})"));
    EXPECT_TRUE(full.mapping);
    EXPECT_EQ(full.time, at("2024-10-08 09:01:00"));
    EXPECT_EQ(full.trade_no, 7);
    EXPECT_EQ(full.action, "开仓");

    struct NumberCase {
        const char* json;
        std::optional<int64_t> want;
    };
    const NumberCase numbers[] = {{R"({"trade_no": " 12 "})", 12}, {R"({"trade_no": 3.9})", 3},
                                  {R"({"trade_no": "x"})", std::nullopt}, {R"({"trade_no": null})", std::nullopt},
                                  {R"({})", std::nullopt}};
    for (const auto& c : numbers) EXPECT_EQ(read_focus_request(Json::parse(c.json)).trade_no, c.want) << c.json;

    const auto bare = read_focus_request(Json("2024-10-08 09:01"));
    EXPECT_FALSE(bare.mapping);
    EXPECT_EQ(bare.time, at("2024-10-08 09:01:00"));
    EXPECT_FALSE(bare.trade_no);
    EXPECT_TRUE(read_focus_request(Json("abc")).time.is_nat());
    EXPECT_TRUE(read_focus_request(Json::parse(R"({"datetime": null})")).time.is_nat());
}

TEST(EngineTradeFocus, NavigationTimeFollowsTheAction) {
    const NaiveTime action = at("2024-10-08 09:05:00");
    const NaiveTime signal = at("2024-10-08 09:04:00");
    const NaiveTime exit_signal = at("2024-10-08 09:20:00");
    auto request = [](bool mapping, const char* act) {
        FocusRequest r;
        r.mapping = mapping;
        r.action = act;
        return r;
    };
    struct Case {
        FocusRequest request;
        NaiveTime signal;
        NaiveTime exit_signal;
        NaiveTime want;
    };
    const Case cases[] = {
        {request(true, "开仓"), signal, exit_signal, signal},
        {request(true, "平仓"), signal, exit_signal, exit_signal},
        {request(true, "开仓"), NaiveTime{}, exit_signal, action},  // no signal time
        {request(true, "平仓"), signal, NaiveTime{}, action},
        {request(true, "加仓"), signal, exit_signal, action},       // other action
        {request(false, "开仓"), signal, exit_signal, action},      // a bare time never follows
    };
    for (const Case& c : cases) {
        EXPECT_EQ(focus_navigation_time(c.request, action, c.signal, c.exit_signal), c.want) << c.request.action;
    }
}

TEST(EngineTradeFocus, ReversalPairing) {
    using Pairs = std::set<std::pair<std::size_t, std::size_t>>;
    auto steps_for = [](std::size_t n, const Pairs& pairs) {
        return pair_reversals(n, [&](std::size_t i, std::size_t j) { return pairs.count({i, j}) > 0; });
    };
    using S = HighlightStep;
    // A close followed by the opposite open: one pair.
    EXPECT_EQ(steps_for(2, {{0, 1}}), (std::vector<S>{{0, 1}}));
    // The order of the arguments matters: (1, 0) pairs only when record 1 comes up.
    EXPECT_EQ(steps_for(2, {{1, 0}}), (std::vector<S>{{0, std::nullopt}, {1, 0}}));
    // The first partner in list order wins; a consumed record is not reused.
    EXPECT_EQ(steps_for(3, {{0, 2}, {0, 1}, {1, 2}}), (std::vector<S>{{0, 1}, {2, std::nullopt}}));
    EXPECT_EQ(steps_for(3, {}), (std::vector<S>{{0, std::nullopt}, {1, std::nullopt}, {2, std::nullopt}}));
    EXPECT_TRUE(steps_for(0, {}).empty());
}

}  // namespace
}  // namespace orrery::chart::engine
