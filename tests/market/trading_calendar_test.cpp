#include "orrery/market/trading_calendar.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "market/week_times.h"

using orrery::testkit::week_time;
using orrery::market::NaiveTime;
namespace market = orrery::market;

namespace {

// Week times, "" standing for a missing time.
std::vector<NaiveTime> times_of(const std::vector<std::string>& texts) {
    std::vector<NaiveTime> out;
    for (const std::string& text : texts) out.push_back(text.empty() ? NaiveTime() : week_time(text));
    return out;
}

std::optional<NaiveTime> opt_time(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return week_time(text);
}

}  // namespace

// ---- trading days --------------------------------------------------------------------------------

TEST(TradingDays, TradingDayOfEachBar) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Wed 20:59:59", "Wed"}, {"Wed 21:00:00", "Thu"}, {"Wed 23:59:59", "Thu"}, {"Thu 00:00:00", "Thu"},
        {"Thu 02:29:00", "Thu"}, {"Thu 07:59:59", "Thu"}, {"Thu 08:00:00", "Thu"}, {"Thu 15:00:00", "Thu"},
        {"Fri 21:00:00", "Mon2"}, {"Sat 00:30:00", "Mon2"}, {"Sat 02:29:00", "Mon2"}, {"Sat 10:00:00", "Mon2"},
        {"Sat 21:00:00", "Mon2"}, {"Sun 10:00:00", "Mon2"}, {"Sun 21:00:00", "Mon2"}, {"Mon2 00:30:00", "Mon2"},
        {"Fri 20:59:59", "Fri"}, {"Thu 21:00:00", "Fri"},
    };
    std::vector<NaiveTime> input;
    std::vector<NaiveTime> expected;
    for (const auto& [bar, day] : cases) {
        input.push_back(week_time(bar));
        expected.push_back(week_time(day));
    }
    input.push_back(NaiveTime());
    expected.push_back(NaiveTime());
    EXPECT_EQ(market::trading_day_series(input), expected);
    EXPECT_TRUE(market::trading_day_series(std::vector<NaiveTime>{}).empty());
}

TEST(TradingDays, TextInputIsReadLenientlyAndBadTextIsMissing) {
    const std::vector<std::string> texts = {"2026-06-03 21:00:00", "2026-06-05T21:30", "not a time", "", "2026-06-04"};
    const std::vector<NaiveTime> days = market::trading_day_series(texts);
    ASSERT_EQ(days.size(), 5u);
    EXPECT_EQ(days[0], week_time("Thu"));
    EXPECT_EQ(days[1], week_time("Mon2"));
    EXPECT_TRUE(days[2].is_nat());
    EXPECT_TRUE(days[3].is_nat());
    EXPECT_EQ(days[4], week_time("Thu"));
}

TEST(TradingDays, ChangeAndSessionStartPositions) {
    struct Case {
        const char* name;
        std::vector<std::string> bars;
        std::vector<int64_t> changes;
        std::vector<int64_t> session_starts;
    };
    const std::vector<Case> cases = {
        {"missing day between two days hides the change but not the session start",
         {"Mon 10:00", "", "Tue 10:00"}, {}, {2}},
        {"one bar", {"Mon 10:00"}, {}, {}},
        {"no bars", {}, {}, {}},
        {"Friday close, Friday night into Saturday, Monday day",
         {"Fri 14:59", "Fri 21:00", "Sat 02:29", "Mon2 09:00"}, {1}, {1, 3}},
        {"breaks and lunch stay in the day session; 21:00 starts the next night",
         {"Mon 09:00", "Mon 10:14", "Mon 10:30", "Mon 13:30", "Mon 14:59", "Mon 21:00", "Mon 23:00", "Tue 09:00"},
         {5}, {5, 7}},
        {"08:59 opens the day session, 20:59 stays in it",
         {"Tue 02:00", "Tue 08:59", "Tue 20:59", "Tue 21:00"}, {3}, {1, 3}},
        {"leading missing times", {"", "", "Mon 10:00", "Mon 21:00"}, {3}, {3}},
        {"gap of days without a weekend", {"Mon 14:00", "Thu 14:00"}, {1}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<NaiveTime> times = times_of(c.bars);
        EXPECT_EQ(market::trading_day_change_indices(times), c.changes);
        EXPECT_EQ(market::calendar_session_start_indices(times), c.session_starts);
    }
}

TEST(TradingDays, SessionSegment) {
    EXPECT_EQ(market::session_segment(week_time("Mon 21:00")), "night");
    EXPECT_EQ(market::session_segment(week_time("Mon 07:59:59")), "night");
    EXPECT_EQ(market::session_segment(week_time("Mon 08:00")), "day");
    EXPECT_EQ(market::session_segment(week_time("Mon 20:59:59")), "day");
    EXPECT_EQ(market::session_segment(NaiveTime()), "");
}

TEST(TradingDays, NextTradingDay) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Fri 23:00", "Mon2"}, {"Sat 10:00", "Mon2"}, {"Sun 00:00", "Mon2"},
        {"Mon 10:00", "Tue"},  {"Thu 23:59:59", "Fri"},
    };
    for (const auto& [value, next] : cases) {
        EXPECT_EQ(market::next_trading_day(week_time(value)), week_time(next)) << value;
    }
    EXPECT_TRUE(market::next_trading_day(NaiveTime()).is_nat());
}

