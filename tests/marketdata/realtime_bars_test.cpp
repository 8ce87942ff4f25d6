#include "orrery/marketdata/realtime_bars.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "marketdata/market_fixture.h"
#include "orrery/marketdata/csv_loader.h"

namespace orrery::marketdata {

using frame::BarFrame;
using frame::ColumnError;
namespace col = frame::col;
using support::NaiveTime;

namespace {

using testkit::at;
using testkit::bars;
using testkit::RealtimeStore;
using testkit::time_texts;
using Steady = std::chrono::steady_clock;

class RealtimeBars : public ::testing::Test {
protected:
    void SetUp() override { clear_realtime_market_caches(); }
    void TearDown() override {
        set_latest_bar_clock_for_testing({});
        clear_realtime_market_caches();
    }

    // Sets the latest-bar cache's clock to `seconds` after an arbitrary origin.
    void clock_at(double seconds) {
        const Steady::time_point t = origin_ + std::chrono::nanoseconds(std::llround(seconds * 1e9));
        set_latest_bar_clock_for_testing([t] { return t; });
    }

    testkit::InstallTree tree_;
    Steady::time_point origin_ = Steady::time_point() + std::chrono::hours(1);
};

std::vector<double> closes(const BarFrame& f) { return f.empty() ? std::vector<double>{} : f.numbers(col::kClose); }

// ---- readers ---------------------------------------------------------------------------------------

TEST_F(RealtimeBars, NothingToReadGivesEmptyFrameWithoutColumns) {
    RealtimeStore store;
    store.put_run("ni2609", "2026-01-05 09:00", 3, 100);
    // "9999" has no product root; NI9999 has no current contract (no snapshot, tick or mapping).
    for (const char* symbol : {"", "9999", "NI9999"}) {
        const BarFrame f = load_realtime_1m_bars(symbol);
        EXPECT_TRUE(f.empty()) << symbol;
        EXPECT_EQ(f.column_count(), 0u) << symbol;
        EXPECT_FALSE(latest_realtime_market_bar(symbol, "1")) << symbol;
    }
}

TEST_F(RealtimeBars, MissingDatabaseGivesEmptyFrameAndAppendReturnsTheFrame) {
    EXPECT_EQ(load_realtime_1m_bars("cu2609").column_count(), 0u);
    const BarFrame history = bars("CU2609", {{"2026-01-05 09:00", 1, 1, 1, 1}});
    EXPECT_EQ(append_realtime_bars(history, "CU2609"), history);
    EXPECT_FALSE(latest_realtime_market_bar("cu2609", "5"));
}

TEST_F(RealtimeBars, ReadsEveryRowOfTheSymbolAscendingWithTheRealtimeColumns) {
    RealtimeStore store;
    store.put_run("cu2609", "2026-01-05 09:00", 3, 100);
    store.put_run("al2609", "2026-01-05 09:00", 3, 500);
    const BarFrame f = load_realtime_1m_bars("CU2609");
    EXPECT_EQ(f.column_names(), (std::vector<std::string>{"symbol", "exchange", "datetime", "open", "high", "low",
                                                          "close", "volume", "position", "amount"}));
    EXPECT_EQ(closes(f), (std::vector<double>{100, 101, 102}));
    EXPECT_EQ(f.texts(col::kExchange)[0], "SHFE");

    // A query that matches nothing keeps the columns.
    const BarFrame none = load_realtime_1m_bars("zn2609");
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.column_count(), 10u);
}

TEST_F(RealtimeBars, LimitAndStartTogetherGiveNewestRowsFromTheStartOldestFirst) {
    RealtimeStore store;
    store.put_run("cu2609", "2026-01-05 09:00", 10, 100);
    const BarFrame f = load_realtime_1m_bars("cu2609", 3, StartTime("2026-01-05 09:02:00"));
    EXPECT_EQ(closes(f), (std::vector<double>{107, 108, 109}));
    const BarFrame from_start = load_realtime_1m_bars("cu2609", std::nullopt, at("2026-01-05 09:07:30"));
    EXPECT_EQ(closes(from_start), (std::vector<double>{108, 109}));  // start cut to the second: 09:07:30
    EXPECT_EQ(closes(latest_realtime_1m_bars("cu2609", 2)), (std::vector<double>{108, 109}));
    EXPECT_THROW(load_realtime_1m_bars("cu2609", std::nullopt, StartTime("not a time")), orrery::Error);
}

TEST_F(RealtimeBars, UnreadableValuesBecomeMissingAndRowsWithoutPricesAreDropped) {
    RealtimeStore store;
    store.put_run("cu2609", "2026-01-05 09:00", 2, 100);
    support::Database db = support::open_writer(store.path());
    db.exec("INSERT INTO realtime_bars_1m (symbol, exchange, datetime, open, high, low, close, volume, position, "
            "amount, updated_at) VALUES "
            "('cu2609', 'SHFE', '2026-01-05 09:05:00', 'x', 1, 1, 1, 0, 1, 0, ''),"
            "('cu2609', 'SHFE', 'garbage', 1, 1, 1, 1, 0, 1, 0, ''),"
            "('cu2609', 'SHFE', '2026-01-05 09:06:00', 2, 2, 2, 2, 'lots', NULL, 0, '')");
    db.close();
    const BarFrame f = load_realtime_1m_bars("cu2609");
    EXPECT_EQ(time_texts(f), (std::vector<std::string>{"2026-01-05 09:00:00", "2026-01-05 09:01:00",
                                                       "2026-01-05 09:06:00"}));
    EXPECT_TRUE(std::isnan(f.numbers(col::kVolume)[2]));
    EXPECT_TRUE(std::isnan(f.numbers(col::kPosition)[2]));
}

TEST_F(RealtimeBars, MainSeriesReadsTheContractItFollowsNow) {
    tree_.write("config/tqsdk.local.json", R"({"main_contracts": {"NI9999": "ni2609"}})");
    RealtimeStore store;
    store.put_run("ni2609", "2026-01-05 09:00", 2, 100);
    store.put_run("ni2610", "2026-01-05 09:00", 2, 900);
    EXPECT_EQ(closes(load_realtime_1m_bars("ni9999")), (std::vector<double>{100, 101}));
}

// A minute stored under two letter cases of one code is one bar, not two.
TEST_F(RealtimeBars, MinuteStoredUnderTwoLetterCasesCountsOnce) {
    RealtimeStore store;
    store.put("CU2609", "2026-01-05 09:00:00", 1, 1, 1, 1, 5);
    store.put("cu2609", "2026-01-05 09:00:00", 2, 2, 2, 2, 7);
    store.put("cu2609", "2026-01-05 09:01:00", 3, 3, 3, 3, 7);
    store.put("CU2609", "2026-01-05 09:02:00", 4, 4, 4, 4, 5);

    // Without configuration the exchange's case (lower case for SHFE) is the canonical form.
    const BarFrame f = load_realtime_1m_bars("CU2609");
    EXPECT_EQ(closes(f), (std::vector<double>{2, 3, 4}));
    // A limit counts minutes.
    EXPECT_EQ(closes(load_realtime_1m_bars("CU2609", 2)), (std::vector<double>{3, 4}));
    // On longer periods the bucket's volume counts the minute once.
    const std::optional<LatestBar> bucket = latest_realtime_market_bar("CU2609", "5");
    ASSERT_TRUE(bucket);
    EXPECT_EQ(bucket->volume, 7 + 7 + 5);
    EXPECT_EQ(bucket->open, 2);

    // The configured subscription's form wins over the exchange's case.
    clear_realtime_market_caches();
    testkit::write_subscriptions(tree_, {"CU2609", "cu2609"});
    EXPECT_EQ(closes(load_realtime_1m_bars("cu2609")), (std::vector<double>{1, 3, 4}));
}

// ---- latest bar --------------------------------------------------------------------------------------

TEST_F(RealtimeBars, LatestBarAtOneMinuteIsTheNewestStoredMinute) {
    RealtimeStore store;
    store.put_run("cu2609", "2026-01-05 09:00", 12, 100);
    clock_at(0);
    const std::optional<LatestBar> bar = latest_realtime_market_bar("cu2609", "1");
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->datetime, at("2026-01-05 09:11"));
    EXPECT_EQ(bar->close, 111);
    EXPECT_EQ(bar->symbol, "cu2609");
    EXPECT_EQ(bar->exchange, "SHFE");
}

