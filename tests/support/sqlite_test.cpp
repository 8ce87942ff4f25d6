#include "orrery/support/sqlite.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "fixtures/install_tree.h"
#include "orrery/support/atomic_file.h"

namespace orrery::support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SqliteTest : public ::testing::Test {
protected:
    fs::path db_path(const fs::path& relative = "t.db") const { return tree_.database_dir() / relative; }

    // A writer database holding table t(id INTEGER PRIMARY KEY, v TEXT) with one row.
    fs::path make_database(const fs::path& path) const {
        Database db = open_writer(path);
        db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t(v) VALUES('one');");
        return path;
    }

    static int64_t count_rows(Database& db) { return db.query_int("SELECT COUNT(*) FROM t").value(); }

    testkit::InstallTree tree_;
};

TEST_F(SqliteTest, WriterCreatesFoldersAndSetsPragmas) {
    const fs::path path = db_path("a/b/w.db");
    Database db = open_writer(path, 1234);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(db.query_text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(db.query_int("PRAGMA synchronous"), 1);  // NORMAL
    EXPECT_EQ(db.query_int("PRAGMA busy_timeout"), 1234);
    EXPECT_EQ(db.query_int("PRAGMA temp_store"), 2);   // MEMORY
}

TEST_F(SqliteTest, ReadOnlyReadsButRefusesWrites) {
    const fs::path path = make_database(db_path());
    for (const bool immutable : {false, true}) {
        SCOPED_TRACE(immutable);
        Database db = open_read_only(path, {.immutable = immutable});
        EXPECT_EQ(db.query_text("SELECT v FROM t WHERE id = ?", 1), "one");
        EXPECT_EQ(db.query_int("PRAGMA query_only"), 1);
        EXPECT_EQ(db.query_int("PRAGMA busy_timeout"), 2000);
        EXPECT_EQ(db.query_int("PRAGMA temp_store"), 2);
        EXPECT_THROW(db.exec("INSERT INTO t(v) VALUES('two')"), SqliteError);
        EXPECT_THROW(db.exec("CREATE TABLE u(x)"), SqliteError);
    }
    // Even without query_only the connection itself is read-only.
    Database plain = open_read_only(path, {.busy_timeout_ms = 5000, .query_only = false, .temp_store_memory = false});
    EXPECT_EQ(plain.query_int("PRAGMA query_only"), 0);
    try {
        plain.exec("INSERT INTO t(v) VALUES('two')");
        FAIL() << "write through a read-only connection succeeded";
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.code(), SQLITE_READONLY);
    }
    Database check = open_read_only(path);
    EXPECT_EQ(count_rows(check), 1);
}

TEST_F(SqliteTest, ReaderSeesCommittedWritesOfAnOpenWriter) {
    const fs::path path = make_database(db_path());
    Database writer = open_writer(path);
    writer.exec("INSERT INTO t(v) VALUES('two')");  // committed, still in the write-ahead log
    Transaction pending(writer);
    writer.exec("INSERT INTO t(v) VALUES('uncommitted')");
    Database reader = open_read_only(path);
    EXPECT_EQ(count_rows(reader), 2);
}

TEST_F(SqliteTest, PlainOpenNeedsAnExistingFolder) {
    EXPECT_THROW(Database::open(db_path("no/such/x.db")), SqliteError);
    EXPECT_FALSE(fs::exists(db_path("no")));
    Database db = Database::open(db_path("plain.db"), 3000);
    EXPECT_EQ(db.query_int("PRAGMA busy_timeout"), 3000);
    EXPECT_EQ(db.query_text("PRAGMA journal_mode"), "delete");
}

TEST_F(SqliteTest, WriterBelowAFileIsAFileError) {
    const fs::path blocker = tree_.write("数据库/blocker", "x");
    EXPECT_THROW(open_writer(blocker / "w.db"), FileError);
}

TEST_F(SqliteTest, ReadOnlyLargeCacheOption) {
    const fs::path path = make_database(db_path());
    Database db = open_read_only(path, {.large_cache = true});
    EXPECT_EQ(db.query_int("PRAGMA cache_size"), -131072);
    EXPECT_EQ(db.query_int("PRAGMA mmap_size"), 536870912);
}

