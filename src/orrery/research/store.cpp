// Opening the research ledger and the forms it is stored in: the ledger database with its one-time
// import of the legacy JSON document, and the JSON-mode document with its key migrations.
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <QtGlobal>
#include <fmt/format.h>

#include "orrery/research/store_internal.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/log.h"
#include "orrery/support/paths.h"
#include "orrery/support/pyjson.h"

namespace fs = std::filesystem;

namespace orrery::research {

namespace {

// The one-line text form of a stored record (the raw column).
std::string record_text(const Json& record) {
    support::DumpOptions options;
    options.ensure_ascii = false;
    return support::json_dumps(record, options);
}

bool sqlite_path(const fs::path& path) {
    const std::string text = path.string();
    const auto ends_with = [&](std::string_view suffix) {
        return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return ends_with(".sqlite3") || ends_with(".db");
}

// Binds the eleven column values of a cell and its stored record to the insert statement.
void bind_row(support::Statement& insert, const 格子& cell, const Json& record) {
    Json stored = record;
    if (stored.is_object()) stored.erase("兄弟格");
    insert.reset();
    insert.bind_all(cell.key(), cell.策略id, cell.品种, cell.周期, cell.滑点, cell.段, 窗文本(cell.年限), cell.版本,
                    cell.状态, cell.收益率 == cell.收益率 ? cell.收益率 : 0.0, record_text(stored));
}

int pipes(std::string_view key) { return static_cast<int>(std::count(key.begin(), key.end(), '|')); }

}  // namespace

fs::path MATRIX_PATH() { return support::runtime_dir() / "research-matrix.sqlite3"; }
fs::path MATRIX_JSON_PATH() { return support::runtime_dir() / "research-matrix.json"; }

// ---- the JSON-mode document -----------------------------------------------------------------------------

void 账本::Doc::reindex() {
    index.clear();
    std::size_t position = 0;
    for (const auto& entry : cells()) index[entry.first] = position++;
}

const Json* 账本::Doc::find(const std::string& key) const {
    const auto found = index.find(key);
    if (found == index.end()) return nullptr;
    return &(cells().begin() + static_cast<std::ptrdiff_t>(found->second))->second;
}

void 账本::Doc::put(const std::string& key, Json record) {
    Json::object_t& all = cells();
    if (const auto found = index.find(key); found != index.end()) {
        (all.begin() + static_cast<std::ptrdiff_t>(found->second))->second = std::move(record);
        return;
    }
    index[key] = all.size();
    static_cast<Json::object_t::Container&>(all).emplace_back(key, std::move(record));
}

bool 迁移到滑点口径(Json& document) {
    Json::object_t& cells = document["cells"].get_ref<Json::object_t&>();
    std::vector<std::string> old_keys;
    for (const auto& entry : cells) {
        if (pipes(entry.first) == 3) old_keys.push_back(entry.first);
    }
    if (old_keys.empty()) return false;
    for (const std::string& old_key : old_keys) {
        Json record = cells.at(old_key);
        cells.erase(old_key);
        if (record.is_object() && !record.contains("滑点")) record["滑点"] = 0;
        const std::string key = 格子::from_stored(record).key();
        cells[key] = std::move(record);  // a record already there is replaced in its place
    }
    return true;
}

bool 迁移到窗口口径(Json& document) {
    Json::object_t& cells = document["cells"].get_ref<Json::object_t&>();
    std::vector<std::string> unwindowed;
    for (const auto& entry : cells) {
        if (entry.first.find("|窗") != std::string::npos) continue;
        const Json& record = entry.second;
        if (!record.is_object()) 格子::from_stored(record);  // refuses it
        const auto years = record.find("年限");
        if (years == record.end()) continue;
        try {
            if (!归一年限(*years)) continue;
        } catch (const 格子记录错误&) {
            // A window of infinity or not-a-number has no window text: the record stays where it is.
            qCWarning(support::lcResearch, "研究账本：记录 %s 的数据年限不是有限的数，保留原位", entry.first.c_str());
            continue;
        }
        unwindowed.push_back(entry.first);
    }
    if (unwindowed.empty()) return false;
    for (const std::string& old_key : unwindowed) {
        Json record = cells.at(old_key);
        cells.erase(old_key);
        const std::string key = 格子::from_stored(record).key();
        if (cells.find(key) == cells.end()) cells[key] = std::move(record);  // otherwise the stored one stays
    }
    return true;
}

// ---- opening ------------------------------------------------------------------------------------------

账本::账本(fs::path path) : path_(path.empty() ? MATRIX_PATH() : std::move(path)) {
    sqlite_ = sqlite_path(path_);
    if (sqlite_) {
        LedgerInternals::open_sqlite(*this);
        LedgerInternals::import_legacy_json(*this);
    } else {
        LedgerInternals::open_json(*this);
    }
}

账本::~账本() {
    stop_batch_timer();
    if (sql_ && sql_->db.is_open() && sql_->db.in_transaction()) {
        try {
            sql_->db.exec("ROLLBACK");  // writes never persisted are lost, as documented
        } catch (const std::exception&) {
        }
    }
}

void LedgerInternals::throw_translated(const 账本& ledger, const support::SqliteError& error,
                                       std::chrono::steady_clock::duration waited) {
    const bool waited_out = waited >= std::chrono::milliseconds(kBusyTimeoutMs);
    throw 账本错误(support::sqlite_failure_text(error, "研究账本", ledger.path_,
                                                waited_out ? std::optional<int>(kBusyTimeoutMs / 1000) : std::nullopt));
}

void LedgerInternals::open_sqlite(账本& ledger) {
    support::create_parent_folders(ledger.path_);
    ledger.sql_ = std::make_unique<账本::Sql>();
    guarded(ledger, [&] {
        ledger.sql_->db = support::Database::open(ledger.path_, kBusyTimeoutMs);
        support::Database& db = ledger.sql_->db;
        db.exec("PRAGMA journal_mode=WAL");
        db.exec("PRAGMA synchronous=NORMAL");
        db.exec(std::string(kCreateTable));
        db.exec(std::string(kCreateBookIndex));
        db.exec(std::string(kCreateCellIndex));
        ledger.sql_->insert.emplace(db, kInsert);
    });
}

void LedgerInternals::import_legacy_json(账本& ledger) {
    std::error_code error;
    if (!fs::equivalent(ledger.path_, MATRIX_PATH(), error) || error) return;  // only the default database imports
    const fs::path legacy = MATRIX_JSON_PATH();
    std::lock_guard lock(ledger.lock_);
    support::Database& db = ledger.sql_->db;
    if (guarded(ledger, [&] { return db.query_int("SELECT COUNT(*) FROM cells").value_or(0); }) > 0) return;
    if (!fs::exists(legacy, error)) return;

    Json document;
    try {
        document = support::json_loads(support::read_file(legacy));
    } catch (const std::exception& failure) {
        qCWarning(support::lcResearch, "旧研究账本 %s 读不出来，这次不导入（%s）", legacy.string().c_str(), failure.what());
        return;
    }
    const Json* records = nullptr;
    if (document.is_object()) {
        const auto cells = document.find("cells");
        if (cells == document.end() || cells->is_null() || (cells->is_array() && cells->empty())) return;
        if (cells->is_object()) records = &*cells;
    }
    if (records == nullptr) {
        qCWarning(support::lcResearch, "旧研究账本 %s 的格式不对（应为含 cells 记录表的对象），这次不导入", legacy.string().c_str());
        return;
    }

    std::vector<std::pair<格子, const Json*>> rows;
    int skipped = 0;
    for (const auto& entry : records->items()) {
        try {
            rows.emplace_back(格子::from_stored(entry.value()), &entry.value());
        } catch (const 格子记录错误& failure) {
            ++skipped;
            qCWarning(support::lcResearch, "旧研究账本的记录 %s 无法导入，已跳过（%s）", entry.key().c_str(), failure.what());
        }
    }
    if (rows.empty()) return;
    guarded(ledger, [&] {
        support::Transaction transaction(db, support::TransactionMode::Immediate);
        support::Statement& insert = *ledger.sql_->insert;
        for (const auto& [cell, record] : rows) {
            bind_row(insert, cell, *record);
            insert.run();
        }
        transaction.commit();
    });
    if (skipped > 0) {
        qCWarning(support::lcResearch, "旧研究账本导入 %zu 条记录，%d 条因记录不对跳过（原文件保留不动）", rows.size(), skipped);
    }
}

void LedgerInternals::open_json(账本& ledger) {
    ledger.doc_ = std::make_unique<账本::Doc>();
    账本::Doc& doc = *ledger.doc_;
    std::error_code error;
    if (!fs::exists(ledger.path_, error)) return;

    Json document;
    try {
        document = support::json_loads(support::read_file(ledger.path_));
    } catch (const std::exception& failure) {
        qCWarning(support::lcResearch, "研究账本文件 %s 读不出来，先按空账本打开（%s）", ledger.path_.string().c_str(), failure.what());
        doc.keep_aside_before_write = true;
        return;
    }
    if (!document.is_object() || !document.contains("cells") || !document["cells"].is_object()) {
        qCWarning(support::lcResearch, "研究账本文件 %s 的格式不对（应为含 cells 记录表的对象），先按空账本打开", ledger.path_.string().c_str());
        doc.keep_aside_before_write = true;
        return;
    }
    const auto migrate = [&](bool (*migration)(Json&)) {
        bool moved = false;
        try {
            moved = migration(document);
        } catch (const 格子记录错误& failure) {
            throw 账本错误(fmt::format("研究账本文件 {} 里有无法识别的记录，没有打开（{}）", ledger.path_.string(),
                                       failure.what()));
        }
        if (moved) {
            doc.data = document;
            doc.reindex();
            flush_json(ledger);
        }
    };
    migrate(&迁移到滑点口径);
    migrate(&迁移到窗口口径);
    doc.data = std::move(document);
    doc.reindex();
}

void LedgerInternals::flush_json(账本& ledger) {
    账本::Doc& doc = *ledger.doc_;
    try {
        support::create_parent_folders(ledger.path_);
        if (doc.keep_aside_before_write) {
            support::keep_unreadable_file_aside(ledger.path_, "研究账本文件");
            doc.keep_aside_before_write = false;
        }
        support::DumpOptions options;
        options.indent = 2;
        options.ensure_ascii = false;
        support::write_text_atomic(ledger.path_, support::json_dumps(doc.data, options));
    } catch (const std::exception& failure) {
        // Every change stays in memory; the next rewrite writes the whole book.
        qCWarning(support::lcResearch, "研究账本文件这次没写成，内存里的记录都还在（%s）", failure.what());
    }
}

// ---- stored records -------------------------------------------------------------------------------------

int64_t 账本::记录数() const {
    std::lock_guard lock(lock_);
    if (!sqlite_) return static_cast<int64_t>(doc_->cells().size());
    return LedgerInternals::guarded(*this, [&] { return sql_->db.query_int("SELECT COUNT(*) FROM cells").value_or(0); });
}

std::optional<Json> 账本::原始记录(const std::string& key) const {
    std::optional<std::string> raw;
    {
        std::lock_guard lock(lock_);
        if (!sqlite_) {
            const Json* record = doc_->find(key);
            return record ? std::optional<Json>(*record) : std::nullopt;
        }
        raw = LedgerInternals::guarded(*this, [&] { return sql_->db.query_text("SELECT raw FROM cells WHERE key=?", key); });
    }
    if (!raw) return std::nullopt;
    return support::json_loads(*raw);
}

std::vector<std::string> 账本::所有键() const {
    std::lock_guard lock(lock_);
    std::vector<std::string> keys;
    if (!sqlite_) {
        for (const auto& entry : doc_->cells()) keys.push_back(entry.first);
        return keys;
    }
    LedgerInternals::guarded(*this, [&] {
        support::Statement stmt(sql_->db, "SELECT key FROM cells");
        while (stmt.step()) keys.push_back(stmt.column_text(0));
    });
    return keys;
}

// ---- one write ----------------------------------------------------------------------------------------------

void 账本::store(const 格子& cell) {
    std::lock_guard lock(lock_);
    const Json record = cell.to_stored();
    if (!sqlite_) {
        doc_->put(cell.key(), record);
        if (batch_) {
            mark_dirty_locked();
        } else {
            LedgerInternals::flush_json(*this);
        }
        return;
    }
    LedgerInternals::guarded(*this, [&] {
        support::Database& db = sql_->db;
        const bool began = !db.in_transaction();
        if (began) db.exec("BEGIN IMMEDIATE");
        try {
            bind_row(*sql_->insert, cell, record);
            sql_->insert->run();
            sql_->insert->reset();
            if (!batch_) db.exec("COMMIT");
        } catch (...) {
            sql_->insert->reset();
            // Outside a batch nothing else is pending: leave the connection clean.
            if (!batch_ && db.in_transaction()) db.exec("ROLLBACK");
            throw;
        }
    });
    if (batch_) mark_dirty_locked();
}

void 账本::mark_dirty_locked() {
    if (!dirty_) dirty_since_ = std::chrono::steady_clock::now();
    dirty_ = true;
}

void 账本::persist_locked() {
    if (!dirty_) return;
    if (sqlite_) {
        LedgerInternals::guarded(*this, [&] {
            if (sql_->db.in_transaction()) sql_->db.exec("COMMIT");
        });
    } else {
        LedgerInternals::flush_json(*this);
    }
    dirty_ = false;
}

}  // namespace orrery::research
