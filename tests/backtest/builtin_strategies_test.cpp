#include "orrery/backtest/builtin_strategies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "backtest/backtest_testing.h"
#include "backtest/strategy_frames.h"
#include "orrery/backtest/money_guard.h"

namespace bt = orrery::backtest;
using bt::Trade;
using bt::testing::at;
using bt::testing::minute_frame;
using bt::testing::open_close_frame;
using bt::testing::ProgressLog;
using bt::testing::same_trade;
using bt::testing::same_trades;
using orrery::frame::BarFrame;
using orrery::support::NaiveTime;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMultiplier = 10.0;  // RB

NaiveTime time_of(const BarFrame& df, std::size_t row) { return df.times()[row]; }

Trade closed(const BarFrame& df, std::size_t entry, std::size_t exit, const char* direction, double entry_price,
             double exit_price, const char* reason, const char* entry_reason) {
    const double move = std::string(direction) == "多" ? exit_price - entry_price : entry_price - exit_price;
    return Trade{time_of(df, entry), time_of(df, exit), direction, entry_price, exit_price, move * kMultiplier,
                 static_cast<std::int64_t>(exit - entry), reason, entry_reason};
}

Trade marker(const BarFrame& df, std::size_t entry, const char* side, double entry_price, const char* entry_reason) {
    return Trade{time_of(df, entry), NaiveTime::not_a_time(), side, entry_price, kNaN, 0.0,
                 static_cast<std::int64_t>(df.rows() - 1 - entry), "open-position", entry_reason};
}

// ---- candle colour test --------------------------------------------------------------------------

TEST(CandleColorTest, ShortFramesGiveNothingAfterOneReport) {
    for (std::size_t rows : {0u, 1u, 2u}) {
        ProgressLog log;
        const BarFrame df = open_close_frame(std::vector<double>(rows, 1.0), std::vector<double>(rows, 2.0));
        EXPECT_TRUE(bt::candle_color_test(df, log.receiver()).empty()) << rows;
        EXPECT_EQ(log.values, std::vector<int>{100});
    }
    EXPECT_TRUE(bt::candle_color_test(BarFrame{}).empty());
}

TEST(CandleColorTest, TableOfColourSequences) {
    struct Case {
        const char* name;
        std::vector<double> open, close;
        std::vector<Trade> (*expected)(const BarFrame&);
    };
    const std::vector<Case> cases = {
        {"two rising bars after bar 0: the marker of the long opened at bar 1",
         {10, 10, 11},
         {9, 11, 12},
         [](const BarFrame& df) { return std::vector<Trade>{marker(df, 1, "long", 11, "阳线开多")}; }},
        {"bars without colour: nothing, no marker",
         {10, 11, 12, 13},
         {10, 11, 12, 13},
         [](const BarFrame&) { return std::vector<Trade>{}; }},
        {"rising, rising, falling, falling, rising",
         {10, 10, 12, 11, 9},
         {11, 12, 11, 9, 10},
         [](const BarFrame& df) {
             return std::vector<Trade>{closed(df, 1, 2, "多", 12, 11, "阴阳线反向平仓", "阳线开多"),
                                       closed(df, 2, 4, "空", 11, 10, "阴阳线反向平仓", "阴线开空"),
                                       marker(df, 4, "long", 10, "阳线开多")};
         }},
        {"bar 0's colour is ignored; a colourless bar keeps the position",
         {10, 12, 11, 11},
         {12, 11, 11, 12},
         [](const BarFrame& df) {
             return std::vector<Trade>{closed(df, 1, 3, "空", 11, 12, "阴阳线反向平仓", "阴线开空"),
                                       marker(df, 3, "long", 12, "阳线开多")};
         }},
        {"a bar with a missing price has no colour",
         {10, kNaN, 10, 12},
         {9, 11, 11, kNaN},
         [](const BarFrame& df) { return std::vector<Trade>{marker(df, 2, "long", 11, "阳线开多")}; }},
    };
    for (const Case& c : cases) {
        const BarFrame df = open_close_frame(c.open, c.close);
        EXPECT_TRUE(same_trades(bt::candle_color_test(df), c.expected(df))) << c.name;
    }
}

TEST(CandleColorTest, ReportsOnlyReversalsOnEvery2000thBar) {
    std::vector<double> open(5000, 10.0), close(5000, 11.0);
    for (std::size_t i : {2000u, 3999u, 4000u}) close[i] = 9.0;  // reversals at 2000, 2001, 3999, 4001
    ProgressLog log;
    const auto trades = bt::candle_color_test(open_close_frame(open, close), log.receiver());
    EXPECT_EQ(trades.size(), 5u);
    EXPECT_EQ(log.values, (std::vector<int>{40, 100}));
}

