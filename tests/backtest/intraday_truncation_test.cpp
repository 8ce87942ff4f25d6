#include "orrery/backtest/intraday_truncation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backtest/backtest_testing.h"
#include "backtest/intraday_tags.h"
#include "backtest/strategy_frames.h"
#include "orrery/market/trading_calendar.h"

namespace bt = orrery::backtest;
using bt::Trade;
using bt::testing::at;
using bt::testing::day_session_frame;
using bt::testing::IntradayTags;
using bt::testing::same_trade;
using bt::testing::same_trades;
using orrery::frame::BarFrame;
using orrery::support::NaiveTime;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::int64_t row_of(const BarFrame& df, const char* time) {
    const auto& times = df.times();
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (times[i] == at(time)) return static_cast<std::int64_t>(i);
    }
    ADD_FAILURE() << "no bar at " << time;
    return -1;
}

Trade trade(const char* entry, const char* exit, const char* direction, double entry_price, double exit_price,
            double pnl = 0.0) {
    Trade t{at(entry), exit ? at(exit) : NaiveTime::not_a_time(), direction, entry_price, exit_price, pnl, 7, "信号",
            "开仓"};
    t.signal_time = at(entry);
    t.signal_price = entry_price;
    return t;
}

// The cut of `t` on the bar at `clamp`, priced as that bar's close.
Trade cut(const BarFrame& df, const Trade& t, const char* clamp, double multiplier = 10.0) {
    const std::int64_t clamp_row = row_of(df, clamp);
    const double exit_price = 5000.0 + static_cast<double>(clamp_row);
    const bool is_short = t.direction == "空" || t.direction == "short";
    const double move = is_short ? t.entry_price - exit_price : exit_price - t.entry_price;
    std::int64_t entry_row = clamp_row;
    for (std::size_t i = 0; i < df.rows(); ++i) {
        if (df.times()[i] == t.entry_time) entry_row = static_cast<std::int64_t>(i);
    }
    return Trade{t.entry_time, at(clamp), t.direction, t.entry_price, exit_price, move * multiplier,
                 std::max<std::int64_t>(0, clamp_row - entry_row), "日内收盘强平", t.entry_reason};
}

class IntradayTruncation : public ::testing::Test {
protected:
    IntradayTags tags;
};

TEST_F(IntradayTruncation, ForcedExitBarByPeriodAndCloseLead) {
    struct Case {
        const char* name;
        int period;
        int lead;
        const char* clamp;
    };
    for (const Case& c : std::vector<Case>{
             {"15-minute bars: the 14:45 bar closes the day", 15, 2, "2026-03-03 14:45:00"},
             {"1-minute bars: deadline 14:58", 1, 2, "2026-03-03 14:58:00"},
             {"5-minute bars, lead 10: back to the 14:50 bar", 5, 10, "2026-03-03 14:50:00"},
             {"15-minute bars, lead 10: the 14:45 bar stays", 15, 10, "2026-03-03 14:45:00"},
             {"1-minute bars, lead 5", 1, 5, "2026-03-03 14:55:00"},
         }) {
        tags.set({{"turtle_breakout@c1", "intraday", c.lead}});
        const BarFrame df = day_session_frame(c.period);
        const Trade long_trade = trade("2026-03-03 10:00:00", "2026-03-04 10:00:00", "多", 5003.0, 5100.0, 970.0);
        const auto out = bt::日内收盘截断({long_trade}, df, "turtle_breakout@c1");
        EXPECT_TRUE(same_trades(out, {cut(df, long_trade, c.clamp)})) << c.name;
    }
}

