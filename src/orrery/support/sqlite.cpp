#include "orrery/support/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include <fmt/format.h>

#include "orrery/support/atomic_file.h"

namespace orrery::support {
namespace {

[[noreturn]] void throw_from(sqlite3* db, int rc) {
    if (db != nullptr) {
        const int extended = sqlite3_extended_errcode(db);
        // The connection's last error matches `rc` for the v2 calls used here; fall back to the
        // generic text of `rc` when it does not.
        if ((extended & 0xff) == (rc & 0xff)) throw SqliteError(extended, sqlite3_errmsg(db));
    }
    throw SqliteError(rc, sqlite3_errstr(rc));
}

void check(sqlite3* db, int rc) {
    if (rc != SQLITE_OK) throw_from(db, rc);
}

std::string absolute_string(const std::filesystem::path& path) {
    // An absolute path never starts with "file:", so SQLite (built with URI filenames on) reads a
    // plain filename literally.
    return std::filesystem::absolute(path).string();
}

bool allowed_name(std::string_view name, std::span<const std::string_view> allowed) {
    return std::find(allowed.begin(), allowed.end(), name) != allowed.end();
}

}  // namespace

// ---- SqliteError ----

SqliteError::SqliteError(int extended_code, const std::string& message)
    : Error(message), extended_code_(extended_code) {}

bool SqliteError::is_busy() const { return code() == SQLITE_BUSY; }

std::string sqlite_failure_text(const SqliteError& error, std::string_view label, const std::filesystem::path& path,
                                std::optional<int> waited_seconds) {
    const std::string file = path.string();
    const std::string cause = error.what();
    switch (error.code()) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            if (waited_seconds) {
                return fmt::format("{}正被其他程序占用，等待 {} 秒后仍未释放，请稍后再试（{}）", label, *waited_seconds, cause);
            }
            return fmt::format("{}正被其他程序占用，这次操作没能取得数据库锁，请稍后再试（{}）", label, cause);
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return fmt::format("{}文件已损坏或不是数据库文件：{}（{}）", label, file, cause);
        case SQLITE_CANTOPEN:
            return fmt::format("无法打开{}文件：{}（{}）", label, file, cause);
        case SQLITE_FULL:
            return fmt::format("磁盘空间不足，{}无法写入：{}（{}）", label, file, cause);
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return fmt::format("{}文件不可写：{}（{}）", label, file, cause);
        case SQLITE_IOERR:
            return fmt::format("读写{}文件时出错：{}（{}）", label, file, cause);
        default:
            return fmt::format("{}操作失败：{}（{}）", label, file, cause);
    }
}

bool SqliteError::is_locked() const {
    if (code() == SQLITE_BUSY || code() == SQLITE_LOCKED) return true;
    std::string lowered = what();
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered.find("locked") != std::string::npos;
}

// ---- Database ----

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Database::~Database() { close(); }

void Database::close() {
    if (db_ != nullptr) {
        // close_v2 defers the close until statements still alive are finalised.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

Database Database::open_raw(const std::string& filename, int flags) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(filename.c_str(), &raw, flags, nullptr);
    Database db(raw);  // closes the handle on every path, also when opening failed
    if (rc != SQLITE_OK) throw_from(raw, rc);
    return db;
}

Database Database::open(const std::filesystem::path& path, int busy_timeout_ms) {
    Database db = open_raw(absolute_string(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    db.set_busy_timeout(busy_timeout_ms);
    return db;
}

void Database::exec(const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string text = message != nullptr ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw SqliteError(sqlite3_extended_errcode(db_), text);
    }
}

Statement Database::prepare(std::string_view sql) { return Statement(*this, sql); }

void Database::set_busy_timeout(int milliseconds) {
    check(db_, sqlite3_busy_timeout(db_, milliseconds));
}

int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

int Database::changes() const { return sqlite3_changes(db_); }

bool Database::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

// ---- Statement ----

Statement::Statement(Database& db, std::string_view sql) {
    sqlite3* handle = db.handle();
    if (handle == nullptr) throw SqliteError(SQLITE_MISUSE, "Cannot operate on a closed database.");
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(handle, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail);
    if (rc != SQLITE_OK) throw_from(handle, rc);
    if (stmt_ == nullptr) throw SqliteError(SQLITE_MISUSE, "The statement is empty.");
    // Only one statement per Statement: a second one in the text would silently never run.
    const std::string_view rest(tail, sql.data() + sql.size() - tail);
    if (!rest.empty()) {
        sqlite3_stmt* next = nullptr;
        const int rc2 = sqlite3_prepare_v2(handle, rest.data(), static_cast<int>(rest.size()), &next, nullptr);
        sqlite3_finalize(next);
        if (rc2 != SQLITE_OK || next != nullptr) {
            sqlite3_finalize(std::exchange(stmt_, nullptr));
            throw SqliteError(SQLITE_MISUSE, "You can only execute one statement at a time.");
        }
    }
}

Statement::Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::check_bind(int rc) const {
    if (rc != SQLITE_OK) throw_from(sqlite3_db_handle(stmt_), rc);
}

void Statement::bind(int index, int64_t value) { check_bind(sqlite3_bind_int64(stmt_, index, value)); }

void Statement::bind(int index, double value) { check_bind(sqlite3_bind_double(stmt_, index, value)); }

void Statement::bind(int index, std::string_view text) {
    check_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::bind_null(int index) { check_bind(sqlite3_bind_null(stmt_, index)); }

void Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
    // A zero-length blob is bound as an empty blob, not as NULL.
    static const std::uint8_t kEmpty = 0;
    const void* data = bytes.empty() ? &kEmpty : bytes.data();
    check_bind(sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT));
}

void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw_from(sqlite3_db_handle(stmt_), rc);
}

