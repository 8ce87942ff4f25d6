// Market-history table bars, the latest stored bucket, the newest stored bar with the year cut-off,
// and the combined 1-minute history.
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "csv_loader_fixture.h"
#include "fixtures/install_tree.h"
#include "orrery/marketdata/csv_loader.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/sqlite.h"

namespace orrery::marketdata {

using frame::BarFrame;
namespace col = frame::col;
using support::NaiveTime;

namespace {

namespace fs = std::filesystem;
using testkit::InstallTree;
using testkit::make_bars;
using testkit::minute_run;
using testkit::ScopedEnv;

NaiveTime T(const char* text) { return NaiveTime::parse_datetime(text); }

using testkit::time_texts;

double internal_seconds(const fs::path& path) {
    const auto written = fs::last_write_time(path);
    return std::chrono::duration<double>(std::chrono::file_clock::to_sys(written).time_since_epoch()).count();
}

std::string message_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const MarketDataNotFoundError& error) {
        return error.what();
    }
    return "<no not-found error>";
}

// ---- table reader ----------------------------------------------------------------------------------

TEST(MarketTableBars, EmptySymbolTouchesNothing) {
    InstallTree tree;
    EXPECT_TRUE(load_market_1m_bars("").empty());
    EXPECT_EQ(load_market_table_bars("", tree.root() / "missing.sqlite3", MarketTable::Bars1d).column_count(), 0u);
}

TEST(MarketTableBars, NotFoundErrorsCarryTheirEnglishMessages) {
    InstallTree tree;
    const fs::path db = support::paths().MARKET_1M_DB_PATH;
    EXPECT_EQ(message_of([] { load_market_1m_bars("ni9999"); }), "Market database not found: " + db.string());

    testkit::write_15m(make_bars("NI9999", {"2026-01-05 09:00:00"}, {1}));
    EXPECT_EQ(message_of([] { load_market_table_bars("NI9999", support::paths().MARKET_15M_DB_PATH, MarketTable::Bars1d); }),
              "market_bars_1d table is missing");
    EXPECT_EQ(message_of([] { load_market_table_bars("ag9999", support::paths().MARKET_15M_DB_PATH, MarketTable::Bars15m); }),
              "No market bars for AG9999");

    // A damaged file is a different failure, so callers can tell it from missing data.
    support::write_file_atomic(db, std::string(8192, 'x'));
    EXPECT_THROW(load_market_1m_bars("NI9999"), support::SqliteError);
    EXPECT_NO_THROW(fs::remove(db));
}

TEST(MarketTableBars, WholeFromAStartOrTheNewestN) {
    InstallTree tree;
    testkit::write_1m(minute_run("NI9999", "2026-01-05 09:00:00", 20));
    testkit::write_1m(minute_run("AL9999", "2026-01-05 09:00:00", 3));

    const BarFrame all = load_market_1m_bars("ni9999");
    ASSERT_EQ(all.rows(), 20u);
    EXPECT_EQ(all.texts(col::kSymbol)[0], "NI9999");
    for (std::string_view name : {col::kOpen, col::kHigh, col::kLow, col::kClose, col::kVolume, col::kPosition, col::kAmount}) {
        EXPECT_TRUE(all.has_column(name)) << name;
    }
    EXPECT_FALSE(all.has_column(col::kExchange));

    const BarFrame tail = load_market_1m_bars("NI9999", 8, T("2026-01-05 09:01:00"));
    EXPECT_EQ(tail.numbers(col::kClose), (std::vector<double>{13, 14, 15, 16, 17, 18, 19, 20}));

    const BarFrame from = load_market_1m_bars("NI9999", std::nullopt, "2026-01-05 09:17:00");
    EXPECT_EQ(from.numbers(col::kClose), (std::vector<double>{18, 19, 20}));
    // A start that does not parse is compared as text.
    const BarFrame textual = load_market_1m_bars("NI9999", std::nullopt, "2026-01-05 09:18");
    EXPECT_EQ(textual.numbers(col::kClose), (std::vector<double>{19, 20}));
}

TEST(MarketTableBars, SandboxClockCutsOnlyTheNewestNRead) {
    InstallTree tree;
    testkit::write_1m(minute_run("NI9999", "2026-01-05 09:00:00", 20));
    ScopedEnv box(support::REPLAY_SANDBOX_ENV, (tree.root() / "box").string());
    testkit::ScopedRuntimeClock clock(T("2026-01-05 09:09:00"));
    EXPECT_EQ(load_market_1m_bars("NI9999", 3).numbers(col::kClose), (std::vector<double>{8, 9, 10}));
    EXPECT_EQ(load_market_1m_bars("NI9999").rows(), 20u);
    EXPECT_EQ(load_market_1m_bars("NI9999", std::nullopt, "2026-01-05 09:15:00").rows(), 5u);
}