// ---- session clock -------------------------------------------------------------------------------

TEST(SessionCalendar, CurrentSessionEnd) {
    struct Case {
        std::string symbol;
        std::string value;
        std::string end;  // "" = none
        std::string_view boundary;
    };
    const std::vector<Case> cases = {
        {"RB", "Tue 09:00:00", "Tue 10:15", "intraday"},  {"RB", "Tue 10:14:59", "Tue 10:15", "intraday"},
        {"RB", "Tue 10:15:00", "", ""},                   {"RB", "Tue 10:30:00", "Tue 11:30", "intraday"},
        {"RB", "Tue 11:30:00", "", ""},                   {"RB", "Tue 13:30:00", "Tue 15:00", "overnight"},
        {"RB", "Tue 15:00:00", "", ""},                   {"RB", "Tue 21:00:00", "Tue 23:00", "overnight"},
        {"RB", "Tue 23:00:00", "", ""},                   {"AU", "Tue 21:00:00", "Wed 02:30", "overnight"},
        {"AU", "Wed 01:00:00", "Wed 02:30", "overnight"}, {"AU", "Wed 02:30:00", "", ""},
        {"AU", "Fri 22:00:00", "Sat 02:30", "overnight"}, {"AU", "Sat 01:00:00", "Sat 02:30", "overnight"},
        {"AU", "Mon 01:00:00", "", ""},                   {"NI", "Wed 01:00:00", "", ""},
        {"IF", "Tue 09:30:00", "Tue 11:30", "intraday"},  {"IF", "Tue 11:29:00", "Tue 11:30", "intraday"},
        {"IF", "Tue 13:00:00", "Tue 15:00", "overnight"}, {"IF", "Tue 14:59:00", "Tue 15:00", "overnight"},
        {"T", "Tue 15:14:00", "Tue 15:15", "overnight"},  {"T", "Tue 15:15:00", "", ""},
        {"RB", "Sat 10:00:00", "", ""},                   {"IF", "Sat 10:00:00", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol + " " + c.value);
        const auto end = market::current_session_end(c.symbol, week_time(c.value));
        if (c.end.empty()) {
            EXPECT_FALSE(end.has_value());
        } else {
            ASSERT_TRUE(end.has_value());
            EXPECT_EQ(end->end, week_time(c.end));
            EXPECT_EQ(end->boundary, c.boundary);
        }
    }
    EXPECT_FALSE(market::current_session_end("RB", NaiveTime()).has_value());
}

TEST(SessionCalendar, NextSessionOpen) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"RB", "Tue 10:15", "Tue 10:30"}, {"RB", "Tue 11:30", "Tue 13:30"}, {"IF", "Tue 11:30", "Tue 13:00"},
        {"RB", "Tue 15:00", "Tue 21:00"}, {"RB", "Fri 15:00", "Fri 21:00"}, {"AP", "Fri 15:00", "Mon2 09:00"},
        {"IF", "Fri 15:00", "Mon2 09:30"}, {"T", "Fri 15:15", "Mon2 09:30"}, {"RB", "Tue 23:00", "Wed 09:00"},
        {"RB", "Fri 23:00", "Mon2 09:00"}, {"AU", "Wed 02:30", "Wed 09:00"}, {"AU", "Sat 02:30", "Mon2 09:00"},
        {"NI", "Sat 01:00", "Mon2 09:00"}, {"AP", "Tue 15:00", "Wed 09:00"},
        // Not a session end: the day open of its own date, even when that lies before it.
        {"RB", "Tue 14:00", "Tue 09:00"}, {"IF", "Sun 12:00", "Mon2 09:30"},
    };
    for (const auto& [symbol, end, open] : cases) {
        EXPECT_EQ(market::next_session_open(symbol, week_time(end)), week_time(open)) << symbol << " " << end;
    }
    EXPECT_EQ(market::day_open_seconds("IF2609"), 34200);
    EXPECT_EQ(market::day_open_seconds("T2609"), 34200);
    EXPECT_EQ(market::day_open_seconds("RB2610"), 32400);
}

