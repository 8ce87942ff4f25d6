#include "orrery/marketdata/market_data.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "marketdata/market_fixture.h"
#include "orrery/marketdata/realtime_bars.h"
#include "orrery/frame/resample.h"

namespace orrery::marketdata {

using frame::BarFrame;
using frame::resample_minutes;
namespace col = frame::col;
using support::NaiveTime;

namespace {

using testkit::at;
using testkit::Bar;
using testkit::bars;
using testkit::flat_bars;
using testkit::RealtimeStore;
using testkit::ScopedRuntimeClock;
using testkit::time_texts;
using testkit::write_market_table;

std::vector<double> closes(const BarFrame& f) { return f.empty() ? std::vector<double>{} : f.numbers(col::kClose); }

// Records every progress value.
struct ProgressLog {
    std::shared_ptr<std::vector<int>> values = std::make_shared<std::vector<int>>();
    ProgressCallback callback() const {
        return [v = values](int x) { v->push_back(x); };
    }
};

class MarketDataTest : public ::testing::Test {
protected:
    void SetUp() override { clear_realtime_market_caches(); }
    void TearDown() override { clear_realtime_market_caches(); }

    // Demo history of NI9999 ending on Friday 2026-12-11 (three trading days unless told): the
    // three market-history databases and the canonical CSV file. A trading day holds 465 minutes
    // (night 21:00-01:00 of the evening before, day 09:00-15:00 with breaks).
    void write_demo(int trading_days = 3) {
        demo::DemoOptions options;
        options.symbols = {"NI9999"};
        options.trading_days = trading_days;
        demo::generate_demo_data(tree_.root(), options);
    }