TEST(MarketTableBars, ChunkedReadReportsProgress) {
    InstallTree tree;
    testkit::write_1m(minute_run("NI9999", "2025-01-01 00:00:00", 170000));
    std::vector<int> seen;
    const BarFrame all = load_market_1m_bars("NI9999", std::nullopt, {}, [&](int p) { seen.push_back(p); });
    EXPECT_EQ(all.rows(), 170000u);
    EXPECT_TRUE(all.is_sorted_by_time());
    EXPECT_EQ(seen, (std::vector<int>{27, 36, 45, 72}));

    seen.clear();
    EXPECT_EQ(message_of([&] { load_market_1m_bars("NI9999", std::nullopt, "2030-01-01 00:00:00", [&](int p) { seen.push_back(p); }); }),
              "No market bars for NI9999");
    EXPECT_EQ(seen, std::vector<int>{72});

    seen.clear();
    EXPECT_EQ(load_market_1m_bars("NI9999", 5, {}, [&](int p) { seen.push_back(p); }).rows(), 5u);
    EXPECT_TRUE(seen.empty());  // a tail read reports nothing
}

TEST(MarketTableBars, RowsWithoutTimeOrPriceAreDroppedDuplicatesKept) {
    InstallTree tree;
    testkit::write_1m(minute_run("NI9999", "2026-01-05 09:00:00", 3));
    {
        support::Database db = support::open_writer(support::paths().MARKET_1M_DB_PATH);
        db.exec("INSERT INTO market_bars_1m (symbol, datetime, open, high, low, close) VALUES "
                "('NI9999', 'garbage', 1, 1, 1, 1), ('NI9999', '2026-01-05 09:05:00', 1, 1, 1, NULL), "
                "('NI9999', '2026-01-05 09:06:00', '7', 7, 7, 'x'), ('NI9999', '2026-01-05 09:07:00', 8, 8, 8, 8)");
    }
    const BarFrame bars = load_market_1m_bars("NI9999");
    EXPECT_EQ(time_texts(bars), (std::vector<std::string>{"2026-01-05 09:00:00", "2026-01-05 09:01:00",
                                                          "2026-01-05 09:02:00", "2026-01-05 09:07:00"}));
    EXPECT_TRUE(std::isnan(bars.numbers(col::kVolume)[3]));
}

// ---- sources and latest bucket ---------------------------------------------------------------------

TEST(SourceForMinutes, BelowFifteenIsTheMinuteTable) {
    InstallTree tree;
    const std::pair<int, MarketTable> cases[] = {{-5, MarketTable::Bars1m}, {0, MarketTable::Bars1m}, {1, MarketTable::Bars1m},
                                                 {14, MarketTable::Bars1m}, {15, MarketTable::Bars15m},
                                                 {60, MarketTable::Bars15m}, {240, MarketTable::Bars15m}};
    for (const auto& [minutes, table] : cases) {
        const MarketSource source = source_for_minutes(minutes);
        EXPECT_EQ(source.table, table) << minutes;
        EXPECT_EQ(source.db_path, table == MarketTable::Bars1m ? support::paths().MARKET_1M_DB_PATH
                                                               : support::paths().MARKET_15M_DB_PATH);
        EXPECT_EQ(source.minutes, table == MarketTable::Bars1m ? 1 : 15);
    }
    EXPECT_EQ(table_name(MarketTable::Bars1d), "market_bars_1d");
}

TEST(LatestMarketBucket, FloorsTheNewestBarOfTheServingTable) {
    InstallTree tree;
    EXPECT_FALSE(latest_market_bucket_time("NI9999", "5"));  // no database: nothing, not cached
    testkit::write_1m(make_bars("NI9999", {"2026-01-05 10:40:00", "2026-01-05 10:47:00"}, {1, 2}));
    testkit::write_15m(make_bars("NI9999", {"2026-01-05 10:30:00", "2026-01-05 10:45:00"}, {1, 2}));
    EXPECT_EQ(latest_market_bucket_time("ni9999", "1"), T("2026-01-05 10:47:00"));
    EXPECT_EQ(latest_market_bucket_time("NI9999", "5"), T("2026-01-05 10:45:00"));
    EXPECT_EQ(latest_market_bucket_time("NI9999", "15"), T("2026-01-05 10:45:00"));
    EXPECT_EQ(latest_market_bucket_time("NI9999", "30"), T("2026-01-05 10:30:00"));
    EXPECT_EQ(latest_market_bucket_time("NI9999", "1小时"), T("2026-01-05 10:00:00"));
    EXPECT_FALSE(latest_market_bucket_time("NI9999", "1交易日"));
    EXPECT_FALSE(latest_market_bucket_time("NI9999", "7"));
    EXPECT_FALSE(latest_market_bucket_time("AL9999", "5"));  // no bars: none
}