TEST(CandleColorTest, MissingColumnsAndUnregisteredProducts) {
    BarFrame df = open_close_frame({10, 10, 12}, {11, 12, 11});
    df.drop_column("open");
    EXPECT_THROW(bt::candle_color_test(df), orrery::frame::ColumnError);
    // The multiplier is looked up only when a trade closes.
    EXPECT_EQ(bt::candle_color_test(open_close_frame({10, 10, 11}, {9, 11, 12}, "2026-03-02 21:00:00", "ZZ9999")).size(),
              1u);
    EXPECT_THROW(bt::candle_color_test(open_close_frame({10, 10, 12}, {11, 12, 11}, "2026-03-02 21:00:00", "ZZ9999")),
                 bt::MoneyValueError);
}

// ---- turtle breakout -----------------------------------------------------------------------------

// 60 bars with volume and open interest rising on every bar, so the entry filter holds from bar 20
// on. Flat closes of 100 (high 101, low 99) except: a long breakout at bar 30 (close 105, high 106),
// a hold at 104 on bars 31-34, the long exit at bar 35 (close 98 < the 10-bar low 99, which also
// breaks the 20-bar low), and a short breakout at bar `short_bar` (close 90, high 100).
struct TurtleFrame {
    std::vector<double> open, high, low, close, volume, position;
    std::vector<NaiveTime> times;

    explicit TurtleFrame(std::size_t short_bar = 50) {
        for (std::size_t i = 0; i < 60; ++i) {
            double c = 100, h = 101, l = 99;
            if (i == 30) c = 105, h = 106, l = 100;
            if (i >= 31 && i <= 34) c = 104, h = 105, l = 103;
            if (i == 35) c = 98, h = 104, l = 97;
            if (i == short_bar) c = 90, h = 100, l = 89;
            open.push_back(i == short_bar + 1 ? 95.0 : c);
            high.push_back(h);
            low.push_back(l);
            close.push_back(c);
            volume.push_back(100.0 + static_cast<double>(i));
            position.push_back(1000.0 + static_cast<double>(i));
            times.push_back(at("2026-03-02 21:00:00").add_minutes(static_cast<std::int64_t>(i)));
        }
    }

    BarFrame frame(const std::string& symbol = "RB9999") const {
        BarFrame df;
        df.set_times(times);
        df.set_numbers("open", open);
        df.set_numbers("high", high);
        df.set_numbers("low", low);
        df.set_numbers("close", close);
        df.set_numbers("volume", volume);
        df.set_numbers("position", position);
        df.set_texts("symbol", std::vector<std::string>(times.size(), symbol));
        return df;
    }
};

TEST(TurtleBreakout, EntersOnFilteredBreakoutsAndExitsOnTheTenBarExtreme) {
    const BarFrame df = TurtleFrame().frame();
    ProgressLog log;
    const auto trades = bt::turtle_breakout(df, log.receiver());
    // Bar 35 leaves the long and opens nothing although it also breaks the 20-bar low.
    EXPECT_TRUE(same_trades(trades, {closed(df, 30, 35, "多", 105, 98, "10周期低点退出", "量仓齐升+突破20周期高点开多"),
                                     marker(df, 50, "short", 90, "量仓齐升+跌破20周期低点开空")}));
    // Only the last bar is looked at (no bar is a multiple of 1000), then the final report.
    EXPECT_EQ(log.values, (std::vector<int>{100, 100}));
}

TEST(TurtleBreakout, FilterAndStrictComparisons) {
    struct Case {
        const char* name;
        void (*change)(TurtleFrame&);
    };
    // Each change spoils the long entry at bar 30; the next entry is then the short at bar 35.
    const std::vector<Case> cases = {
        {"open interest did not rise", [](TurtleFrame& f) { f.position[30] = f.position[29]; }},
        {"volume did not rise", [](TurtleFrame& f) { f.volume[30] = f.volume[29] - 1; }},
        {"open-interest mean did not rise", [](TurtleFrame& f) { f.position[10] = 5000; }},
        {"close equal to the 20-bar high",
         [](TurtleFrame& f) {
             f.close[30] = 101, f.high[30] = 101;
             for (std::size_t i = 31; i <= 34; ++i) f.close[i] = 100, f.high[i] = 101, f.low[i] = 99;
         }},
    };
    for (const Case& c : cases) {
        TurtleFrame f;
        c.change(f);
        const BarFrame df = f.frame();
        const auto trades = bt::turtle_breakout(df);
        ASSERT_EQ(trades.size(), 1u) << c.name;
        EXPECT_TRUE(same_trade(trades[0], marker(df, 35, "short", 98, "量仓齐升+跌破20周期低点开空"))) << c.name;
    }
    // A close equal to the 10-bar low does not exit: the long is held until the drop at bar 50.
    TurtleFrame f;
    f.close[35] = 99;
    f.low[35] = 99;
    const BarFrame df = f.frame();
    EXPECT_TRUE(same_trades(bt::turtle_breakout(df),
                            {closed(df, 30, 50, "多", 105, 90, "10周期低点退出", "量仓齐升+突破20周期高点开多")}));
}