    testkit::InstallTree tree_;
};

// ---- the last step: de-duplication and time cut ----------------------------------------------------

class DedupeRows : public MarketDataTest {};

TEST_F(DedupeRows, RepeatedTimesKeepTheLaterRowAndRenumber) {
    ScopedRuntimeClock clock(at("2027-01-01 00:00"));
    const BarFrame in = bars("X", {{"2026-01-05 09:00", 1, 1, 1, 1},
                                   {"2026-01-05 09:01", 2, 2, 2, 2},
                                   {"2026-01-05 09:00", 3, 3, 3, 3}});
    const BarFrame out = dedupe_datetime_rows(in);
    EXPECT_EQ(closes(out), (std::vector<double>{2, 3}));
    EXPECT_EQ(out.rows(), 2u);

    const BarFrame unique = bars("X", {{"2026-01-05 09:00", 1, 1, 1, 1}, {"2026-01-05 09:01", 2, 2, 2, 2}});
    EXPECT_EQ(dedupe_datetime_rows(unique), unique);
    EXPECT_EQ(dedupe_datetime_rows(BarFrame()).column_count(), 0u);
}

TEST_F(DedupeRows, OutsideSandboxBarsAfterTheClockAreCutAndTheFormingBarStays) {
    const BarFrame in = bars("X", {{"2026-01-05 10:04", 1, 1, 1, 1},
                                   {"2026-01-05 10:05", 2, 2, 2, 2},
                                   {"2026-01-05 10:05:01", 3, 3, 3, 3}});
    {
        ScopedRuntimeClock clock(at("2026-01-05 10:05:00"));
        EXPECT_EQ(closes(dedupe_datetime_rows(in)), (std::vector<double>{1, 2}));
    }
    {
        ScopedRuntimeClock clock(at("2026-01-05 10:05:01"));
        EXPECT_EQ(closes(dedupe_datetime_rows(in)), (std::vector<double>{1, 2, 3}));
    }
}

TEST_F(DedupeRows, RowsWithoutTimeGoOnlyWithFutureRows) {
    BarFrame in = bars("X", {{"2026-01-05 10:04", 1, 1, 1, 1},
                             {"2026-01-05 10:05", 2, 2, 2, 2},
                             {"2026-01-05 10:06", 3, 3, 3, 3}});
    std::vector<NaiveTime> times = in.times();
    times[0] = NaiveTime::not_a_time();
    in.set_times(times);
    {
        ScopedRuntimeClock clock(at("2026-01-05 10:07"));
        EXPECT_EQ(closes(dedupe_datetime_rows(in)), (std::vector<double>{1, 2, 3}));
    }
    {
        ScopedRuntimeClock clock(at("2026-01-05 10:05:30"));
        EXPECT_EQ(closes(dedupe_datetime_rows(in)), (std::vector<double>{2}));
    }
}

TEST_F(DedupeRows, TextTimesAreDeduplicatedAndCut) {
    ScopedRuntimeClock clock(at("2026-01-05 10:05"));
    BarFrame in;
    in.set_texts(col::kDatetime, {"2026-01-05 10:04:00", "2026-01-05 10:04:00", "2026-01-05 10:06:00"});
    in.set_numbers(col::kClose, {1, 2, 3});
    EXPECT_EQ(closes(dedupe_datetime_rows(in)), (std::vector<double>{2}));
}

class ThrowingClock final : public support::Clock {
public:
    NaiveTime now() const override { throw std::runtime_error("clock failed"); }
};

TEST_F(DedupeRows, UnreadableClockLeavesTheFrameDeduplicatedAndUncut) {
    ScopedRuntimeClock failing(std::make_shared<ThrowingClock>());
    const BarFrame in = bars("X", {{"2099-01-05 09:00", 1, 1, 1, 1}, {"2099-01-05 09:00", 2, 2, 2, 2}});
    EXPECT_EQ(closes(dedupe_datetime_rows(in)), (std::vector<double>{2}));
    {
        testkit::ScopedEnv sandbox(support::REPLAY_SANDBOX_ENV, tree_.root().string());
        EXPECT_FALSE(sandbox_time_cut());
    }
}

struct SandboxCase {
    const char* name;
    const char* clock;
    std::vector<const char*> times;  // nullptr: an unreadable time
    std::vector<double> kept;        // closes 1, 2, ... of the kept rows
};

class SandboxCut : public MarketDataTest, public ::testing::WithParamInterface<SandboxCase> {};

TEST_P(SandboxCut, LastBarIsShownOnlyOnceItHasEnded) {
    const SandboxCase& c = GetParam();
    BarFrame in;
    std::vector<NaiveTime> times;
    std::vector<double> close;
    for (const char* t : c.times) {
        times.push_back(t ? at(t) : NaiveTime::not_a_time());
        close.push_back(static_cast<double>(close.size() + 1));
    }
    in.set_times(times);
    in.set_numbers(col::kClose, close);
    testkit::ScopedEnv sandbox(support::REPLAY_SANDBOX_ENV, (tree_.root() / "sandbox").string());
    ScopedRuntimeClock clock(at(c.clock));
    EXPECT_EQ(closes(dedupe_datetime_rows(in)), c.kept);
    EXPECT_EQ(sandbox_time_cut(), at(c.clock));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SandboxCut,
    ::testing::Values(
        SandboxCase{"forming_minute_removed", "2026-01-05 10:05:30",
                    {"2026-01-05 10:03", "2026-01-05 10:04", "2026-01-05 10:05"}, {1, 2}},
        SandboxCase{"ended_minute_kept", "2026-01-05 10:06:00",
                    {"2026-01-05 10:03", "2026-01-05 10:04", "2026-01-05 10:05"}, {1, 2, 3}},
        SandboxCase{"forming_quarter_removed", "2026-01-05 10:07",
                    {"2026-01-05 09:30", "2026-01-05 09:45", "2026-01-05 10:00"}, {1, 2}},
        SandboxCase{"single_row_kept", "2026-01-05 10:05:30", {"2026-01-05 10:05"}, {1}},
        SandboxCase{"unreadable_last_time_kept", "2026-01-05 10:05:30",
                    {"2026-01-05 10:03", "2026-01-05 10:04", nullptr}, {1, 2, 3}},
        // Future rows go first; then the newest remaining bar is judged.
        SandboxCase{"future_then_forming", "2026-01-05 10:04:30",
                    {"2026-01-05 10:03", "2026-01-05 10:04", "2026-01-05 10:05"}, {1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DedupeRows, NoSandboxNoTimeCutBound) {
    testkit::ScopedEnv no_sandbox(support::REPLAY_SANDBOX_ENV, std::string());
    ScopedRuntimeClock clock(at("2026-01-05 10:00"));
    EXPECT_FALSE(sandbox_time_cut());
}

// ---- front door --------------------------------------------------------------------------------------

class FrontDoor : public MarketDataTest {
protected:
    ScopedRuntimeClock clock_{at("2027-01-01 00:00")};
};

TEST_F(FrontDoor, SymbolCaseDoesNotMatter) {
    write_demo();
    for (const char* period : {"1", "5", "15", "1小时", "1交易日"}) {
        const BarFrame upper = load_market_data("NI9999", period);
        EXPECT_FALSE(upper.empty()) << period;
        EXPECT_EQ(load_market_data("ni9999", period), upper) << period;
        EXPECT_FALSE(upper.has_duplicate_times()) << period;
    }
}

TEST_F(FrontDoor, PeriodsWithoutMinutesGiveTradingDayBars) {
    write_demo();
    const BarFrame daily = load_market_data("NI9999", "1交易日");
    EXPECT_EQ(daily.rows(), 3u);
    EXPECT_EQ(time_texts(daily).back(), "2026-12-11 00:00:00");
    EXPECT_EQ(load_market_data("NI9999", "60"), daily);
    EXPECT_EQ(load_market_data("NI9999", ""), daily);
}

TEST_F(FrontDoor, PeriodsAreBuiltOnTheClockGridFromTheTables) {
    write_demo();
    const BarFrame one = load_market_data("NI9999", "1");
    const BarFrame five = load_market_data("NI9999", "5");
    const BarFrame hour = load_market_data("NI9999", "1小时");
    // The 5-minute bars are the 1-minute bars resampled; the hour bars the 15-minute bars resampled.
    EXPECT_EQ(five.sorted_by_time(), normalize_market_dataframe(resample_minutes(one, 5)));
    const BarFrame fifteen = load_market_data("NI9999", "15");
    EXPECT_EQ(hour, normalize_market_dataframe(resample_minutes(fifteen, 60)));
    for (NaiveTime t : hour.times()) EXPECT_EQ(t.minute(), 0) << t.to_string();
}

TEST_F(FrontDoor, YearsLimitTheWindowByWholeMonths) {
    std::vector<Bar> monthly;
    for (int year : {2024, 2025}) {
        for (int month = 1; month <= 12; ++month) monthly.push_back(Bar{fmt::format("{}-{:02}-01", year, month), 1, 1, 1, 1});
    }
    monthly.push_back(Bar{"2025-12-15", 2, 2, 2, 2});
    write_market_table("market_bars_1d", {bars("AG9999", monthly)});

    EXPECT_EQ(load_market_data("AG9999", "1交易日").rows(), 25u);
    EXPECT_EQ(load_market_data("AG9999", "1交易日", {}, 0.0).rows(), 25u);
    const BarFrame half = load_market_data("AG9999", "1交易日", {}, 0.5);  // from 2025-06-15
    EXPECT_EQ(time_texts(half).front(), "2025-07-01 00:00:00");
    EXPECT_EQ(half.rows(), 7u);
    const BarFrame tiny = load_market_data("AG9999", "1交易日", {}, 0.01);  // never less than a month
    EXPECT_EQ(time_texts(tiny), (std::vector<std::string>{"2025-12-01 00:00:00", "2025-12-15 00:00:00"}));
}

TEST_F(FrontDoor, WindowIsIgnoredWhenTheTableHoldsNoBarForTheSymbol) {
    // History only in the canonical CSV file: the whole file loads whatever the window.
    testkit::write_canonical_csv(tree_, "AG9999", flat_bars("AG9999", "2020-01-02 09:00", 5, 10));
    const BarFrame all = load_market_data("AG9999", "1", {}, 0.5);
    EXPECT_EQ(closes(all), (std::vector<double>{10, 11, 12, 13, 14}));
}

TEST_F(FrontDoor, ProgressStartsWithFiveAndEightAndEndsWithHundred) {
    write_demo();
    for (const char* period : {"1", "5", "15", "30", "1交易日"}) {
        ProgressLog log;
        load_market_data("NI9999", period, log.callback(), 1.0);
        ASSERT_GE(log.values->size(), 3u) << period;
        EXPECT_EQ((*log.values)[0], 5) << period;
        EXPECT_EQ((*log.values)[1], 8) << period;
        EXPECT_EQ(log.values->back(), 100) << period;
        for (int v : *log.values) EXPECT_TRUE(v >= 0 && v <= 100) << period;
    }
}

TEST_F(FrontDoor, ProgressCallbackErrorEndsTheLoad) {
    write_demo();
    const ProgressCallback failing = [](int value) {
        if (value == 8) throw std::runtime_error("stop");
    };
    EXPECT_THROW(load_market_data("NI9999", "15", failing), std::runtime_error);
}

TEST_F(FrontDoor, MissingDataFailsExceptOnTheOneMinutePeriod) {
    write_demo();
    const BarFrame nothing = load_market_data("ZN9999", "1");
    EXPECT_TRUE(nothing.empty());
    try {
        load_market_data("zn9999", "1交易日");
        FAIL() << "no error";
    } catch (const MarketDataNotFoundError& e) {
        EXPECT_STREQ(e.what(), "No market bars for ZN9999");
    }
    try {
        load_market_data("zn9999", "30");
        FAIL() << "no error";
    } catch (const MarketDataNotFoundError& e) {
        EXPECT_STREQ(e.what(), "No 30m market bars for ZN9999");
    }
}

TEST_F(FrontDoor, RealtimeMinutesJoinHistoryAndFutureBarsAreCut) {
    write_demo();
    tree_.write("config/tqsdk.local.json", R"({"main_contracts": {"NI9999": "ni2701"}})");
    RealtimeStore store;
    store.put_flat("ni2701", "2026-12-11 14:59:00", 1);  // the history has this minute: discarded
    store.put_run("ni2701", "2026-12-11 21:00", 20, 500);  // 21:00 .. 21:19

    ScopedRuntimeClock clock(at("2026-12-11 21:15:30"));
    const BarFrame one = load_market_data("NI9999", "1");
    EXPECT_EQ(time_texts(one).back(), "2026-12-11 21:15:00");  // forming minute kept, later ones cut
    EXPECT_EQ(one.numbers(col::kClose).back(), 515);
    EXPECT_NE(one.numbers(col::kClose)[one.rows() - 17], 1);  // 14:59 from history

    const BarFrame fifteen = load_market_data("NI9999", "15");
    EXPECT_EQ(time_texts(fifteen).back(), "2026-12-11 21:15:00");
    EXPECT_EQ(fifteen.numbers(col::kClose).back(), 519);  // the bucket as stored, not cut inside
    EXPECT_EQ(fifteen.numbers(col::kOpen)[fifteen.rows() - 2], 500);
}

// ---- period and trading-day bars ---------------------------------------------------------------------

class PeriodBars : public MarketDataTest {};

TEST_F(PeriodBars, StartInsideTheTableGivesTheTableRowsAndEndsAtSeventySix) {
    const BarFrame table = flat_bars("CU9999", "2026-01-05 09:00", 8, 100, 15);
    write_market_table("market_bars_15m", {table});
    testkit::write_canonical_csv(tree_, "CU9999", flat_bars("CU9999", "2026-01-05 08:00", 30, 1));
    ProgressLog log;
    const BarFrame out = load_market_period_bars("cu9999", 15, StartTime("2026-01-05 09:30:00"), log.callback());
    EXPECT_EQ(out, table.tail(6));
    EXPECT_EQ(log.values->back(), 76);
}

TEST_F(PeriodBars, CanonicalBarsWinWhereBothSourcesHaveTheTime) {
    // Table: complete 15-minute bars 10:00, 10:15, 10:30. CSV: 1-minute bars 09:30 .. 10:05.
    write_market_table("market_bars_15m", {flat_bars("CU9999", "2026-01-05 10:00", 3, 1000, 15)});
    testkit::write_canonical_csv(tree_, "CU9999", flat_bars("CU9999", "2026-01-05 09:30", 36, 1));
    const BarFrame out = load_market_period_bars("CU9999", 15, StartTime("2026-01-05 09:00:00"));
    EXPECT_EQ(time_texts(out), (std::vector<std::string>{"2026-01-05 09:30:00", "2026-01-05 09:45:00",
                                                         "2026-01-05 10:00:00", "2026-01-05 10:15:00",
                                                         "2026-01-05 10:30:00"}));
    // 10:00 is the partial CSV bar of six minutes (10:00 .. 10:05), not the table's bar.
    EXPECT_EQ(closes(out), (std::vector<double>{15, 30, 36, 1001, 1002}));
    EXPECT_EQ(out.numbers(col::kVolume)[2], 6);
}

TEST_F(PeriodBars, CanonicalFileAloneServesWithoutDatabase) {
    testkit::write_canonical_csv(tree_, "CU9999", flat_bars("CU9999", "2026-01-05 09:00", 60, 1));
    ProgressLog log;
    const BarFrame out = load_market_period_bars("CU9999", 30, {}, log.callback());
    EXPECT_EQ(closes(out), (std::vector<double>{30, 60}));
    EXPECT_EQ(log.values->back(), 88);
    const BarFrame five = load_market_period_bars("CU9999", 5);
    EXPECT_EQ(five.rows(), 12u);
}

TEST_F(PeriodBars, NoSourceFailsAfterSeventySix) {
    ProgressLog log;
    try {
        load_market_period_bars("cu9999", 15, {}, log.callback());
        FAIL() << "no error";
    } catch (const MarketDataNotFoundError& e) {
        EXPECT_STREQ(e.what(), "No 15m market bars for CU9999");
    }
    EXPECT_EQ(*log.values, std::vector<int>{76});
}

TEST_F(PeriodBars, OneMinuteGivesTheCombinedHistoryEvenWhenEmpty) {
    EXPECT_TRUE(load_market_period_bars("CU9999", 1).empty());
    write_market_table("market_bars_1m", {flat_bars("CU9999", "2026-01-05 09:00", 3, 1)});
    EXPECT_EQ(closes(load_market_period_bars("CU9999", 1)), (std::vector<double>{1, 2, 3}));
}

TEST_F(PeriodBars, TradingDayBarsComeAsStored) {
    try {
        load_market_trading_day_bars("CU9999");
        FAIL() << "no error";
    } catch (const MarketDataNotFoundError& e) {
        EXPECT_EQ(std::string(e.what()), "Market database not found: " + support::paths().MARKET_1D_DB_PATH.string());
    }
    write_market_table("market_bars_1d", {flat_bars("CU9999", "2026-01-05 00:00", 3, 1, 24 * 60)});
    ProgressLog log;
    EXPECT_EQ(closes(load_market_trading_day_bars("cu9999", StartTime("2026-01-06"), log.callback())),
              (std::vector<double>{2, 3}));
    EXPECT_EQ(log.values->back(), 88);
}

TEST_F(PeriodBars, TableExistenceCountsOnlyTables) {
    support::Database db = support::open_writer(tree_.database_dir() / "probe.sqlite3");
    db.exec("CREATE TABLE market_bars_1m (x); CREATE VIEW market_bars_15m AS SELECT 1;"
            "CREATE INDEX market_bars_1d ON market_bars_1m(x);");
    EXPECT_TRUE(market_table_exists(db, "market_bars_1m"));
    EXPECT_FALSE(market_table_exists(db, "market_bars_15m"));
    EXPECT_FALSE(market_table_exists(db, "market_bars_1d"));
    EXPECT_FALSE(market_table_exists(db, "x' OR '1'='1"));
}

// ---- tail loading ------------------------------------------------------------------------------------

class TailLoad : public MarketDataTest {
protected:
    ScopedRuntimeClock clock_{at("2027-01-01 00:00")};
};

TEST(TailRows, SourceRowsPerPeriod) {
    EXPECT_EQ(tail_source_rows(1, 240), 240);
    EXPECT_EQ(tail_source_rows(5, 240), 1440);
    EXPECT_EQ(tail_source_rows(15, 240), 240);
    EXPECT_EQ(tail_source_rows(30, 240), 720);
    EXPECT_EQ(tail_source_rows(60, 240), 1200);
    // Without a usable market table the realtime minutes read instead.
    EXPECT_EQ(tail_fallback_rows(5, 240), 1440);
    EXPECT_EQ(tail_fallback_rows(15, 240), 3600);
    EXPECT_EQ(tail_fallback_rows(30, 240), 7200);
    EXPECT_EQ(tail_fallback_rows(60, 240), 14400);
}

TEST(TailRows, SlowLoadLine) {
    EXPECT_FALSE(slow_load_line("NI9999", "15", 240, 3.0));
    EXPECT_FALSE(slow_load_line("NI9999", "15", 240, 0.2));
    EXPECT_EQ(slow_load_line("ni9999", "15", 240, 3.46), "[slow-load] ni9999 15 rows=240 3.5s");
    EXPECT_EQ(slow_load_line("NI9999", "1小时", 0, 12.04), "[slow-load] NI9999 1小时 rows=0 12.0s");
}

TEST_F(TailLoad, BudgetIsAtLeastThirtyRows) {
    write_demo(6);
    for (const char* period : {"1", "5", "15", "30", "1小时"}) {
        EXPECT_EQ(load_market_data_tail("NI9999", period, 3).rows(), 30u) << period;
        EXPECT_EQ(load_market_data_tail("NI9999", period, 40).rows(), 40u) << period;
    }
    EXPECT_EQ(load_market_data_tail("NI9999", "1", 1500).rows(), 1500u);
    EXPECT_EQ(load_market_data_tail("NI9999", "1交易日", 3).rows(), 6u);
}

TEST_F(TailLoad, TailBarsEqualTheNewestBarsOfTheFrontDoor) {
    write_demo();
    for (const char* period : {"1", "5", "15", "30", "1小时", "1交易日"}) {
        const BarFrame tail = load_market_data_tail("ni9999", period, 50);
        const BarFrame full = load_market_data("NI9999", period).tail(tail.rows());
        EXPECT_EQ(time_texts(tail), time_texts(full)) << period;
        EXPECT_EQ(closes(tail), closes(full)) << period;
        EXPECT_EQ(tail.numbers(col::kVolume), full.numbers(col::kVolume)) << period;
    }
}

TEST_F(TailLoad, TradingDayTailHasNoRealtimeBars) {
    write_demo();
    tree_.write("config/tqsdk.local.json", R"({"main_contracts": {"NI9999": "ni2701"}})");
    RealtimeStore store;
    store.put_run("ni2701", "2026-12-14 09:00", 3, 1);
    const BarFrame daily = load_market_data_tail("NI9999", "1交易日");
    EXPECT_EQ(daily.rows(), 3u);
    EXPECT_FALSE(daily.has_column(col::kExchange));
}

TEST_F(TailLoad, OneMinuteTailFromRealtimeAloneOrNothing) {
    RealtimeStore store;
    store.put_run("cu2609", "2026-01-05 09:00", 40, 1);
    EXPECT_EQ(closes(load_market_data_tail("cu2609", "1", 3)).front(), 11);
    const BarFrame nothing = load_market_data_tail("zn2609", "1");
    EXPECT_TRUE(nothing.empty());
}

TEST_F(TailLoad, MissingTableFallsBackToRealtimeOrFails) {
    EXPECT_THROW(load_market_data_tail("cu2609", "15"), MarketDataNotFoundError);
    RealtimeStore store;
    store.put_run("cu2609", "2026-01-05 09:00", 45, 1);
    const BarFrame out = load_market_data_tail("cu2609", "15");
    EXPECT_EQ(time_texts(out), (std::vector<std::string>{"2026-01-05 09:00:00", "2026-01-05 09:15:00",
                                                         "2026-01-05 09:30:00"}));
    EXPECT_EQ(closes(out), (std::vector<double>{15, 30, 45}));
}

TEST_F(TailLoad, SandboxTailEndsAtTheNewestEndedBarAndRawKeepsEverything) {
    write_market_table("market_bars_1m", {flat_bars("CU2609", "2026-01-05 10:00", 8, 1)});  // 10:00 .. 10:07
    testkit::ScopedEnv sandbox(support::REPLAY_SANDBOX_ENV, (tree_.root() / "sandbox").string());
    RealtimeStore store(tree_.root() / "sandbox" / "realtime.sqlite3");
    store.put_flat("cu2609", "2026-01-05 10:09:00", 99);  // beyond the sandbox clock
    ScopedRuntimeClock clock(at("2026-01-05 10:05:30"));

    const BarFrame tail = load_market_data_tail("CU2609", "1");
    EXPECT_EQ(time_texts(tail).back(), "2026-01-05 10:04:00");
    const BarFrame raw = load_market_data_raw("CU2609", "1");
    // The table read stops at the sandbox clock; the realtime rows come as stored.
    EXPECT_EQ(closes(raw), (std::vector<double>{1, 2, 3, 4, 5, 6, 99}));
}

// ---- data bounds -------------------------------------------------------------------------------------

class DataBounds : public MarketDataTest {
protected:
    void TearDown() override {
        set_bounds_clock_for_testing({});
        MarketDataTest::TearDown();
    }
    void clock_at(double seconds) {
        const auto t = std::chrono::steady_clock::time_point() + std::chrono::hours(2) +
                       std::chrono::nanoseconds(std::llround(seconds * 1e9));
        set_bounds_clock_for_testing([t] { return t; });
    }
};

using Bounds = std::optional<std::pair<std::string, std::string>>;

TEST_F(DataBounds, FirstAndLastDayOverAllSymbols) {
    clock_at(0);
    write_market_table("market_bars_1m", {bars("CU9999", {{"2019-01-02 09:01:00", 1, 1, 1, 1}}),
                                          bars("AG9999", {{"2025-06-30 15:00:00", 1, 1, 1, 1},
                                                          {"2020-03-03 09:00:00", 1, 1, 1, 1}})});
    EXPECT_EQ(market_data_bounds("1"), Bounds(std::make_pair("2019-01-02", "2025-06-30")));
}

TEST_F(DataBounds, PeriodsShareTheEntryOfTheirTableForTenMinutes) {
    clock_at(0);
    EXPECT_EQ(market_data_bounds("1"), std::nullopt);  // no database yet: nothing, cached
    write_market_table("market_bars_1m", {bars("CU9999", {{"2024-01-02 09:00:00", 1, 1, 1, 1}})});
    write_market_table("market_bars_15m", {bars("CU9999", {{"2023-01-02 09:00:00", 1, 1, 1, 1}})});
    write_market_table("market_bars_1d", {bars("CU9999", {{"2022-01-04 00:00:00", 1, 1, 1, 1}})});
    clock_at(599.9);
    EXPECT_EQ(market_data_bounds("5"), std::nullopt);
    EXPECT_EQ(market_data_bounds("1小时"), Bounds(std::make_pair("2023-01-02", "2023-01-02")));
    EXPECT_EQ(market_data_bounds("1交易日"), Bounds(std::make_pair("2022-01-04", "2022-01-04")));
    EXPECT_EQ(market_data_bounds("weekly"), Bounds(std::make_pair("2022-01-04", "2022-01-04")));
    clock_at(600.0);
    EXPECT_EQ(market_data_bounds("5"), Bounds(std::make_pair("2024-01-02", "2024-01-02")));
}

TEST_F(DataBounds, EmptyTablesAndNullTimesGiveNothing) {
    clock_at(0);
    support::Database db = support::open_writer(support::paths().MARKET_1M_DB_PATH);
    db.exec("CREATE TABLE market_bars_1m (symbol TEXT, datetime TEXT)");
    EXPECT_EQ(market_data_bounds("1"), std::nullopt);
    db.exec("INSERT INTO market_bars_1m VALUES ('CU9999', NULL), ('CU9999', '2024-01-02 09:00:00')");
    clock_at(700);
    EXPECT_EQ(market_data_bounds("1"), std::nullopt);  // null sorts first
    // A broken table (no datetime column) is nothing as well, never an error.
    support::Database daily = support::open_writer(support::paths().MARKET_1D_DB_PATH);
    daily.exec("CREATE TABLE market_bars_1d (symbol TEXT)");
    EXPECT_EQ(market_data_bounds("1交易日"), std::nullopt);
}

}  // namespace
}  // namespace orrery::marketdata