TEST(LatestMarketBucket, CachedUntilTheNewestFileTimeChanges) {
    InstallTree tree;
    const support::Paths& paths = support::paths();
    testkit::write_1m(make_bars("NI9999", {"2026-01-05 10:47:00"}, {1}));
    testkit::write_1d(make_bars("NI9999", {"2026-01-05 00:00:00"}, {1}));
    const auto base = fs::last_write_time(paths.MARKET_1D_DB_PATH) + std::chrono::seconds(100);
    fs::last_write_time(paths.MARKET_1M_DB_PATH, base - std::chrono::seconds(50));
    fs::last_write_time(paths.MARKET_1D_DB_PATH, base);
    EXPECT_EQ(latest_market_bucket_time("NI9999", "5"), T("2026-01-05 10:45:00"));

    // A new bar that leaves the largest of the three times unchanged goes unnoticed.
    testkit::write_1m(make_bars("NI9999", {"2026-01-05 10:47:00", "2026-01-05 10:52:00"}, {1, 2}));
    fs::last_write_time(paths.MARKET_1M_DB_PATH, base - std::chrono::seconds(10));
    EXPECT_EQ(latest_market_bucket_time("NI9999", "5"), T("2026-01-05 10:45:00"));

    // A write elsewhere that makes another file the newest invalidates every bucket.
    fs::last_write_time(paths.MARKET_1D_DB_PATH, base + std::chrono::seconds(5));
    EXPECT_EQ(latest_market_bucket_time("NI9999", "5"), T("2026-01-05 10:50:00"));
    EXPECT_NEAR(market_table_mtime(), internal_seconds(paths.MARKET_1D_DB_PATH), 1e-6);

    // The reset of the realtime caches empties it as well.
    testkit::write_1m(make_bars("NI9999", {"2026-01-05 10:47:00", "2026-01-05 10:57:00"}, {1, 2}));
    fs::last_write_time(paths.MARKET_1M_DB_PATH, base - std::chrono::seconds(10));
    EXPECT_EQ(latest_market_bucket_time("NI9999", "5"), T("2026-01-05 10:50:00"));
    clear_realtime_market_caches();
    EXPECT_EQ(latest_market_bucket_time("NI9999", "5"), T("2026-01-05 10:55:00"));
}

// ---- newest stored bar and year cut-off ------------------------------------------------------------

TEST(LatestMarketDatetime, ServingDatabaseFollowsThePeriod) {
    InstallTree tree;
    EXPECT_FALSE(latest_market_datetime("NI9999", "1"));  // absent file
    testkit::write_1m(make_bars("NI2609", {"2026-01-05 09:00:00", "2026-01-05 09:01:00"}, {1, 2}));
    testkit::write_15m(make_bars("NI2609", {"2026-01-05 09:15:00"}, {1}));
    testkit::write_1d(make_bars("NI2609", {"2026-01-06 00:00:00"}, {1}));
    const std::pair<std::optional<std::string_view>, const char*> cases[] = {
        {"1", "2026-01-05 09:01:00"},  {"5", "2026-01-05 09:01:00"},     {"15", "2026-01-05 09:15:00"},
        {"30", "2026-01-05 09:15:00"}, {"1小时", "2026-01-05 09:15:00"}, {"1交易日", "2026-01-06 00:00:00"},
        {std::nullopt, "2026-01-06 00:00:00"},
    };
    for (const auto& [period, expected] : cases) {
        EXPECT_EQ(latest_market_datetime("ni2609", period), T(expected)) << (period ? *period : "none");
    }
    EXPECT_FALSE(latest_market_datetime("", "1"));
    EXPECT_FALSE(latest_market_datetime("AG9999", "1"));
}

TEST(LatestMarketDatetime, MissingTableRaises) {
    InstallTree tree;
    testkit::write_15m(make_bars("NI9999", {"2026-01-05 09:15:00"}, {1}));
    fs::copy_file(support::paths().MARKET_15M_DB_PATH, support::paths().MARKET_1D_DB_PATH);
    EXPECT_THROW(latest_market_datetime("NI9999", "1交易日"), support::SqliteError);
}