TEST_F(SqliteTest, ReadOnlyMissingFileFailsAndCreatesNothing) {
    const fs::path missing = db_path("absent/none.db");
    EXPECT_THROW(open_read_only(missing), SqliteError);
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(missing.parent_path()));
    const fs::path missing_here = db_path("none.db");
    EXPECT_THROW(open_read_only(missing_here, {.immutable = true}), SqliteError);
    EXPECT_FALSE(fs::exists(missing_here));
}

TEST_F(SqliteTest, UriSyntaxCharactersInFolderNames) {
    // Each folder name would change the URI's meaning if it were inserted verbatim.
    for (const char* folder : {"a?mode=rwc", "b#frag", "c%41", "d e", "中文", "x?#% 中文"}) {
        SCOPED_TRACE(folder);
        const fs::path path = make_database(db_path(fs::path(folder) / "m.db"));
        Database db = open_read_only(path);
        EXPECT_EQ(count_rows(db), 1);
        EXPECT_THROW(db.exec("DELETE FROM t"), SqliteError);
    }
    // Nothing was created next to the real folders.
    EXPECT_FALSE(fs::exists(db_path("a")));
    EXPECT_FALSE(fs::exists(db_path("cA")));
}

TEST(SqliteUri, PercentEncodesEverythingButUnreservedAndSlash) {
    const struct {
        const char* path;
        const char* encoded;
    } cases[] = {
        {"/plain/Az09-._~/f.db", "/plain/Az09-._~/f.db"},
        {"/a b/c?d#e%f", "/a%20b/c%3Fd%23e%25f"},
        {"/中", "/%E4%B8%AD"},
        {"/x&y=z;+:@!", "/x%26y%3Dz%3B%2B%3A%40%21"},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_encode_path(c.path), c.encoded) << c.path;
    EXPECT_EQ(read_only_uri("/d/x.db", false), "file:///d/x.db?mode=ro");
    EXPECT_EQ(read_only_uri("/d/x.db", true), "file:///d/x.db?mode=ro&immutable=1");
}

TEST_F(SqliteTest, BindAndReadColumns) {
    Database db = open_writer(db_path());
    db.exec("CREATE TABLE v(i INTEGER, r REAL, s TEXT, b BLOB)");
    Statement insert = db.prepare("INSERT INTO v VALUES(?, ?, ?, ?)");
    const std::string with_nul("a\0b", 3);
    const std::vector<std::uint8_t> blob{0, 1, 0xff};
    insert.bind_all(std::numeric_limits<int64_t>::min(), 1.5, std::string("账本"), nullptr);
    insert.run();
    EXPECT_EQ(db.changes(), 1);
    EXPECT_EQ(db.last_insert_rowid(), 1);
    insert.reset();
    insert.bind(1, std::optional<int>());
    insert.bind(2, std::optional<double>(-0.25));
    insert.bind(3, with_nul);
    insert.bind_blob(4, blob);
    insert.run();
    insert.reset();
    insert.clear_bindings();
    insert.bind(1, true);
    insert.bind(3, "");
    insert.bind_blob(4, {});
    insert.run();
    EXPECT_EQ(db.last_insert_rowid(), 3);

    Statement select = db.prepare("SELECT i, r, s, b FROM v ORDER BY rowid");
    ASSERT_EQ(select.column_count(), 4);
    EXPECT_EQ(select.column_name(2), "s");
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.column_int64(0), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(select.column_double(1), 1.5);
    EXPECT_EQ(select.column_text(2), "账本");
    EXPECT_TRUE(select.is_null(3));
    EXPECT_TRUE(select.column_blob(3).empty());
    ASSERT_TRUE(select.step());
    EXPECT_TRUE(select.is_null(0));
    EXPECT_EQ(select.column_optional_int64(0), std::nullopt);
    EXPECT_EQ(select.column_int64(0), 0);
    EXPECT_EQ(select.column_optional_double(1), -0.25);
    EXPECT_EQ(select.column_text(2), with_nul);
    EXPECT_EQ(select.column_blob(3), blob);
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.column_int(0), 1);
    EXPECT_TRUE(select.is_null(1));  // cleared binding
    EXPECT_EQ(select.column_optional_text(2), "");
    EXPECT_FALSE(select.is_null(3));  // an empty blob is not NULL
    EXPECT_FALSE(select.step());

    select.reset();
    EXPECT_TRUE(select.step());
}