TEST_F(IntradayTruncation, WhichTradesAreCut) {
    tags.set({{"turtle_breakout@c1", "intraday", 2}});
    // Two whole days and the first half hour of a third, which has no session end.
    const BarFrame df = BarFrame::concat(day_session_frame(1), day_session_frame(1, {"2026-03-05"}).head(30));
    const Trade in_time = trade("2026-03-03 10:00:00", "2026-03-03 11:00:00", "多", 5001.0, 5002.0, 10.0);
    const Trade over_lunch = trade("2026-03-03 11:00:00", "2026-03-03 14:00:00", "多", 5001.0, 5002.0, 10.0);
    const Trade at_deadline = trade("2026-03-03 13:30:00", "2026-03-03 14:58:00", "多", 5001.0, 5002.0, 10.0);
    const Trade last_minute = trade("2026-03-03 14:59:00", "2026-03-04 09:05:00", "多", 5001.0, 5002.0, 10.0);
    const Trade short_cut = trade("2026-03-03 14:00:00", "2026-03-04 09:05:00", "空", 5400.0, 5002.0, 3980.0);
    const Trade still_open = trade("2026-03-03 14:00:00", nullptr, "short", 5400.0, kNaN);
    const Trade open_after_last_boundary = trade("2026-03-05 09:10:00", nullptr, "long", 5400.0, kNaN);
    const Trade closed_after_last_boundary = trade("2026-03-05 09:10:00", "2026-03-05 09:20:00", "多", 1, 2, 10);
    const auto out = bt::日内收盘截断({in_time, over_lunch, at_deadline, last_minute, short_cut, still_open,
                                        open_after_last_boundary, closed_after_last_boundary},
                                       df, "turtle_breakout@c1");
    // Entered on 14:59, after the 14:58 forced-exit bar: closed on its own entry bar.
    const Trade own_bar = cut(df, last_minute, "2026-03-03 14:59:00");
    EXPECT_EQ(own_bar.bars, 0);
    EXPECT_TRUE(same_trades(out, {in_time, over_lunch, at_deadline, own_bar, cut(df, short_cut, "2026-03-03 14:58:00"),
                                  cut(df, still_open, "2026-03-03 14:58:00"), open_after_last_boundary,
                                  closed_after_last_boundary}));
    // The runner's stage edits its own list to the same result.
    std::vector<Trade> edited = {in_time, over_lunch, at_deadline, last_minute, short_cut, still_open,
                                 open_after_last_boundary, closed_after_last_boundary};
    bt::apply_intraday_close(edited, df, "turtle_breakout@c1");
    EXPECT_TRUE(same_trades(edited, out));
    std::vector<Trade> untagged = {last_minute, short_cut};
    bt::apply_intraday_close(untagged, df, "turtle_breakout");
    EXPECT_TRUE(same_trades(untagged, {last_minute, short_cut}));
    // Signal fields are dropped from a cut trade only.
    EXPECT_FALSE(out[4].signal_time.has_value());
    EXPECT_TRUE(out[0].signal_time.has_value());
}

TEST_F(IntradayTruncation, ShortPnlThroughTheTrueMultiplier) {
    tags.set({{"a@1", "intraday", 2}});
    BarFrame df = day_session_frame(15);
    std::vector<double> closes = df.numbers("close");
    closes[static_cast<std::size_t>(row_of(df, "2026-03-03 14:45:00"))] = 4990.0;
    df.set_numbers("close", closes);
    const auto out = bt::日内收盘截断({trade("2026-03-03 10:00:00", "2026-03-04 10:00:00", "空", 5000.0, 5003.0)}, df, "a@1");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].exit_price, 4990.0);
    EXPECT_EQ(out[0].pnl, 100.0);

    // An unregistered product recomputes with 1.0.
    const BarFrame zz = day_session_frame(15, {"2026-03-03", "2026-03-04"}, "ZZ9999");
    const Trade t = trade("2026-03-03 10:00:00", "2026-03-04 10:00:00", "多", 5003.0, 5100.0);
    EXPECT_TRUE(same_trades(bt::日内收盘截断({t}, zz, "a@1"), {cut(zz, t, "2026-03-03 14:45:00", 1.0)}));
}