TEST(CutoffForYears, CountsCalendarMonthsBackFromTheNewestStoredBar) {
    InstallTree tree;
    testkit::write_1m(make_bars("NI9999", {"2026-05-31 09:00:00"}, {1}));
    testkit::write_1d(make_bars("NI9999", {"2026-03-31 14:59:00"}, {1}));
    struct Case {
        std::optional<double> years;
        const char* expected;  // nullptr: no cut-off
    };
    const Case cases[] = {
        {std::nullopt, nullptr},           {0.0, nullptr},
        {1.0 / 12.0, "2026-04-30 09:00:00"}, {2.5, "2023-11-30 09:00:00"},
        {0.04, "2026-04-30 09:00:00"},     {-3.0, "2026-04-30 09:00:00"},
        {0.125, "2026-03-31 09:00:00"},    {0.375, "2026-01-31 09:00:00"},
    };
    for (const Case& c : cases) {
        const std::optional<NaiveTime> cut = cutoff_for_years("NI9999", "5", c.years);
        if (c.expected) EXPECT_EQ(cut, T(c.expected)) << c.years.value_or(-1);
        else EXPECT_FALSE(cut) << c.years.value_or(-1);
    }
    EXPECT_EQ(cutoff_for_years("NI9999", "1交易日", 1.0 / 12.0), T("2026-02-28 14:59:00"));
    EXPECT_FALSE(cutoff_for_years("AG9999", "1", 1.0));
    EXPECT_FALSE(cutoff_for_years("NI9999", "15", 1.0));  // serving file absent
}

// ---- combined 1-minute history ---------------------------------------------------------------------

const char* kHeader = "datetime,symbol,open,high,low,close,volume,position,amount\n";

std::string csv_rows(const std::vector<std::pair<const char*, double>>& rows) {
    std::string out = kHeader;
    for (const auto& [time, close] : rows) out += fmt::format("{0},NI9999,{1},{1},{1},{1},1,2,3\n", time, close);
    return out;
}

TEST(CombinedMinuteBars, CsvAloneWhenTheDatabaseHasNoBars) {
    InstallTree tree;
    tree.write("1m-整理后/NI9999.csv", csv_rows({{"2026-01-05 09:00:00", 1}, {"2026-01-05 09:01:00", 2},
                                                 {"2026-01-05 09:02:00", 3}}));
    const BarFrame out = load_combined_1m_bars("ni9999", "2026-01-05 09:01:00");
    EXPECT_EQ(out.numbers(col::kClose), (std::vector<double>{2, 3}));
}

TEST(CombinedMinuteBars, CsvReadOnlyWhenTheDatabaseLacksTheStartBar) {
    InstallTree tree;
    testkit::write_1m(make_bars("NI9999", {"2026-01-05 09:01:00", "2026-01-05 09:02:00", "2026-01-05 09:04:00"},
                                {901, 902, 904}));
    tree.write("1m-整理后/NI9999.csv", csv_rows({{"2026-01-05 08:59:00", 59}, {"2026-01-05 09:00:00", 100},
                                                 {"2026-01-05 09:01:00", 101}, {"2026-01-05 09:03:00", 103}}));
    // The database holds the start itself: the file is not read.
    EXPECT_EQ(load_combined_1m_bars("NI9999", "2026-01-05 09:01:00").numbers(col::kClose),
              (std::vector<double>{901, 902, 904}));
    // A start without a stored bar: the CSV wins where it has rows, the database fills the rest.
    EXPECT_EQ(load_combined_1m_bars("NI9999", "2026-01-05 09:00:00").numbers(col::kClose),
              (std::vector<double>{100, 101, 902, 103, 904}));
    // No start: always merged.
    EXPECT_EQ(load_combined_1m_bars("NI9999").numbers(col::kClose), (std::vector<double>{59, 100, 101, 902, 103, 904}));
}

TEST(CombinedMinuteBars, UnusableCsvLeavesTheDatabaseRows) {
    InstallTree tree;
    testkit::write_1m(make_bars("NI9999", {"2026-01-05 09:01:00"}, {901}));
    tree.write("1m-整理后/NI9999.csv", "datetime,symbol,open,high,low,close,volume,position\n"
                                       "2026-01-05 09:00:00,NI9999,1,1,1,1,1,1\n");
    EXPECT_TRUE(csv_first_bar_time("NI9999"));  // the probe needs only time and prices
    EXPECT_EQ(load_combined_1m_bars("NI9999").numbers(col::kClose), std::vector<double>{901});
    EXPECT_TRUE(load_combined_1m_bars("AG9999").empty());  // neither source
}


}  // namespace
}  // namespace orrery::marketdata
