#pragma once
// The research ledger 账本: every strategy × symbol × period × version result it was ever given,
// kept as a cell that is never forgotten.
//
// Two modes, chosen by the path: a path ending in ".sqlite3" or ".db" (exact letter case) is a SQLite
// database with one row per cell (the default ledger "research-matrix.sqlite3" in the runtime
// folder); any other path is one JSON document held in memory and rewritten whole. The default
// database takes in the legacy "research-matrix.json" once, while its table is empty; the legacy file
// is never written, moved or removed. A JSON-mode document of older key forms is brought to the
// current key form when it is opened.
//
// Writes: every record enters through 记一格, which replaces the record under the cell's key and
// persists at once, or, inside 攒批, leaves it to 落盘. A batch never keeps its writes unsaved longer
// than the batch flush interval (5 s by default, below the 8 s other writers wait for the lock): a
// timer of the ledger persists them meanwhile, so other connections to the database never wait
// minutes for its write lock.
//
// Threads: one ledger object may be shared by a window and a worker; one re-entrant lock serialises
// every statement, commit and change of the in-memory document. Ledgers share nothing but the file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orrery/research/cell.h"
#include "orrery/support/error.h"

namespace orrery::research {

struct 验收单;

// The ledger cannot be opened or written: a database that is damaged, no database, locked past the
// wait or in a folder that cannot be made; a JSON document whose records cannot be migrated. The
// message is Chinese and names the file.
class 账本错误 : public Error {
public:
    using Error::Error;
};

// RUNTIME_DIR/research-matrix.sqlite3 and RUNTIME_DIR/research-matrix.json of the current process
// state (a replay sandbox has its own).
std::filesystem::path MATRIX_PATH();
std::filesystem::path MATRIX_JSON_PATH();

// A (strategy id, symbol) pair.
using 品种对 = std::pair<std::string, std::string>;

// The seven headline counts of one scope.
struct 统计数 {
    int64_t 总格子 = 0;
    int64_t 已试 = 0;
    int64_t 空格 = 0;
    int64_t 跑过 = 0;
    int64_t 不用试 = 0;
    int64_t 跑失败 = 0;
    int64_t 赚钱的 = 0;
    friend bool operator==(const 统计数&, const 统计数&) = default;
};

class 账本 {
public:
    // Opens the ledger at `path`, or at MATRIX_PATH() when none or an empty one is given. A database
    // that cannot be opened raises 账本错误 and nothing is written to it. A JSON document that cannot
    // be read opens as an empty ledger; before the first write replaces it, the file is kept aside
    // under "<name>.unreadable-<time>" (with a warning), so that nothing it holds is lost.
    explicit 账本(std::filesystem::path path = {});
    ~账本();
    账本(const 账本&) = delete;
    账本& operator=(const 账本&) = delete;

    const std::filesystem::path& path() const { return path_; }
    bool is_sqlite() const { return sqlite_; }

    // ---- stored records (the "cells" of the ledger, read-only) --------------------------------------
    // Number of records of every book.
    int64_t 记录数() const;
    // The stored record under `key`, or nothing.
    std::optional<Json> 原始记录(const std::string& key) const;
    // Every key, in storage order (a snapshot).
    std::vector<std::string> 所有键() const;

    // ---- writes ---------------------------------------------------------------------------------------
    // Stamps 跑的时间 when it is empty, stores the cell under its key (replacing the whole record) and
    // persists at once outside batch mode. Returns the same cell, which keeps its 兄弟格.
    格子& 记一格(格子& cell);
    格子 记一格(格子&& cell);
    // A cell marked not worth trying, or a failed run, with `原因` as its note and nothing else,
    // replacing whatever the key held.
    格子 标记不用试(std::string_view 策略id, std::string_view 品种, std::string_view 周期, std::string_view 原因 = {},
                 std::string_view 版本 = "v1", int64_t 滑点 = 0, std::string_view 段 = 全量,
                 std::optional<double> 年限 = std::nullopt);
    格子 记跑失败(std::string_view 策略id, std::string_view 品种, std::string_view 周期, std::string_view 原因,
                 std::string_view 版本 = "v1", int64_t 滑点 = 0, std::string_view 段 = 全量,
                 std::optional<double> 年限 = std::nullopt);
    // Stamps the sheet's verdict and counts onto the record of that key, its figures untouched. Nothing
    // when the key holds no record: a cell never tried cannot be stamped.
    std::optional<格子> 记验收(std::string_view 策略id, std::string_view 品种, std::string_view 周期, const 验收单& 单,
                              std::string_view 版本 = "v1", int64_t 滑点 = 0, std::string_view 段 = 全量,
                              std::optional<double> 年限 = std::nullopt);