TEST_F(IntradayTruncation, ListsThatStayAsTheyAre) {
    tags.set({{"intra@1", "intraday", 2}, {"night@1", "overnight", 2}});
    const Trade t = trade("2026-03-03 10:00:00", "2026-03-04 10:00:00", "多", 5003.0, 5100.0, 970.0);
    const BarFrame df = day_session_frame(15);
    EXPECT_TRUE(same_trades(bt::日内收盘截断({t}, df, "night@1"), {t}));
    EXPECT_TRUE(same_trades(bt::日内收盘截断({t}, df, "untagged"), {t}));
    EXPECT_TRUE(same_trades(bt::日内收盘截断({t}, df, ""), {t}));
    EXPECT_TRUE(bt::日内收盘截断({}, df, "intra@1").empty());
    EXPECT_FALSE(bt::intraday_close_cut({t}, df, "night@1").has_value());
    EXPECT_TRUE(bt::intraday_close_cut({t}, df, "intra@1").has_value());
    // The id is looked up trimmed and in lower case.
    EXPECT_TRUE(bt::intraday_close_cut({t}, df, " INTRA@1 ").has_value());

    EXPECT_FALSE(bt::intraday_close_cut({t}, df.head(2), "intra@1").has_value());
    EXPECT_FALSE(bt::intraday_close_cut({t}, BarFrame{}, "intra@1").has_value());
    BarFrame no_time = df;
    no_time.drop_column("datetime");
    EXPECT_FALSE(bt::intraday_close_cut({t}, no_time, "intra@1").has_value());

    // Daily bars and spacings above one hour are never truncated; hourly bars are.
    const auto spaced = [](int minutes) {
        BarFrame f;
        std::vector<NaiveTime> times;
        for (int i = 0; i < 6; ++i) times.push_back(at("2026-03-03 09:00:00").add_minutes(i * minutes));
        f.set_times(times);
        f.set_numbers("close", std::vector<double>(6, 5000.0));
        f.set_texts("symbol", std::vector<std::string>(6, "RB9999"));
        return f;
    };
    const Trade long_day = trade("2026-03-03 09:00:00", "2026-03-08 09:00:00", "多", 5000.0, 5000.0);
    EXPECT_FALSE(bt::intraday_close_cut({long_day}, spaced(1440), "intra@1").has_value());
    EXPECT_FALSE(bt::intraday_close_cut({long_day}, spaced(61), "intra@1").has_value());
    EXPECT_TRUE(bt::intraday_close_cut({long_day}, spaced(60), "intra@1").has_value());

    // A frame without an overnight session end (morning bars only).
    BarFrame morning = df.head(5);
    EXPECT_FALSE(bt::intraday_close_cut({t}, morning, "intra@1").has_value());
}

TEST_F(IntradayTruncation, FramesThatCannotBeCutAreErrors) {
    tags.set({{"intra@1", "intraday", 2}});
    BarFrame df = day_session_frame(15);
    df.drop_column("close");
    const Trade t = trade("2026-03-03 10:00:00", "2026-03-04 10:00:00", "多", 5003.0, 5100.0);
    EXPECT_THROW(bt::日内收盘截断({t}, df, "intra@1"), orrery::frame::ColumnError);
}

TEST_F(IntradayTruncation, UnreadableTimesInTradesAndFrames) {
    tags.set({{"intra@1", "intraday", 2}});
    BarFrame df = day_session_frame(15);
    Trade no_entry = trade("2026-03-03 10:00:00", "2026-03-04 10:00:00", "多", 5003.0, 5100.0);
    no_entry.entry_time = NaiveTime::not_a_time();
    EXPECT_TRUE(same_trades(bt::日内收盘截断({no_entry}, df, "intra@1"), {no_entry}));

    // Bar times as text, one unreadable: the rule still finds the 14:45 bar.
    std::vector<std::string> texts;
    for (NaiveTime time : df.times()) texts.push_back(time.to_string());
    texts[1] = "?";
    df.set_texts("datetime", texts);
    const Trade t = trade("2026-03-03 10:00:00", "2026-03-04 10:00:00", "多", 5003.0, 5100.0);
    const auto out = bt::日内收盘截断({t}, df, "intra@1");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].exit_time, at("2026-03-03 14:45:00"));
}

TEST_F(IntradayTruncation, FramesOutOfTimeOrderAreScannedInRowOrder) {
    tags.set({{"intra@1", "intraday", 2}});
    // Day two's bars come first: the first session end in row order at or after the entry is day
    // two's, and the bar positions are those of the frame's rows.
    const BarFrame df = BarFrame::concat(day_session_frame(15, {"2026-03-04"}), day_session_frame(15, {"2026-03-03"}));
    const Trade t = trade("2026-03-03 10:00:00", "2026-03-05 10:00:00", "多", 5000.0, 5100.0);
    const auto out = bt::日内收盘截断({t}, df, "intra@1");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].exit_time, at("2026-03-04 14:45:00"));
    EXPECT_EQ(out[0].exit_price, 5014.0);  // row 14 of the first part
    EXPECT_EQ(out[0].bars, 0);             // the exit row lies before the entry row
}

}  // namespace