TEST_F(SqliteTest, BindsNanAsNullAndKeepsInfinity) {
    Database db = open_writer(db_path());
    EXPECT_EQ(db.query_int("SELECT ? IS NULL", std::nan("")), 1);
    Statement s = db.prepare("SELECT ?");
    s.bind(1, std::numeric_limits<double>::infinity());
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.column_double(0), std::numeric_limits<double>::infinity());
}

TEST_F(SqliteTest, StatementErrorsCarrySqliteMessages) {
    Database db = open_writer(db_path());
    try {
        db.prepare("SELECT * FROM missing_table");
        FAIL();
    } catch (const SqliteError& e) {
        EXPECT_STREQ(e.what(), "no such table: missing_table");
        EXPECT_EQ(e.code(), SQLITE_ERROR);
        EXPECT_FALSE(e.is_locked());
    }
    EXPECT_THROW(db.prepare("SELECT 1; SELECT 2"), SqliteError);
    EXPECT_NO_THROW(db.prepare("SELECT 1; -- trailing comment"));
    EXPECT_THROW(db.prepare("   "), SqliteError);
    db.exec("CREATE TABLE u(k TEXT UNIQUE)");
    db.exec("INSERT INTO u VALUES('x')");
    Statement dup = db.prepare("INSERT INTO u VALUES(?)");
    dup.bind(1, "x");
    try {
        dup.run();
        FAIL();
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.code(), SQLITE_CONSTRAINT);
        EXPECT_EQ(e.extended_code(), SQLITE_CONSTRAINT_UNIQUE);
    }
    EXPECT_THROW(dup.bind(2, 1), SqliteError);  // parameter out of range
}

TEST(SqliteErrorTest, LockRecognition) {
    EXPECT_TRUE(SqliteError(SQLITE_BUSY, "database is locked").is_locked());
    EXPECT_TRUE(SqliteError(SQLITE_BUSY, "database is locked").is_busy());
    EXPECT_TRUE(SqliteError(SQLITE_LOCKED, "database table is locked").is_locked());
    EXPECT_FALSE(SqliteError(SQLITE_LOCKED, "database table is locked").is_busy());
    EXPECT_TRUE(SqliteError(SQLITE_ERROR, "Database Is LOCKED somewhere").is_locked());
    EXPECT_FALSE(SqliteError(SQLITE_ERROR, "no such table: t").is_locked());
    EXPECT_EQ(SqliteError(SQLITE_IOERR_WRITE, "disk I/O error").code(), SQLITE_IOERR);
}

TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted) {
    Database db = open_writer(make_database(db_path()));
    {
        Transaction tx(db);
        db.exec("INSERT INTO t(v) VALUES('dropped')");
        EXPECT_TRUE(db.in_transaction());
    }
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(count_rows(db), 1);
    {
        Transaction tx(db, TransactionMode::Immediate);
        db.exec("INSERT INTO t(v) VALUES('kept')");
        tx.commit();
        EXPECT_FALSE(tx.active());
    }
    EXPECT_EQ(count_rows(db), 2);
    {
        Transaction tx(db);
        db.exec("INSERT INTO t(v) VALUES('dropped')");
        tx.rollback();
        EXPECT_FALSE(db.in_transaction());
    }
    EXPECT_EQ(count_rows(db), 2);
    // An error inside the scope unwinds through the rollback.
    EXPECT_THROW(
        {
            Transaction tx(db);
            db.exec("INSERT INTO t(v) VALUES('dropped')");
            db.exec("INSERT INTO missing VALUES(1)");
            tx.commit();
        },
        SqliteError);
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(count_rows(db), 2);
}

