#pragma once
// Storage internals of the research ledger, shared by its store_*.cpp files.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery/research/store.h"
#include "orrery/support/sqlite.h"

namespace orrery::research {

// The fixed statements of the ledger database.
inline constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS cells(key TEXT PRIMARY KEY, 策略id TEXT, 品种 TEXT, 周期 TEXT,滑点 INTEGER, 段 TEXT, "
    "窗 TEXT, 版本 TEXT, 状态 TEXT, 收益率 REAL, raw TEXT)";
inline constexpr std::string_view kCreateBookIndex = "CREATE INDEX IF NOT EXISTS idx_口径 ON cells(周期, 滑点, 段, 窗)";
inline constexpr std::string_view kCreateCellIndex =
    "CREATE INDEX IF NOT EXISTS idx_格 ON cells(策略id, 品种, 周期, 滑点, 段, 窗)";
inline constexpr std::string_view kInsert =
    "INSERT OR REPLACE INTO cells(key,策略id,品种,周期,滑点,段,窗,版本,状态,收益率,raw) VALUES(?,?,?,?,?,?,?,?,?,?,?)";
inline constexpr int kBusyTimeoutMs = 8000;

struct 账本::Sql {
    support::Database db;
    std::optional<support::Statement> insert;
};

// The JSON-mode document: {"cells": {key: record, ...}, other members as read}, with an index from
// key to the record's position among the cells (positions only move when the migrations rebuild it).
struct 账本::Doc {
    Json data = Json{{"cells", Json::object()}};
    std::unordered_map<std::string, std::size_t> index;
    // The file was there but could not be read: keep it aside before the first write replaces it.
    bool keep_aside_before_write = false;

    Json::object_t& cells() { return data["cells"].get_ref<Json::object_t&>(); }
    const Json::object_t& cells() const { return data.at("cells").get_ref<const Json::object_t&>(); }
    void reindex();
    const Json* find(const std::string& key) const;
    // Replaces the record of a key in its place; a new key goes last.
    void put(const std::string& key, Json record);
};

struct 账本::BatchTimer {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::jthread thread;
};

// Which records a read wants; absent members do not narrow. `窗` is compared as window text.
struct 选取 {
    std::optional<std::string> 策略id;
    std::optional<std::string> 品种;
    std::optional<std::string> 周期;
    std::optional<std::string> 版本;
    std::optional<int64_t> 滑点;
    std::optional<std::string> 段;
    std::optional<std::string> 窗;
};

// The columns that counting reads need, without parsing the record.
struct 行摘 {
    std::string 策略id;
    std::string 品种;
    std::string 状态;
    double 收益率 = 0.0;
    std::string 窗;
};

struct LedgerInternals {
    // Runs `fn` and turns a database failure into 账本错误 naming the ledger file.
    template <class Fn>
    static auto guarded(const 账本& ledger, Fn&& fn) {
        const auto started = std::chrono::steady_clock::now();
        try {
            return fn();
        } catch (const support::SqliteError& error) {
            throw_translated(ledger, error, std::chrono::steady_clock::now() - started);
        }
    }
    [[noreturn]] static void throw_translated(const 账本& ledger, const support::SqliteError& error,
                                              std::chrono::steady_clock::duration waited);

    // The stored records a selection matches, in storage order.
    static std::vector<Json> select(const 账本& ledger, const 选取& which);
    // The counting columns of the records a selection matches.
    static std::vector<行摘> select_columns(const 账本& ledger, const 选取& which);
    static std::vector<格子> cells_of(const std::vector<Json>& records);

    static void open_sqlite(账本& ledger);
    static void import_legacy_json(账本& ledger);
    static void open_json(账本& ledger);
    static void flush_json(账本& ledger);
};

// The key migrations of a JSON-mode document; each returns whether it moved a record.
bool 迁移到滑点口径(Json& document);
bool 迁移到窗口口径(Json& document);

}  // namespace orrery::research
