#include "orrery/backtest/signal_fill.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "backtest/backtest_testing.h"
#include "backtest/strategy_frames.h"
#include "orrery/backtest/strategy_progress.h"
#include "orrery/backtest/window_series.h"

namespace bt = orrery::backtest;
using bt::testing::at;
using bt::testing::Bar;
using bt::testing::frame_of_bars;
using bt::testing::ProgressLog;
using orrery::frame::BarFrame;
using orrery::support::NaiveTime;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- progress ------------------------------------------------------------------------------------

TEST(Progress, EmitClampsAndSkipsAnAbsentReceiver) {
    ProgressLog log;
    const bt::ProgressCallback receiver = log.receiver();
    bt::emit_progress(receiver, 130);
    bt::emit_progress(receiver, -5);
    bt::emit_progress(receiver, 42);
    EXPECT_EQ(log.values, (std::vector<int>{100, 0, 42}));
    bt::emit_progress(bt::ProgressCallback{}, 50);  // nothing to call, nothing fails
}

TEST(Progress, LoopPercentages) {
    struct Case {
        std::int64_t index, start, total;
        int last, expected;
    };
    for (const Case& c : std::vector<Case>{{5, 10, 10, 0, 100}, {15, 10, 110, 0, 5}, {0, 0, 0, 0, 100},
                                           {109, 10, 110, 98, 99}, {25, 25, 59, -1, 0}, {59, 25, 59, 3, 100}}) {
        EXPECT_EQ(bt::loop_progress(c.index, c.start, c.total, c.last), c.expected)
            << c.index << " " << c.start << " " << c.total;
    }
}

TEST(Progress, ReceiverErrorsAreNotCaught) {
    const bt::ProgressCallback throwing = [](int) { throw std::runtime_error("stop"); };
    EXPECT_THROW(bt::emit_progress(throwing, 10), std::runtime_error);
}

// ---- window series -------------------------------------------------------------------------------

bool same_series(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
    }
    return true;
}

TEST(WindowSeries, ExistOnlyOverCompleteWindows) {
    const std::vector<double> x{3, 1, 4, 1, 5, kNaN, 9, 2, 6, 5};
    EXPECT_TRUE(same_series(bt::rolling_max(x, 3), {kNaN, kNaN, 4, 4, 5, kNaN, kNaN, kNaN, 9, 6}));
    EXPECT_TRUE(same_series(bt::rolling_min(x, 3), {kNaN, kNaN, 1, 1, 1, kNaN, kNaN, kNaN, 2, 2}));
    EXPECT_TRUE(same_series(bt::rolling_mean(x, 2), {kNaN, 2, 2.5, 2.5, 3, kNaN, kNaN, 5.5, 4, 5.5}));
    EXPECT_TRUE(same_series(bt::prior_max(x, 1), {kNaN, 3, 1, 4, 1, 5, kNaN, 9, 2, 6}));
    EXPECT_TRUE(same_series(bt::prior_min(x, 3), {kNaN, kNaN, kNaN, 1, 1, 1, kNaN, kNaN, kNaN, 2}));
    EXPECT_TRUE(same_series(bt::rolling_max(x, 11), std::vector<double>(10, kNaN)));
    EXPECT_TRUE(bt::rolling_min(std::vector<double>{}, 3).empty());
    EXPECT_TRUE(bt::prior_max(std::vector<double>{}, 3).empty());
}

TEST(WindowSeries, MeansMatchFreshSumsForWholeAndFractionalValues) {
    for (const double scale : {1.0, 0.1}) {  // whole numbers take the running sum
        std::vector<double> x;
        unsigned state = 11;
        for (int i = 0; i < 300; ++i) {
            state = state * 1103515245u + 12345u;
            x.push_back(static_cast<double>((state >> 16) % 1000) * scale);
        }
        x[100] = kNaN;
        const auto mean = bt::rolling_mean(x, 20);
        for (std::size_t i = 0; i < x.size(); ++i) {
            double sum = 0.0;
            bool complete = i >= 19;
            for (std::size_t j = complete ? i - 19 : 0; complete && j <= i; ++j) {
                if (std::isnan(x[j])) complete = false;
                sum += x[j];
            }
            if (complete) {
                ASSERT_EQ(mean[i], sum / 20.0) << scale << " " << i;
            } else {
                ASSERT_TRUE(std::isnan(mean[i])) << scale << " " << i;
            }
        }
    }
}

TEST(WindowSeries, ExtremesMatchABruteForceScan) {
    std::vector<double> x;
    unsigned state = 7;
    for (int i = 0; i < 500; ++i) {
        state = state * 1103515245u + 12345u;
        x.push_back(static_cast<double>((state >> 16) % 50));  // many ties
    }
    for (std::size_t k : {1u, 2u, 3u, 10u, 17u, 20u}) {
        const auto hi = bt::rolling_max(x, k);
        const auto lo = bt::rolling_min(x, k);
        const auto prior_hi = bt::prior_max(x, k);
        const auto prior_lo = bt::prior_min(x, k);
        for (std::size_t i = k - 1; i < x.size(); ++i) {
            double h = x[i], l = x[i];
            for (std::size_t j = i + 1 - k; j <= i; ++j) h = std::max(h, x[j]), l = std::min(l, x[j]);
            ASSERT_EQ(hi[i], h) << k << " " << i;
            ASSERT_EQ(lo[i], l) << k << " " << i;
            if (i + 1 < x.size()) {
                ASSERT_EQ(prior_hi[i + 1], h) << k << " " << i;
                ASSERT_EQ(prior_lo[i + 1], l) << k << " " << i;
            }
        }
    }
}

// ---- fill prices ---------------------------------------------------------------------------------

