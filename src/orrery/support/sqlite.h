#pragma once
// A thin RAII layer over the sqlite3 C API.
//
// - `Database` owns one connection (move-only, closed on destruction).
// - `Statement` owns one prepared statement: bind by 1-based index, step, read columns, reset.
// - `Transaction` begins on construction and rolls back on destruction unless committed.
// - Every failure raises `SqliteError`, whose text is SQLite's own message (such as
//   "database is locked"), and which carries the primary and extended result codes.
//
// Connections:
// - `open_writer`: WAL journaling, synchronous NORMAL, a busy timeout, temporary store in memory;
//   missing parent folders are created.
// - `open_read_only`: a read-only "file:" URI whose path is percent-encoded, so characters such as
//   "?", "#", "%" or blanks in folder names are never taken for URI syntax; `query_only` and a busy
//   timeout; a missing file is an error and no file is created.
// - `Database::open`: a plain read-write connection with only a busy timeout, for the few callers
//   that set no pragmas; its folder must exist.
//
// Values always go through bind calls. Table and column names come from fixed lists in the code;
// `quote_identifier` checks a name against such a list before it is put into SQL text.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "orrery/support/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orrery::support {

class SqliteError : public orrery::Error {
public:
    // `extended_code` is SQLite's extended result code; `code()` is its low byte.
    SqliteError(int extended_code, const std::string& message);

    int code() const { return extended_code_ & 0xff; }
    int extended_code() const { return extended_code_; }
    // SQLITE_BUSY: another connection holds the lock ("database is locked").
    bool is_busy() const;
    // Any lock conflict: SQLITE_BUSY, SQLITE_LOCKED ("database table is locked"), or a message that
    // mentions "locked" in any letter case. This is what `with_lock_retry` retries.
    bool is_locked() const;

private:
    int extended_code_;
};

// A Chinese sentence for a failure of the SQLite file `path`, which users know as `label` (such as
// "回测结果数据库"), with SQLite's own words in brackets at the end: a lock held by another program,
// a damaged file or one that is no database, a file that cannot be opened or written, a full disk, a
// read or write error. A lock error names the designed wait (`waited_seconds`) only when the failing
// operation really waited that long; give nothing when it was refused sooner.
std::string sqlite_failure_text(const SqliteError& error, std::string_view label, const std::filesystem::path& path,
                                std::optional<int> waited_seconds);

class Statement;

class Database {
public:
    Database() = default;  // no connection
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Plain read-write connection (created when missing, its folder must exist) with a busy timeout
    // and no pragmas.
    static Database open(const std::filesystem::path& path, int busy_timeout_ms = 5000);
    // Opens `filename` with sqlite3_open_v2 and the given SQLITE_OPEN_* flags, as given.
    static Database open_raw(const std::string& filename, int flags);

    bool is_open() const { return db_ != nullptr; }
    void close();  // closes now; a closed Database may be reopened by assignment

    // Runs one or more statements without results (schema scripts, pragmas, BEGIN/COMMIT).
    void exec(const std::string& sql);
    Statement prepare(std::string_view sql);
    void set_busy_timeout(int milliseconds);

    int64_t last_insert_rowid() const;
    int changes() const;              // rows changed by the last INSERT, UPDATE or DELETE
    bool in_transaction() const;      // false in autocommit mode

    // Runs `sql` (bound with `args`) and returns the first column of the first row, or nothing when
    // there is no row or the value is NULL.
    template <class... Args>
    std::optional<int64_t> query_int(std::string_view sql, const Args&... args);
    template <class... Args>
    std::optional<std::string> query_text(std::string_view sql, const Args&... args);

