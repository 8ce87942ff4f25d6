#include "orrery/market/session_clocks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "market/week_times.h"

using orrery::testkit::week_time;
using orrery::market::NaiveTime;
namespace market = orrery::market;

namespace {

struct SessionCase {
    std::string symbol;
    std::string when;
    bool expected;
};

}  // namespace

TEST(SessionClocks, FormalSessionOfOneProduct) {
    const std::vector<SessionCase> cases = {
        // CFFEX index: 09:30-11:30, 13:00-15:00, no night.
        {"IF2609", "Mon 09:29:59", false}, {"IF2609", "Mon 09:30:00", true}, {"IF2609", "Mon 11:29:59", true},
        {"IF2609", "Mon 11:30:00", false}, {"IF2609", "Mon 13:00:00", true}, {"IF2609", "Mon 15:00:00", false},
        {"IF2609", "Mon 21:30:00", false}, {"IF2609", "Mon 10:20:00", true}, {"IF2609", "Sat 10:00:00", false},
        // CFFEX bonds close at 15:15.
        {"T2609", "Wed 15:10:00", true}, {"T2609", "Wed 15:15:00", false}, {"TL2609", "Wed 09:30:00", true},
        // Commodity with a 23:00 night.
        {"RB2610", "Tue 08:59:59", false}, {"RB2610", "Tue 09:00:00", true}, {"RB2610", "Tue 10:15:00", false},
        {"RB2610", "Tue 10:29:59", false}, {"RB2610", "Tue 10:30:00", true}, {"RB2610", "Tue 11:30:00", false},
        {"RB2610", "Tue 13:29:59", false}, {"RB2610", "Tue 13:30:00", true}, {"RB2610", "Tue 15:00:00", false},
        {"RB2610", "Tue 21:00:00", true}, {"RB2610", "Tue 22:59:59", true}, {"RB2610", "Tue 23:00:00", false},
        {"RB2610", "Wed 00:30:00", false}, {"RB2610", "Fri 21:30:00", true}, {"RB2610", "Sat 21:30:00", false},
        // 02:30 night across the weekend boundary.
        {"AU2606", "Fri 23:30:00", true}, {"AU2606", "Sat 02:29:59", true}, {"AU2606", "Sat 02:30:00", false},
        {"AU2606", "Mon 00:30:00", false}, {"AU2606", "Sat 21:30:00", false}, {"AU9999", "Wed 01:00:00", true},
        {"au9999", "Sun 22:00:00", false},
        // 01:00 night, any letter case.
        {"ni2609", "Sat 00:59:59", true}, {"ni2609", "Sat 01:00:00", false}, {"NI2609", "Tue 00:30:00", true},
        // Roots also in the 23:00 list but without a night session.
        {"SF2609", "Tue 21:30:00", false}, {"PK2610", "Tue 21:30:00", false}, {"SM2609", "Tue 21:30:00", false},
        {"UR2609", "Tue 21:30:00", false}, {"AP2610", "Tue 21:30:00", false}, {"UR2609", "Tue 09:30:00", true},
        // Roots no list names: commodity day and a 23:00 night.
        {"SP2609", "Tue 22:00:00", true}, {"RR2609", "Tue 10:00:00", true}, {"ZC2609", "Tue 23:00:00", false},
        {"", "Tue 21:00:00", true}, {"", "Tue 13:00:00", false},
        // A missing time is outside every session.
        {"RB2610", "", false},
    };
    for (const SessionCase& c : cases) {
        SCOPED_TRACE(c.symbol + " " + c.when);
        const NaiveTime t = c.when.empty() ? NaiveTime() : week_time(c.when);
        EXPECT_EQ(market::is_symbol_realtime_tick_expected_time(c.symbol, t), c.expected);
        EXPECT_EQ(market::is_realtime_tick_expected_time(t, c.symbol.empty() ? "X" : c.symbol),
                  market::is_symbol_realtime_tick_expected_time(c.symbol.empty() ? "X" : c.symbol, t));
    }
}

TEST(SessionClocks, AllMarketTests) {
    struct Case {
        std::string when;
        bool trading;       // is_realtime_trading_time
        bool tick_window;   // is_realtime_tick_expected_time without a symbol
    };
    const std::vector<Case> cases = {
        {"Mon 08:54:59", false, false}, {"Mon 08:55:00", true, false},  {"Mon 08:59:59", true, false},
        {"Mon 09:00:00", true, true},   {"Mon 10:20:00", true, true},   {"Mon 11:30:00", false, false},
        {"Mon 12:59:59", false, false}, {"Mon 13:00:00", true, true},   {"Mon 15:00:00", false, false},
        {"Mon 20:54:59", false, false}, {"Mon 20:55:00", true, false},  {"Mon 20:59:59", true, false},
        {"Mon 21:00:00", true, true},   {"Mon 23:59:59", true, true},   {"Mon 01:00:00", false, false},
        {"Tue 00:00:00", true, true},   {"Sat 02:29:59", true, true},   {"Sat 02:30:00", false, false},
        {"Sat 21:00:00", false, false}, {"Sun 10:00:00", false, false}, {"Sun 21:30:00", false, false},
        {"Sun 01:00:00", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        EXPECT_EQ(market::is_realtime_trading_time(week_time(c.when)), c.trading);
        EXPECT_EQ(market::is_realtime_tick_expected_time(week_time(c.when)), c.tick_window);
    }
    EXPECT_FALSE(market::is_realtime_trading_time(NaiveTime()));
    EXPECT_FALSE(market::is_realtime_tick_expected_time(NaiveTime()));
}

TEST(SessionClocks, NightEndsAndDayKinds) {
    struct Case {
        std::string symbol;
        std::optional<int> night_end;
        std::string_view kind;
    };
    const std::vector<Case> cases = {
        {"IF2609", std::nullopt, "cffex_index"}, {"IM9999", std::nullopt, "cffex_index"},
        {"TL2609", std::nullopt, "cffex_bond"},  {"ts2609", std::nullopt, "cffex_bond"},
        {"AG2612", 9000, "commodity"},           {"sc2609", 9000, "commodity"},
        {"CU2609", 3600, "commodity"},           {"ao2609", 3600, "commodity"},
        {"RB2610", 82800, "commodity"},          {"MA609", 82800, "commodity"},
        {"SF2609", std::nullopt, "commodity"},   {"PK2610", std::nullopt, "commodity"},
        {"SM2609", std::nullopt, "commodity"},   {"UR2609", std::nullopt, "commodity"},
        {"CJ2609", std::nullopt, "commodity"},   {"LH2609", std::nullopt, "commodity"},
        {"SP2609", 82800, "commodity"},          {"", 82800, "commodity"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        EXPECT_EQ(market::symbol_night_end_seconds(c.symbol), c.night_end);
        EXPECT_EQ(market::symbol_day_session_kind(c.symbol), c.kind);
    }
}

TEST(SessionClocks, TimeInIsHalfOpen) {
    EXPECT_TRUE(market::time_in(34200, {9, 30}, {11, 30}));
    EXPECT_TRUE(market::time_in(41399, {9, 30}, {11, 30}));
    EXPECT_FALSE(market::time_in(41400, {9, 30}, {11, 30}));
    EXPECT_FALSE(market::time_in(34199, {9, 30}, {11, 30}));
}