struct FillCase {
    const char* name;
    std::vector<Bar> bars;
    std::vector<double> expected;
};

TEST(SignalFill, SessionEdgeRule) {
    const std::vector<FillCase> cases = {
        {"15-minute day session",
         {{"2026-03-03 09:45:00", 10, 11},
          {"2026-03-03 10:00:00", 11, 12},
          {"2026-03-03 10:30:00", 13, 14},
          {"2026-03-03 11:15:00", 14, 15},
          {"2026-03-03 13:30:00", 16, 17},
          {"2026-03-03 14:45:00", 17, 18},
          {"2026-03-03 21:00:00", 19, 20}},
         // 09:45 own close; 10:00 -> 10:30 open; 11:15 -> 13:30 open; 14:45 own close (night = next
         // trading day); last row own close.
         {11, 13, 14, 16, 17, 18, 20}},
        {"1-minute breaks",
         {{"2026-03-03 10:13:00", 1, 2},
          {"2026-03-03 10:14:00", 3, 4},
          {"2026-03-03 10:30:00", 5, 6},
          {"2026-03-03 11:29:00", 7, 8},
          {"2026-03-03 13:00:00", 9, 10}},
         {2, 5, 6, 9, 10}},
        {"lunch into 13:30",
         {{"2026-03-03 11:29:00", 7, 8}, {"2026-03-03 13:30:00", 9, 10}},
         {9, 10}},
        {"night bar into the morning",
         {{"2026-03-03 22:45:00", 1, 2}, {"2026-03-04 09:00:00", 3, 4}},
         {2, 4}},
        {"Friday night into Monday morning",
         {{"2026-03-06 22:59:00", 1, 2}, {"2026-03-07 00:30:00", 3, 4}, {"2026-03-09 09:00:00", 5, 6}},
         {2, 4, 6}},
        {"gap inside the morning counts as lunch",
         {{"2026-03-03 09:30:00", 1, 2}, {"2026-03-03 13:30:00", 3, 4}},
         {3, 4}},
        {"next day's morning is another trading day",
         {{"2026-03-03 10:00:00", 1, 2}, {"2026-03-04 10:30:00", 3, 4}},
         {2, 4}},
        {"deferred row whose next open is missing",
         {{"2026-03-03 10:00:00", 1, 2}, {"2026-03-03 10:30:00", kNaN, 4}},
         {2, 4}},
    };
    for (const FillCase& c : cases) {
        EXPECT_TRUE(same_series(bt::signal_fill_prices(frame_of_bars(c.bars)), c.expected)) << c.name;
    }
}

TEST(SignalFill, WithoutOpenColumnTheNextCloseStandsIn) {
    BarFrame df = frame_of_bars({{"2026-03-03 10:00:00", 1, 2}, {"2026-03-03 10:30:00", 3, 4}});
    df.drop_column("open");
    EXPECT_TRUE(same_series(bt::signal_fill_prices(df), {4, 4}));
}

TEST(SignalFill, UnreadableTimesFillAtTheirOwnClose) {
    BarFrame df;
    df.set_texts("datetime", {"2026-03-03 10:00:00", "not a time", "2026-03-03 10:30:00", "2026-03-03 11:15:00",
                              "2026-03-03 13:30:00"});
    df.set_numbers("open", {1, 3, 5, 7, 9});
    df.set_numbers("close", {2, 4, 6, 8, kNaN});
    // Row 0's successor cannot be read; a missing close stays missing unless deferred.
    EXPECT_TRUE(same_series(bt::signal_fill_prices(df), {2, 4, 6, 9, kNaN}));
}

TEST(SignalFill, MissingColumnsAreErrors) {
    BarFrame no_close = frame_of_bars({{"2026-03-03 10:00:00", 1, 2}});
    no_close.drop_column("close");
    EXPECT_THROW(bt::signal_fill_prices(no_close), orrery::frame::ColumnError);
    BarFrame no_time = frame_of_bars({{"2026-03-03 10:00:00", 1, 2}});
    no_time.drop_column("datetime");
    EXPECT_THROW(bt::signal_fill_prices(no_time), orrery::frame::ColumnError);
    EXPECT_TRUE(bt::signal_fill_prices(std::vector<NaiveTime>{}, {}, {}).empty());
}

// ---- open-position marker ------------------------------------------------------------------------

TEST(OpenTradeMarker, AppendsOnlyForAnOpenPosition) {
    std::vector<NaiveTime> times;
    for (int i = 0; i < 100; ++i) times.push_back(at("2026-03-03 09:00:00").add_minutes(i));
    std::vector<bt::Trade> trades;
    bt::append_open_trade_marker(trades, times, "", 5, 10.0, 100);
    bt::append_open_trade_marker(trades, times, "flat", 5, 10.0, 100);
    bt::append_open_trade_marker(trades, times, "long", 5, 10.0, 0);
    EXPECT_TRUE(trades.empty());

    bt::append_open_trade_marker(trades, times, "long", 5, 3500.0, 100);
    bt::append_open_trade_marker(trades, times, "short", 99, 3490.0, 100, "open-position", "阴线开空");
    ASSERT_EQ(trades.size(), 2u);
    bt::Trade expected{times[5], NaiveTime::not_a_time(), "long", 3500.0, kNaN, 0.0, 94, "open-position"};
    EXPECT_TRUE(bt::testing::same_trade(trades[0], expected));
    expected = bt::Trade{times[99], NaiveTime::not_a_time(), "short", 3490.0, kNaN, 0.0, 0, "open-position",
                         "阴线开空"};
    EXPECT_TRUE(bt::testing::same_trade(trades[1], expected));
    EXPECT_THROW(bt::append_open_trade_marker(trades, times, "long", 100, 1.0, 100), std::out_of_range);
}

}  // namespace