TEST(SessionCalendar, LastBarOfSessionAndDeadline) {
    struct Case {
        std::string symbol;
        std::string bar;
        int64_t period;
        std::string_view kind;
        std::string deadline;  // default grace of 300 s; "" = none
    };
    const std::vector<Case> cases = {
        {"RB", "Tue 10:14", 1, "intraday", "Tue 10:35"},     {"RB", "Tue 10:13", 1, "", ""},
        {"RB", "Tue 11:29", 1, "intraday", "Tue 13:35"},     {"RB", "Tue 14:59", 1, "overnight", "Tue 21:05"},
        {"RB", "Tue 14:55", 5, "overnight", "Tue 21:05"},    {"RB", "Tue 14:54:59", 5, "", ""},
        {"RB", "Tue 14:00", 60, "overnight", "Tue 21:05"},   {"RB", "Tue 13:30", 60, "", ""},
        {"RB", "Tue 15:00", 1, "", ""},                      {"RB", "Tue 22:59", 1, "overnight", "Wed 09:05"},
        {"RB", "Tue 10:14:30", 0, "intraday", "Tue 10:35"},  {"RB", "Tue 10:14", -5, "intraday", "Tue 10:35"},
        {"IF", "Tue 11:29", 1, "intraday", "Tue 13:05"},     {"AP", "Fri 14:59", 1, "overnight", "Mon2 09:05"},
        {"AU", "Sat 02:29", 1, "overnight", "Mon2 09:05"},   {"AU", "Fri 22:00", 1, "", ""},
        {"RB", "Sat 10:00", 1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol + " " + c.bar + " period " + std::to_string(c.period));
        const NaiveTime bar = week_time(c.bar);
        EXPECT_EQ(market::bar_session_end_kind(c.symbol, bar, c.period), c.kind);
        EXPECT_EQ(market::session_final_order_deadline(c.symbol, bar, c.period), opt_time(c.deadline));
        // The text form reads the same.
        EXPECT_EQ(market::bar_session_end_kind(c.symbol, std::string_view(bar.to_string()), c.period), c.kind);
    }
}

TEST(SessionCalendar, DeadlineGraceAndUnreadableBars) {
    EXPECT_EQ(market::session_final_order_deadline("RB", week_time("Tue 10:14"), 1, 0), week_time("Tue 10:30"));
    EXPECT_EQ(market::session_final_order_deadline("RB", week_time("Tue 10:14"), 1, -60), week_time("Tue 10:30"));
    EXPECT_EQ(market::session_final_order_deadline("RB", week_time("Tue 10:14"), 1, 90), week_time("Tue 10:31:30"));
    EXPECT_EQ(market::bar_session_end_kind("RB", std::string_view("garbage"), 1), "");
    EXPECT_EQ(market::bar_session_end_kind("RB", std::string_view(""), 1), "");
    EXPECT_FALSE(market::session_final_order_deadline("RB", std::string_view("garbage"), 1).has_value());
    EXPECT_FALSE(market::session_final_order_deadline("RB", NaiveTime(), 1).has_value());
    EXPECT_EQ(market::bar_session_end_kind("RB", std::string_view("2026-06-02 10:14:00"), 1), "intraday");
}

TEST(SessionCalendar, OrderTimeGate) {
    struct Case {
        std::string symbol;
        std::string value;
        bool with_auction;
        bool without_auction;
    };
    const std::vector<Case> cases = {
        {"RB", "Tue 08:54:59", false, false}, {"RB", "Tue 08:55:00", true, false}, {"RB", "Tue 08:59:59", true, false},
        {"RB", "Tue 09:00:00", true, true},   {"IF", "Tue 09:24:59", false, false}, {"IF", "Tue 09:25:00", true, false},
        {"IF", "Tue 08:55:00", false, false}, {"RB", "Tue 20:55:00", true, false}, {"AP", "Tue 20:55:00", false, false},
        {"IF", "Tue 20:55:00", false, false}, {"RB", "Tue 10:25:00", false, false}, {"RB", "Tue 13:25:00", false, false},
        {"IF", "Tue 10:25:00", true, true},   {"IF", "Tue 13:25:00", true, true},   {"RB", "Sat 08:55:00", false, false},
        {"RB", "Fri 20:55:00", true, false},  {"AU", "Sat 01:00:00", true, true},   {"RB", "Sat 20:55:00", false, false},
        {"T", "Tue 15:10:00", true, true},    {"RB", "Tue 15:10:00", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol + " " + c.value);
        EXPECT_EQ(market::is_symbol_order_time(c.symbol, week_time(c.value), true), c.with_auction);
        EXPECT_EQ(market::is_symbol_order_time(c.symbol, week_time(c.value)), c.without_auction);
        EXPECT_EQ(market::is_symbol_session_time(c.symbol, week_time(c.value)), c.without_auction);
    }
    EXPECT_FALSE(market::is_symbol_order_time("RB", NaiveTime(), true));
}