void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() {
    // The error of a failed step was already raised by step(); reset only rewinds here.
    sqlite3_reset(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int column) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return name != nullptr ? name : "";
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

int Statement::column_int(int column) const { return sqlite3_column_int(stmt_, column); }

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::column_text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (text == nullptr) return {};
    return std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::vector<std::uint8_t> Statement::column_blob(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
    if (data == nullptr) return {};
    return std::vector<std::uint8_t>(data, data + sqlite3_column_bytes(stmt_, column));
}

std::optional<int64_t> Statement::column_optional_int64(int column) const {
    if (is_null(column)) return std::nullopt;
    return column_int64(column);
}

std::optional<double> Statement::column_optional_double(int column) const {
    if (is_null(column)) return std::nullopt;
    return column_double(column);
}

std::optional<std::string> Statement::column_optional_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return column_text(column);
}

// ---- Transaction ----

Transaction::Transaction(Database& db, TransactionMode mode) : db_(db) {
    switch (mode) {
        case TransactionMode::Deferred: db_.exec("BEGIN"); break;
        case TransactionMode::Immediate: db_.exec("BEGIN IMMEDIATE"); break;
        case TransactionMode::Exclusive: db_.exec("BEGIN EXCLUSIVE"); break;
    }
    active_ = true;
}

Transaction::~Transaction() {
    if (active_ && db_.in_transaction()) {
        try {
            db_.exec("ROLLBACK");
        } catch (...) {
            // Nothing can be reported from a destructor; SQLite rolls back on close anyway.
        }
    }
}

void Transaction::commit() {
    if (!active_) throw SqliteError(SQLITE_MISUSE, "cannot commit - no transaction is active");
    db_.exec("COMMIT");
    active_ = false;
}

void Transaction::rollback() {
    if (!active_) return;
    active_ = false;
    if (db_.in_transaction()) db_.exec("ROLLBACK");
}

// ---- connections ----

Database open_writer(const std::filesystem::path& path, int busy_timeout_ms) {
    create_parent_folders(std::filesystem::absolute(path));
    Database db = Database::open(path, busy_timeout_ms);
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("PRAGMA synchronous=NORMAL");
    db.exec("PRAGMA temp_store=MEMORY");
    return db;
}

std::string percent_encode_path(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        }
    }
    return out;
}

std::string read_only_uri(const std::filesystem::path& path, bool immutable) {
    // "file://" + an empty authority + the absolute path, which starts with "/".
    std::string uri = "file://" + percent_encode_path(absolute_string(path)) + "?mode=ro";
    if (immutable) uri += "&immutable=1";
    return uri;
}

Database open_read_only(const std::filesystem::path& path, const ReadOnlyOptions& options) {
    Database db = Database::open_raw(read_only_uri(path, options.immutable),
                                     SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    db.set_busy_timeout(options.busy_timeout_ms);
    if (options.query_only) db.exec("PRAGMA query_only=ON");
    if (options.temp_store_memory) db.exec("PRAGMA temp_store=MEMORY");
    if (options.large_cache) {
        db.exec("PRAGMA cache_size=-131072");
        db.exec("PRAGMA mmap_size=536870912");
    }
    return db;
}

// ---- lock retry ----

void with_lock_retry_void(const std::function<void()>& fn, int tries, std::chrono::milliseconds delay) {
    tries = std::max(tries, 1);
    for (int attempt = 0;; ++attempt) {
        try {
            fn();
            return;
        } catch (const SqliteError& error) {
            if (!error.is_locked() || attempt + 1 >= tries) throw;
        }
        std::this_thread::sleep_for(delay);
    }
}

// ---- identifiers ----

void require_identifier(std::string_view name, std::span<const std::string_view> allowed) {
    if (!allowed_name(name, allowed)) {
        throw orrery::Error(fmt::format("不允许的数据库名称：{}", name));
    }
}

void require_identifier(std::string_view name, std::initializer_list<std::string_view> allowed) {
    require_identifier(name, std::span<const std::string_view>(allowed.begin(), allowed.size()));
}

std::string quote_identifier(std::string_view name, std::span<const std::string_view> allowed) {
    require_identifier(name, allowed);
    std::string quoted = "\"";
    for (const char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string quote_identifier(std::string_view name, std::initializer_list<std::string_view> allowed) {
    return quote_identifier(name, std::span<const std::string_view>(allowed.begin(), allowed.size()));
}

}  // namespace orrery::support