    sqlite3* handle() const { return db_; }

private:
    explicit Database(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    Statement() = default;
    Statement(Database& db, std::string_view sql);
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1, as in SQLite.
    void bind(int index, int64_t value);
    void bind(int index, double value);
    void bind(int index, std::string_view text);
    void bind(int index, const std::string& text) { bind(index, std::string_view(text)); }
    void bind(int index, const char* text) { bind(index, std::string_view(text)); }
    void bind(int index, std::nullptr_t) { bind_null(index); }
    void bind(int index, std::nullopt_t) { bind_null(index); }
    template <class T>
        requires std::is_integral_v<T>
    void bind(int index, T value) { bind(index, static_cast<int64_t>(value)); }
    void bind(int index, float value) { bind(index, static_cast<double>(value)); }
    template <class T>
    void bind(int index, const std::optional<T>& value) {
        if (value) bind(index, *value); else bind_null(index);
    }
    void bind_null(int index);
    void bind_blob(int index, std::span<const std::uint8_t> bytes);
    // Binds the arguments to parameters 1, 2, ... in order.
    template <class... Args>
    void bind_all(const Args&... args) {
        [[maybe_unused]] int index = 0;
        (bind(++index, args), ...);
    }
    void clear_bindings();

    // Advances to the next row: true when a row is available, false when the statement is done.
    bool step();
    // Steps until done (for statements without result rows).
    void run();
    // Rewinds so the statement can run again; bindings are kept.
    void reset();

    int column_count() const;
    std::string column_name(int column) const;
    // Columns are numbered from 0. A NULL reads as 0, 0.0 or the empty text.
    bool is_null(int column) const;
    int64_t column_int64(int column) const;
    int column_int(int column) const;
    double column_double(int column) const;
    std::string column_text(int column) const;
    std::vector<std::uint8_t> column_blob(int column) const;
    std::optional<int64_t> column_optional_int64(int column) const;
    std::optional<double> column_optional_double(int column) const;
    std::optional<std::string> column_optional_text(int column) const;

    sqlite3_stmt* handle() const { return stmt_; }

private:
    void check_bind(int rc) const;
    sqlite3_stmt* stmt_ = nullptr;
};

enum class TransactionMode { Deferred, Immediate, Exclusive };

// BEGIN on construction; ROLLBACK on destruction unless `commit()` succeeded. A failed COMMIT
// (such as a lock) leaves the transaction open, so it is rolled back on destruction.
class Transaction {
public:
    explicit Transaction(Database& db, TransactionMode mode = TransactionMode::Deferred);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    void commit();
    void rollback();
    bool active() const { return active_; }

private:
    Database& db_;
    bool active_ = false;
};

// Connection to a database that this process writes: parent folders are created (FileError when
// that fails), then busy timeout, "PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
// "PRAGMA temp_store=MEMORY".
Database open_writer(const std::filesystem::path& path, int busy_timeout_ms = 8000);

struct ReadOnlyOptions {
    bool immutable = false;          // "immutable=1": no locks, the file must not change meanwhile
    int busy_timeout_ms = 2000;
    bool query_only = true;          // "PRAGMA query_only=ON"
    bool temp_store_memory = true;   // "PRAGMA temp_store=MEMORY"
    bool large_cache = false;        // "PRAGMA cache_size=-131072", "PRAGMA mmap_size=536870912"
};

// Read-only connection through `read_only_uri`; fails (creating nothing) when the file is missing.
Database open_read_only(const std::filesystem::path& path, const ReadOnlyOptions& options = {});

// "file://" + the absolute path with every byte outside A-Z a-z 0-9 "-._~/" percent-encoded +
// "?mode=ro" (+ "&immutable=1").
std::string read_only_uri(const std::filesystem::path& path, bool immutable);
// Percent-encodes every byte outside the unreserved set and "/".
std::string percent_encode_path(std::string_view path);

// Runs `fn` up to `tries` times while it fails with a lock error (`SqliteError::is_locked`),
// pausing `delay` between tries (none after the last); any other error leaves at once. When every
// try hit a lock, the last lock error is rethrown. `fn` should open its own connection.
void with_lock_retry_void(const std::function<void()>& fn, int tries, std::chrono::milliseconds delay);

template <class Fn>
auto with_lock_retry(Fn&& fn, int tries = 4,
                     std::chrono::milliseconds delay = std::chrono::milliseconds(500)) {
    using Result = std::invoke_result_t<Fn&>;
    if constexpr (std::is_void_v<Result>) {
        with_lock_retry_void([&] { fn(); }, tries, delay);
    } else {
        std::optional<Result> result;
        with_lock_retry_void([&] { result.emplace(fn()); }, tries, delay);
        return std::move(*result);
    }
}

// Returns `name` as a double-quoted SQL identifier after checking that it is one of `allowed`
// (a fixed list in the calling code); any other name raises orrery::Error.
std::string quote_identifier(std::string_view name, std::span<const std::string_view> allowed);
std::string quote_identifier(std::string_view name, std::initializer_list<std::string_view> allowed);
// The check alone, for names that are put into SQL text unquoted.
void require_identifier(std::string_view name, std::span<const std::string_view> allowed);
void require_identifier(std::string_view name, std::initializer_list<std::string_view> allowed);

// ---- templates ----

template <class... Args>
std::optional<int64_t> Database::query_int(std::string_view sql, const Args&... args) {
    Statement stmt(*this, sql);
    stmt.bind_all(args...);
    if (!stmt.step() || stmt.is_null(0)) return std::nullopt;
    return stmt.column_int64(0);
}

template <class... Args>
std::optional<std::string> Database::query_text(std::string_view sql, const Args&... args) {
    Statement stmt(*this, sql);
    stmt.bind_all(args...);
    if (!stmt.step() || stmt.is_null(0)) return std::nullopt;
    return stmt.column_text(0);
}

}  // namespace orrery::support