    // Batch mode around `block`: writes gather until 落盘 (or until they are older than the batch flush
    // interval); leaving the block in any way turns batch mode off and persists what was written. An
    // error of the block passes on after the flush. Batch mode is one flag: leaving an inner block
    // ends it for the rest of the outer one.
    void 攒批(const std::function<void(账本&)>& block);
    // Persists the writes of batch mode (a commit, or a rewrite of the JSON document). A failing
    // commit raises and keeps the writes pending for the next try.
    void 落盘();
    bool 攒批中() const;
    // How long batch writes may stay unsaved; 5 s unless changed.
    void 设批量落盘间隔(std::chrono::milliseconds interval);

    // ---- reads: single cells, rows, columns, versions ---------------------------------------------------
    std::optional<格子> 读一格(std::string_view 策略id, std::string_view 品种, std::string_view 周期,
                              std::string_view 版本 = "v1", int64_t 滑点 = 0, std::string_view 段 = 全量,
                              std::optional<double> 年限 = std::nullopt) const;
    bool 试过没有(std::string_view 策略id, std::string_view 品种, std::string_view 周期, std::string_view 版本 = "v1",
              int64_t 滑点 = 0, std::string_view 段 = 全量, std::optional<double> 年限 = std::nullopt) const;
    // Every version and status of the strategy's (or symbol's) cells in one book; an empty period
    // means every period. Storage order.
    std::vector<格子> 一行(std::string_view 策略id, std::string_view 周期 = {}, int64_t 滑点 = 0,
                           std::string_view 段 = 全量, std::optional<double> 年限 = std::nullopt) const;
    std::vector<格子> 一列(std::string_view 品种, std::string_view 周期 = {}, int64_t 滑点 = 0,
                           std::string_view 段 = 全量, std::optional<double> 年限 = std::nullopt) const;
    // Every cell of every book.
    std::vector<格子> 全部() const;
    // Every version of one cell, oldest first by 版本在前 (stable for equal labels).
    std::vector<格子> 版本史(std::string_view 策略id, std::string_view 品种, std::string_view 周期, int64_t 滑点 = 0,
                             std::string_view 段 = 全量, std::optional<double> 年限 = std::nullopt) const;
    // The newest version, whatever its status.
    std::optional<格子> 最新版(std::string_view 策略id, std::string_view 品种, std::string_view 周期,
                              int64_t 滑点 = 0, std::string_view 段 = 全量,
                              std::optional<double> 年限 = std::nullopt) const;
    // The pairs of strategies × symbols (strategy-major, in the given orders) that hold no record of
    // that version in that book.
    std::vector<品种对> 空格(const std::vector<std::string>& 策略ids, const std::vector<std::string>& 品种们,
                            std::string_view 周期, std::string_view 版本 = "v1", int64_t 滑点 = 0,
                            std::string_view 段 = 全量, std::optional<double> 年限 = std::nullopt) const;

    // ---- book queries -----------------------------------------------------------------------------------
    // The stored record of the newest version of every pair of one book; a pair without a record is
    // absent. Of equal labels the record met later wins.
    std::map<品种对, Json> 口径最新版原始(std::string_view 周期, int64_t 滑点 = 0, std::string_view 段 = 全量,
                                       std::optional<double> 年限 = std::nullopt) const;
    // Rows of each window book under one period, slippage and segment (absent key: all history).
    std::map<std::optional<double>, int64_t> 窗账计数(std::string_view 周期, int64_t 滑点 = 0,
                                                      std::string_view 段 = 全量) const;
    // The pairs that hold a record of that version in that book, of any status.
    std::set<品种对> 已试对(std::string_view 周期, std::string_view 版本 = "v1", int64_t 滑点 = 0,
                          std::string_view 段 = 全量, std::optional<double> 年限 = std::nullopt) const;
    // Headline counts: within the book and the strategies × symbols given when both lists and the
    // period are non-empty, otherwise over the whole ledger.
    统计数 统计(const std::vector<std::string>& 策略ids = {}, const std::vector<std::string>& 品种们 = {},
              std::string_view 周期 = {}, std::string_view 版本 = "v1", int64_t 滑点 = 0,
              std::string_view 段 = 全量, std::optional<double> 年限 = std::nullopt) const;

private:
    friend struct LedgerInternals;  // the storage helpers of the store_*.cpp files
    struct Sql;
    struct Doc;
    struct BatchTimer;

    void store(const 格子& cell);
    void mark_dirty_locked();
    void persist_locked();
    void stop_batch_timer();
    // JSON mode: a copy of every stored record, in storage order.
    std::vector<Json> document_snapshot() const;

    std::filesystem::path path_;
    bool sqlite_ = true;
    mutable std::recursive_mutex lock_;
    bool batch_ = false;
    bool dirty_ = false;
    std::chrono::steady_clock::time_point dirty_since_{};
    std::chrono::milliseconds batch_interval_{5000};
    std::unique_ptr<Sql> sql_;
    std::unique_ptr<Doc> doc_;
    std::unique_ptr<BatchTimer> timer_;
};

}  // namespace orrery::research