TEST_F(RealtimeBars, LatestBarAtFifteenMinutesIsTheLastPossiblyFormingBucket) {
    RealtimeStore store;
    store.put_run("cu2609", "2026-01-05 09:00", 21, 100);  // 09:00 .. 09:20
    clock_at(0);
    const std::optional<LatestBar> bar = latest_realtime_market_bar("cu2609", "15");
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->datetime, at("2026-01-05 09:15"));
    EXPECT_EQ(bar->open, 115);
    EXPECT_EQ(bar->close, 120);
    EXPECT_EQ(bar->volume, 6);
    EXPECT_EQ(bar->amount, 60);
    EXPECT_EQ(bar->exchange, "SHFE");
}

TEST_F(RealtimeBars, TradingDayPeriodHasNoLatestBar) {
    RealtimeStore store;
    store.put_run("cu2609", "2026-01-05 09:00", 2, 100);
    EXPECT_FALSE(latest_realtime_market_bar("cu2609", "1交易日"));
    EXPECT_FALSE(latest_realtime_market_bar("cu2609", "60"));
}

TEST_F(RealtimeBars, LatestBarIsCachedForAtMostTheTimeToLive) {
    RealtimeStore store;
    store.put_run("cu2609", "2026-01-05 09:00", 2, 100);
    clock_at(10.0);
    ASSERT_EQ(latest_realtime_market_bar("cu2609", "1")->close, 101);

    store.put_flat("cu2609", "2026-01-05 09:02:00", 500);
    clock_at(10.65);  // exactly as old as the time to live: still served
    EXPECT_EQ(latest_realtime_market_bar("cu2609", "1")->close, 101);
    // The upper-case symbol shares the entry.
    EXPECT_EQ(latest_realtime_market_bar("CU2609", "1")->close, 101);
    // Another period is another entry.
    EXPECT_EQ(latest_realtime_market_bar("cu2609", "5")->close, 500);

    clock_at(10.651);
    EXPECT_EQ(latest_realtime_market_bar("cu2609", "1")->close, 500);
}