TEST_F(SqliteTest, DatabaseIsMoveOnlyAndClosesOnce) {
    Database a = open_writer(db_path());
    Database b = std::move(a);
    EXPECT_FALSE(a.is_open());
    EXPECT_TRUE(b.is_open());
    EXPECT_THROW(a.prepare("SELECT 1"), SqliteError);
    b.close();
    EXPECT_FALSE(b.is_open());
}

// A second connection holds a write transaction; the first write of each try fails at once
// (busy timeout 0) while it holds.
class LockRetryTest : public SqliteTest {
protected:
    void SetUp() override {
        path_ = make_database(db_path());
        holder_ = open_writer(path_);
        lock_.emplace(holder_, TransactionMode::Immediate);
        holder_.exec("INSERT INTO t(v) VALUES('held')");
    }

    // One try: a new connection inserts a row and returns its id.
    int64_t insert_once() {
        ++calls_;
        if (calls_ == release_before_call_) lock_.reset();
        Database db = Database::open(path_, 0);
        db.exec("INSERT INTO t(v) VALUES('retried')");
        return db.last_insert_rowid();
    }

    fs::path path_;
    Database holder_;
    std::optional<Transaction> lock_;
    int calls_ = 0;
    int release_before_call_ = -1;
};

TEST_F(LockRetryTest, SucceedsWhenTheLockIsReleasedBetweenTries) {
    release_before_call_ = 3;
    const int64_t id = with_lock_retry([&] { return insert_once(); }, 4, 1ms);
    EXPECT_EQ(calls_, 3);
    EXPECT_EQ(id, 2);  // the holder's row was rolled back
}

TEST_F(LockRetryTest, GivesUpAfterFourTriesWithTheLockError) {
    try {
        with_lock_retry([&] { insert_once(); }, 4, 1ms);
        FAIL() << "the write went through a held lock";
    } catch (const SqliteError& e) {
        EXPECT_TRUE(e.is_busy());
        EXPECT_STREQ(e.what(), "database is locked");
    }
    EXPECT_EQ(calls_, 4);
    lock_.reset();
    EXPECT_EQ(count_rows(holder_), 1);
}

TEST_F(LockRetryTest, DefaultTriesAndOtherErrorsLeaveAtOnce) {
    // A lock error with one try: one run, no retry.
    EXPECT_THROW(with_lock_retry([&] { insert_once(); }, 1, 1ms), SqliteError);
    EXPECT_EQ(calls_, 1);
    int runs = 0;
    EXPECT_THROW(with_lock_retry([&] {
                     ++runs;
                     Database db = Database::open(path_, 0);
                     db.exec("INSERT INTO missing VALUES(1)");
                 }),
                 SqliteError);
    EXPECT_EQ(runs, 1);
    runs = 0;
    EXPECT_THROW(with_lock_retry([&] {
                     ++runs;
                     throw std::runtime_error("not a database error");
                 }),
                 std::runtime_error);
    EXPECT_EQ(runs, 1);
}

TEST(SqliteIdentifier, OnlyAllowListedNamesReachSqlText) {
    static constexpr std::array<std::string_view, 3> kColumns{"open", "成交量", "we\"ird"};
    EXPECT_EQ(quote_identifier("open", kColumns), "\"open\"");
    EXPECT_EQ(quote_identifier("成交量", kColumns), "\"成交量\"");
    EXPECT_EQ(quote_identifier("we\"ird", kColumns), "\"we\"\"ird\"");
    EXPECT_EQ(quote_identifier("bars_1m", {"bars_1m", "bars_15m"}), "\"bars_1m\"");
    for (const char* bad : {"close", "open; DROP TABLE t", "\"open\"", "OPEN", ""}) {
        EXPECT_THROW(quote_identifier(bad, kColumns), orrery::Error) << bad;
        EXPECT_THROW(require_identifier(bad, kColumns), orrery::Error) << bad;
    }
    EXPECT_NO_THROW(require_identifier("bars_15m", {"bars_1m", "bars_15m"}));
}

}  // namespace
}  // namespace orrery::support
