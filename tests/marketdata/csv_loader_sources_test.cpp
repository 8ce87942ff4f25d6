// Which file serves each market-data source, the read-only connections, the sandbox clock cut and
// the symbol listing.
#include <gtest/gtest.h>

#include "csv_loader_fixture.h"
#include "fixtures/install_tree.h"
#include "orrery/marketdata/csv_loader.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/sqlite.h"
#include "orrery/marketdata/market_data_source.h"

namespace orrery::marketdata {

using support::NaiveTime;

namespace {

namespace fs = std::filesystem;
using testkit::InstallTree;
using testkit::ScopedEnv;

void create_db(const fs::path& path) {
    support::Database db = support::open_writer(path);
    db.exec("CREATE TABLE t (x INTEGER)");
}

// ---- routing --------------------------------------------------------------------------------------

TEST(SourceRouting, ReadablePathPrefersTheFileThenAnExistingFallback) {
    InstallTree tree;
    const fs::path a = tree.write("a.sqlite3", "x");
    const fs::path b = tree.root() / "b.sqlite3";
    const fs::path c = tree.write("c.sqlite3", "x");
    EXPECT_EQ(readable_path(a, c), a);
    EXPECT_EQ(readable_path(b, c), c);
    EXPECT_EQ(readable_path(b, tree.root() / "missing"), b);
    EXPECT_EQ(readable_path(b), b);
}

TEST(SourceRouting, OutsideASandboxRealtimeBarsFallBackToTheLegacyFileTicksNever) {
    InstallTree tree;
    ScopedEnv no_box(support::REPLAY_SANDBOX_ENV, std::nullopt);
    const support::Paths& paths = support::paths();
    EXPECT_EQ(legacy_realtime_db_path(), tree.database_dir() / "realtime_market.sqlite3");

    EXPECT_EQ(realtime_db_for_read(), paths.REALTIME_1M_DB_PATH);
    EXPECT_THROW(open_realtime_read_connection(), support::SqliteError);
    EXPECT_FALSE(fs::exists(paths.REALTIME_1M_DB_PATH));  // opening creates nothing

    create_db(legacy_realtime_db_path());
    EXPECT_EQ(realtime_db_for_read(), legacy_realtime_db_path());
    EXPECT_EQ(tick_db_for_read(), paths.REALTIME_TICK_DB_PATH);  // missing, and no fallback

    create_db(paths.REALTIME_1M_DB_PATH);
    EXPECT_EQ(realtime_db_for_read(), paths.REALTIME_1M_DB_PATH);
}

TEST(SourceRouting, EmptySandboxVariableMeansNoSandbox) {
    InstallTree tree;
    ScopedEnv box(support::REPLAY_SANDBOX_ENV, std::string());
    EXPECT_FALSE(sandbox_box());
    EXPECT_FALSE(sandbox_time_cut());
    EXPECT_EQ(tick_db_for_read(), support::paths().REALTIME_TICK_DB_PATH);
}

TEST(SourceRouting, InsideASandboxBothRealtimeSourcesAreTheSandboxFile) {
    InstallTree tree;
    const fs::path box_dir = tree.root() / "replay-box";
    ScopedEnv box(support::REPLAY_SANDBOX_ENV, box_dir.string());
    ASSERT_EQ(sandbox_box(), box_dir);
    create_db(legacy_realtime_db_path());  // real files must never be used in a sandbox

    marketdata::update_market_data_source([&](marketdata::MarketDataSource& source) { source.realtime_db_path = tree.root() / "gone.sqlite3"; });
    EXPECT_EQ(realtime_db_for_read(), box_dir / "realtime.sqlite3");
    EXPECT_EQ(tick_db_for_read(), box_dir / "realtime.sqlite3");

    const fs::path recorded = tree.root() / "recorded.sqlite3";
    create_db(recorded);
    marketdata::update_market_data_source([&](marketdata::MarketDataSource& source) { source.realtime_db_path = recorded; });
    EXPECT_EQ(realtime_db_for_read(), recorded);
    EXPECT_EQ(tick_db_for_read(), recorded);
}

TEST(SourceRouting, InsideASandboxMarketHistoryIsTheRealOne) {
    InstallTree tree;
    testkit::write_1m(testkit::make_bars("A9999", {"2026-01-05 09:00:00"}, {1}));
    ScopedEnv box(support::REPLAY_SANDBOX_ENV, (tree.root() / "replay-box").string());
    EXPECT_EQ(list_symbols(), std::vector<std::string>{"A9999"});
}

// ---- sandbox clock ---------------------------------------------------------------------------------

class ThrowingClock final : public support::Clock {
public:
    NaiveTime now() const override { throw std::runtime_error("clock broken"); }
};

TEST(SandboxTimeCut, ReadsTheRuntimeClockOnlyInsideASandbox) {
    InstallTree tree;
    const NaiveTime at = NaiveTime::parse_datetime("2026-01-05 10:30:00");
    testkit::ScopedRuntimeClock clock(at);
    EXPECT_FALSE(sandbox_time_cut());
    ScopedEnv box(support::REPLAY_SANDBOX_ENV, (tree.root() / "box").string());
    EXPECT_EQ(sandbox_time_cut(), at);
    testkit::ScopedRuntimeClock broken(std::make_shared<ThrowingClock>());
    EXPECT_FALSE(sandbox_time_cut());
}

// ---- connections -----------------------------------------------------------------------------------

TEST(ReadConnection, CannotWriteAndKeepsTheFixedStatements) {
    InstallTree tree;
    const fs::path path = tree.root() / "x.sqlite3";
    create_db(path);
    support::Database db = open_read_connection(path);
    EXPECT_THROW(db.exec("INSERT INTO t VALUES (1)"), support::SqliteError);
    EXPECT_THROW(db.exec("CREATE TABLE u (y)"), support::SqliteError);
    EXPECT_EQ(db.query_int("PRAGMA query_only"), 1);
    EXPECT_EQ(db.query_int("PRAGMA temp_store"), 2);
    EXPECT_EQ(db.query_int("PRAGMA cache_size"), -131072);
    EXPECT_EQ(db.query_int("PRAGMA busy_timeout"), 2000);
}

TEST(ReadConnection, PathsWithUriCharactersOpenTheRightFile) {
    InstallTree tree;
    const fs::path folder = tree.root() / "a?b#c%20 d";
    const fs::path path = folder / "market_1m.sqlite3";
    create_db(path);
    support::Database db = open_market_history_connection(path);
    EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM t"), 0);
    EXPECT_FALSE(fs::exists(tree.root() / "a"));
}

// A data-pack import writes the market-history file while loads read: a reader must see the
// committed state, including what still sits in the write-ahead log, never a torn or stale mix.
TEST(ReadConnection, MarketHistoryReadersSeeCommittedWritesOfAConcurrentImport) {
    InstallTree tree;
    const fs::path path = support::paths().MARKET_1M_DB_PATH;
    testkit::write_1m(testkit::minute_run("NI9999", "2026-01-05 09:00:00", 10));

    support::Database writer = support::open_writer(path);
    writer.exec("PRAGMA wal_autocheckpoint=0");
    {
        support::Transaction tx(writer);
        writer.exec("INSERT INTO market_bars_1m (symbol, datetime, open, high, low, close) "
                    "VALUES ('NI9999', '2026-01-05 09:10:00', 11, 11, 11, 11)");
        // Uncommitted: a reader opened now sees the ten committed rows.
        EXPECT_EQ(load_market_1m_bars("NI9999").rows(), 10u);
        tx.commit();
    }
    // Committed into the write-ahead log, not checkpointed, writer still open.
    EXPECT_EQ(load_market_1m_bars("NI9999").rows(), 11u);
    support::Database reader = open_market_history_connection(path);
    support::Transaction snapshot(reader);
    EXPECT_EQ(reader.query_int("SELECT COUNT(*) FROM market_bars_1m"), 11);
    writer.exec("DELETE FROM market_bars_1m WHERE datetime < '2026-01-05 09:05:00'");
    EXPECT_EQ(reader.query_int("SELECT COUNT(*) FROM market_bars_1m"), 11);  // its own snapshot
    snapshot.rollback();
    EXPECT_EQ(reader.query_int("SELECT COUNT(*) FROM market_bars_1m"), 6);
}

// ---- symbol listing --------------------------------------------------------------------------------

TEST(ListSymbols, EmptyWithoutDatabaseTableOrWhenCorrupt) {
    InstallTree tree;
    EXPECT_TRUE(list_symbols().empty());
    EXPECT_FALSE(fs::exists(support::paths().MARKET_1M_DB_PATH));

    create_db(support::paths().MARKET_1M_DB_PATH);
    EXPECT_TRUE(list_symbols().empty());
    EXPECT_NO_THROW(fs::remove(support::paths().MARKET_1M_DB_PATH));  // the connection was closed

    support::write_file_atomic(support::paths().MARKET_1M_DB_PATH, std::string(4096, 'x'));
    EXPECT_TRUE(list_symbols().empty());
}

TEST(ListSymbols, LiquidSymbolsWithMinuteBarsInUniverseOrder) {
    InstallTree tree;
    using testkit::make_bars;
    testkit::write_1m(make_bars("AG9999", {"2026-01-05 09:00:00"}, {1}));
    testkit::write_1m(make_bars("A9999", {"2026-01-05 09:00:00"}, {1}));
    testkit::write_1m(make_bars("ZZ9999", {"2026-01-05 09:00:00"}, {1}));
    testkit::write_1m(make_bars("ni9999", {"2026-01-05 09:00:00"}, {1}));  // stored text differs
    testkit::write_15m(make_bars("CU9999", {"2026-01-05 09:00:00"}, {1}));
    testkit::write_1d(make_bars("RB9999", {"2026-01-05 00:00:00"}, {1}));
    tree.write("1m-整理后/NI9999.csv", "datetime,symbol,open,high,low,close,volume,position,amount\n");
    EXPECT_EQ(list_symbols(), (std::vector<std::string>{"A9999", "AG9999"}));
    EXPECT_EQ(symbols_in_market_database(), (std::set<std::string>{"A9999", "AG9999"}));
}

}  // namespace
}  // namespace orrery::marketdata