TEST_F(RealtimeBars, CachedNothingIsServedUntilExpiry) {
    RealtimeStore store;
    clock_at(0);
    EXPECT_FALSE(latest_realtime_market_bar("cu2609", "1"));
    store.put_flat("cu2609", "2026-01-05 09:00:00", 7);
    clock_at(0.5);
    EXPECT_FALSE(latest_realtime_market_bar("cu2609", "1"));
    clock_at(0.7);
    ASSERT_TRUE(latest_realtime_market_bar("cu2609", "1"));

    // Callers get their own copies.
    std::optional<LatestBar> mine = latest_realtime_market_bar("cu2609", "1");
    mine->close = -1;
    EXPECT_EQ(latest_realtime_market_bar("cu2609", "1")->close, 7);
}

TEST_F(RealtimeBars, ClearingTheRealtimeCachesDropsTheLatestBar) {
    RealtimeStore store;
    store.put_flat("cu2609", "2026-01-05 09:00:00", 7);
    clock_at(0);
    ASSERT_EQ(latest_realtime_market_bar("cu2609", "1")->close, 7);
    store.put_flat("cu2609", "2026-01-05 09:01:00", 8);
    clear_realtime_market_caches();
    EXPECT_EQ(latest_realtime_market_bar("cu2609", "1")->close, 8);
}

// ---- appending to 1-minute history --------------------------------------------------------------------

TEST_F(RealtimeBars, AppendFillsOnlyTimesTheHistoryLacks) {
    RealtimeStore store;
    store.put_flat("cu2609", "2026-01-05 08:59:00", 1);   // before the history
    store.put_flat("cu2609", "2026-01-05 09:00:00", 99);  // same start as a history bar: discarded
    store.put_flat("cu2609", "2026-01-05 09:02:00", 2);   // in a gap
    store.put_flat("cu2609", "2026-01-05 09:04:00", 3);   // after the last bar (forming)
    const BarFrame history = bars("CU2609", {{"2026-01-05 09:00", 10, 10, 10, 10},
                                              {"2026-01-05 09:01", 11, 11, 11, 11},
                                              {"2026-01-05 09:03", 13, 13, 13, 13}});
    const BarFrame out = append_realtime_bars(history, "CU2609");
    EXPECT_EQ(closes(out), (std::vector<double>{1, 10, 11, 2, 13, 3}));
    // History columns first, then the ones only realtime rows have.
    EXPECT_EQ(out.column_names().back(), "exchange");
    EXPECT_EQ(out.texts(col::kExchange)[1], "");
    EXPECT_EQ(out.texts(col::kSymbol)[0], "cu2609");

    // With a limit only the newest realtime rows are considered.
    EXPECT_EQ(closes(append_realtime_bars(history, "CU2609", 1)), (std::vector<double>{10, 11, 13, 3}));
    // Nothing new: the history sorted.
    store.put_flat("cu2609", "2026-01-05 09:04:00", 3);
    const BarFrame full = bars("CU2609", {{"2026-01-05 09:04", 14, 14, 14, 14},
                                           {"2026-01-05 08:59", 9, 9, 9, 9},
                                           {"2026-01-05 09:00", 10, 10, 10, 10},
                                           {"2026-01-05 09:02", 12, 12, 12, 12}});
    EXPECT_EQ(closes(append_realtime_bars(full, "CU2609")), (std::vector<double>{9, 10, 12, 14}));
}