TEST(TurtleBreakout, MinimumLengthAndWarmUp) {
    ProgressLog log;
    const BarFrame full = TurtleFrame().frame();
    EXPECT_TRUE(bt::turtle_breakout(full.head(59), log.receiver()).empty());
    EXPECT_EQ(log.values, std::vector<int>{100});
    // A breakout before bar 25 never trades although the channels exist from bar 20.
    TurtleFrame f(22);
    const BarFrame df = f.frame();
    const auto trades = bt::turtle_breakout(df);
    ASSERT_FALSE(trades.empty());
    EXPECT_EQ(trades[0].entry_time, time_of(df, 30));
}

TEST(TurtleBreakout, SignalBeforeTheLunchBreakFillsAtTheNextOpen) {
    TurtleFrame f(49);
    for (std::size_t i = 0; i < 60; ++i) {
        f.times[i] = i < 50 ? at("2026-03-03 10:40:00").add_minutes(static_cast<std::int64_t>(i))
                            : at("2026-03-03 13:30:00").add_minutes(static_cast<std::int64_t>(i - 50));
    }
    const BarFrame df = f.frame();
    EXPECT_EQ(df.times()[49], at("2026-03-03 11:29:00"));
    const auto trades = bt::turtle_breakout(df);
    ASSERT_EQ(trades.size(), 2u);
    EXPECT_TRUE(same_trade(trades[1], marker(df, 49, "short", 95, "量仓齐升+跌破20周期低点开空")));
}

TEST(TurtleBreakout, BadInput) {
    BarFrame df = TurtleFrame().frame();
    df.drop_column("position");
    EXPECT_THROW(bt::turtle_breakout(df), orrery::frame::ColumnError);
    // NaN prices neither enter nor exit.
    TurtleFrame f;
    f.close[30] = kNaN;
    f.close[35] = kNaN;
    const BarFrame nan_frame = f.frame();
    EXPECT_TRUE(same_trades(bt::turtle_breakout(nan_frame), {marker(nan_frame, 50, "short", 90, "量仓齐升+跌破20周期低点开空")}));
    EXPECT_THROW(bt::turtle_breakout(TurtleFrame().frame("ZZ9999")), bt::MoneyValueError);
}

// ---- turtle close-20 reversal --------------------------------------------------------------------

std::vector<double> closes_with(std::size_t rows, double base, std::vector<std::pair<std::size_t, double>> changes) {
    std::vector<double> closes(rows, base);
    for (const auto& [i, v] : changes) closes[i] = v;
    return closes;
}

TEST(TurtleClose20Reversal, ShortOrUncleanFramesGiveNothing) {
    ProgressLog log;
    EXPECT_TRUE(bt::turtle_close20_reversal(minute_frame(std::vector<double>(24, 100.0)), log.receiver()).empty());
    EXPECT_EQ(log.values, std::vector<int>{100});

    BarFrame unclean = minute_frame(closes_with(30, 100, {{24, 105}}));
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < 30; ++i) texts.push_back(i % 5 == 0 ? "bad" : unclean.times()[i].to_string());
    unclean.set_texts("datetime", texts);
    EXPECT_TRUE(bt::turtle_close20_reversal(unclean).empty());

    BarFrame no_close = minute_frame(closes_with(30, 100, {{24, 105}}));
    no_close.drop_column("close");
    EXPECT_TRUE(bt::turtle_close20_reversal(no_close).empty());

    BarFrame no_time = minute_frame(closes_with(30, 100, {{24, 105}}));
    no_time.drop_column("datetime");
    EXPECT_THROW(bt::turtle_close20_reversal(no_time), orrery::frame::ColumnError);
}