TEST_F(RealtimeBars, AppendToEmptyHistoryGivesTheRealtimeRows) {
    RealtimeStore store;
    store.put_run("cu2609", "2026-01-05 09:00", 3, 100);
    EXPECT_EQ(closes(append_realtime_bars(BarFrame(), "cu2609")), (std::vector<double>{100, 101, 102}));
    BarFrame no_times;
    no_times.set_numbers(col::kClose, {1.0});
    EXPECT_EQ(closes(append_realtime_bars(no_times, "cu2609")), (std::vector<double>{100, 101, 102}));
}

// ---- merging into a loaded frame ----------------------------------------------------------------------

class RealtimeMerge : public RealtimeBars {
protected:
    // Realtime minutes from 14:00 to 14:31; bucket 14:15 closes at 1429, bucket 14:30 at 1431.
    void SetUp() override {
        RealtimeBars::SetUp();
        store_.emplace();
        NaiveTime t = at("2026-01-05 14:00");
        for (int i = 0; i < 32; ++i) {
            const double price = 1400 + i + (i >= 15 ? 15 : 0);  // 14:15 -> 1430 ... 14:29 -> 1444
            store_->put_flat("cu2609", t.to_string(), price);
            t = t.add_minutes(1);
        }
    }
    BarFrame frame() const {
        return bars("CU2609", {{"2026-01-05 14:00", 1, 1, 1, 1}, {"2026-01-05 14:15", 2, 2, 2, 2}});
    }
    std::optional<RealtimeStore> store_;
};

TEST_F(RealtimeMerge, WithMarketBucketBarsAfterItAreReplacedAndTheBucketItselfOnlyFills) {
    testkit::write_market_table("market_bars_15m", {testkit::flat_bars("CU2609", "2026-01-05 13:45", 2, 7, 15)});
    const BarFrame out = merge_realtime_market_data(frame(), "CU2609", "15");
    EXPECT_EQ(time_texts(out), (std::vector<std::string>{"2026-01-05 14:00:00", "2026-01-05 14:15:00",
                                                         "2026-01-05 14:30:00"}));
    EXPECT_EQ(closes(out), (std::vector<double>{1, 1444, 1446}));
    EXPECT_EQ(out.numbers(col::kVolume)[1], 15);
}

TEST_F(RealtimeMerge, WithoutMarketBucketRealtimeBarsOnlyFillMissingTimes) {
    const BarFrame out = merge_realtime_market_data(frame(), "CU2609", "15");
    EXPECT_EQ(closes(out), (std::vector<double>{1, 2, 1446}));
}

TEST_F(RealtimeMerge, OneMinutePeriodReplacesAfterTheBucketAndFillsBefore) {
    testkit::write_market_table("market_bars_1m", {testkit::flat_bars("CU2609", "2026-01-05 14:01", 1, 7)});
    const BarFrame loaded = bars("CU2609", {{"2026-01-05 14:00", 1, 1, 1, 1},
                                             {"2026-01-05 14:01", 2, 2, 2, 2},
                                             {"2026-01-05 14:02", 3, 3, 3, 3}});
    const BarFrame out = merge_realtime_market_data(loaded, "CU2609", "1");
    ASSERT_EQ(out.rows(), 32u);
    // 14:00 and the bucket 14:01 stay as loaded; 14:02 is replaced; later minutes are added.
    EXPECT_EQ(closes(out.head(4)), (std::vector<double>{1, 2, 1402, 1403}));
}

TEST_F(RealtimeMerge, FramesThatCannotBeMergedComeBackUnchanged) {
    EXPECT_EQ(merge_realtime_market_data(frame(), "CU2609", "1交易日"), frame());
    EXPECT_EQ(merge_realtime_market_data(frame(), "zn2609", "15"), frame());
    EXPECT_TRUE(merge_realtime_market_data(BarFrame(), "CU2609", "15").empty());
    BarFrame no_times;
    no_times.set_numbers(col::kClose, {1.0});
    EXPECT_THROW(merge_realtime_market_data(no_times, "CU2609", "15"), ColumnError);
}

}  // namespace
}  // namespace orrery::marketdata