TEST(TurtleClose20Reversal, TableOfBreakoutSequences) {
    struct Case {
        const char* name;
        std::vector<double> closes;
        std::vector<Trade> (*expected)(const BarFrame&);
    };
    const std::vector<Case> cases = {
        {"first breakout at bar 24 opens whatever happened on bars 20 to 23",
         closes_with(30, 100, {{20, 101}, {24, 102}}),
         [](const BarFrame& df) { return std::vector<Trade>{marker(df, 24, "long", 102, "收盘突破20周期收盘高点开多")}; }},
        {"no chase: bar 30 repeats bar 22's side; the short at bar 35 opens",
         closes_with(40, 100.5, {{22, 101}, {30, 102}, {35, 99}, {36, 99.5}, {37, 99.5}, {38, 99.5}, {39, 99.5}}),
         [](const BarFrame& df) { return std::vector<Trade>{marker(df, 35, "short", 99, "收盘跌破20周期收盘低点开空")}; }},
        {"a short after a long breakout opens at once",
         closes_with(30, 100, {{21, 101}, {26, 99}}),
         [](const BarFrame& df) { return std::vector<Trade>{marker(df, 26, "short", 99, "收盘跌破20周期收盘低点开空")}; }},
        {"equal to the channel is no breakout",
         closes_with(30, 100, {{20, 101}, {26, 101}}),
         [](const BarFrame&) { return std::vector<Trade>{}; }},
        {"same-side breakouts add nothing; the opposite one reverses at its fill",
         closes_with(50, 100, {{25, 101}, {27, 102}, {40, 99}, {45, 98}, {46, 103}}),
         [](const BarFrame& df) {
             return std::vector<Trade>{
                 closed(df, 25, 40, "多", 101, 99, "20收盘低点反向平仓并开空", "收盘突破20周期收盘高点开多"),
                 closed(df, 40, 46, "空", 99, 103, "20收盘高点反向平仓并开多", "跌破20收盘低点反手开空"),
                 marker(df, 46, "long", 103, "突破20收盘高点反手开多")};
         }},
    };
    for (const Case& c : cases) {
        const BarFrame df = minute_frame(c.closes);
        EXPECT_TRUE(same_trades(bt::turtle_close20_reversal(df), c.expected(df))) << c.name;
    }
}

TEST(TurtleClose20Reversal, CleaningShiftsBarPositions) {
    // 40 rows; rows 3 and 5 have a missing close and are dropped before anything is computed, so
    // the breakouts at frame rows 26 and 36 are bars 24 and 34 of the working table.
    std::vector<double> closes = closes_with(40, 100, {{3, kNaN}, {5, kNaN}, {26, 101}, {36, 99}});
    BarFrame df = minute_frame(closes);
    df.drop_column("open");
    df.drop_column("high");
    df.drop_column("low");
    const auto trades = bt::turtle_close20_reversal(df);
    const Trade expected_trade{time_of(df, 26), time_of(df, 36), "多", 101, 99, -20.0, 10, "20收盘低点反向平仓并开空",
                               "收盘突破20周期收盘高点开多"};
    const Trade expected_marker{time_of(df, 36), NaiveTime::not_a_time(), "short", 99, kNaN, 0.0, 3, "open-position",
                                "跌破20收盘低点反手开空"};
    EXPECT_TRUE(same_trades(trades, {expected_trade, expected_marker}));
}

TEST(TurtleClose20Reversal, DeferredFillUsesTheNextOpenOrCloseAndTheMultiplierOnlyOnReversal) {
    // Bars 10:40 ... 11:29, then 13:30 on; the long breakout at 11:29 (bar 49) fills at 13:30's open.
    std::vector<double> closes = closes_with(55, 100, {{49, 101}});
    BarFrame df = minute_frame(closes, "2026-03-03 10:40:00");
    std::vector<NaiveTime> times = df.times();
    for (std::size_t i = 50; i < times.size(); ++i) times[i] = at("2026-03-03 13:30:00").add_minutes(static_cast<std::int64_t>(i - 50));
    df.set_times(times);
    std::vector<double> open = closes;
    open[50] = 100.5;
    df.set_numbers("open", open);
    EXPECT_TRUE(same_trades(bt::turtle_close20_reversal(df), {marker(df, 49, "long", 100.5, "收盘突破20周期收盘高点开多")}));
    df.drop_column("open");  // the next close stands in
    EXPECT_TRUE(same_trades(bt::turtle_close20_reversal(df), {marker(df, 49, "long", 100, "收盘突破20周期收盘高点开多")}));

    // An unregistered product fails only once a reversal closes a trade.
    EXPECT_EQ(bt::turtle_close20_reversal(minute_frame(closes_with(30, 100, {{24, 102}}), "2026-03-02 21:00:00", "ZZ9999")).size(), 1u);
    EXPECT_THROW(bt::turtle_close20_reversal(
                     minute_frame(closes_with(30, 100, {{24, 102}, {28, 99}}), "2026-03-02 21:00:00", "ZZ9999")),
                 bt::MoneyValueError);
}

}  // namespace
