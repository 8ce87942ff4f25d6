// The read side of the research ledger: single cells, rows, columns, version histories, untried
// pairs, and the book-wide queries (newest records, window books, tried pairs, headline counts).
// SQLite mode narrows every read in the database by bound values; JSON mode makes one pass over a
// snapshot of the document. Absence is never an error and never a result of zero.
#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "orrery/research/store_internal.h"
#include "orrery/support/pyjson.h"

namespace orrery::research {

namespace {

using SqlArg = std::variant<std::string, int64_t>;

// The fixed condition of a selection and its bound values.
std::pair<std::string, std::vector<SqlArg>> where_of(const 选取& which) {
    std::vector<std::string> parts;
    std::vector<SqlArg> args;
    const auto add_text = [&](const char* column, const std::optional<std::string>& value) {
        if (!value) return;
        parts.push_back(fmt::format("{}=?", column));
        args.emplace_back(*value);
    };
    add_text("策略id", which.策略id);
    add_text("品种", which.品种);
    add_text("周期", which.周期);
    add_text("版本", which.版本);
    if (which.滑点) {
        parts.emplace_back("滑点=?");
        args.emplace_back(*which.滑点);
    }
    add_text("段", which.段);
    add_text("窗", which.窗);
    if (parts.empty()) return {"1=1", {}};
    return {fmt::format("{}", fmt::join(parts, " AND ")), std::move(args)};
}

void bind_args(support::Statement& stmt, const std::vector<SqlArg>& args) {
    int index = 0;
    for (const SqlArg& arg : args) {
        ++index;
        std::visit([&](const auto& value) { stmt.bind(index, value); }, arg);
    }
}

bool matches(const 格子& cell, const 选取& which) {
    return (!which.策略id || cell.策略id == *which.策略id) && (!which.品种 || cell.品种 == *which.品种) &&
           (!which.周期 || cell.周期 == *which.周期) && (!which.版本 || cell.版本 == *which.版本) &&
           (!which.滑点 || cell.滑点 == *which.滑点) && (!which.段 || cell.段 == *which.段) &&
           (!which.窗 || 窗文本(cell.年限) == *which.窗);
}

选取 book(std::string_view 周期, int64_t 滑点, std::string_view 段, std::optional<double> 年限) {
    选取 which;
    which.周期 = std::string(周期);
    which.滑点 = 滑点;
    which.段 = std::string(段);
    which.窗 = 窗文本(年限);
    return which;
}

std::string member_text(const Json& record, const char* name, std::string_view fallback) {
    const auto found = record.find(name);
    if (found == record.end() || found->is_null()) return std::string(fallback);
    if (found->is_string()) return found->get<std::string>();
    return found->dump();
}

}  // namespace

// ---- selections ------------------------------------------------------------------------------------------

std::vector<Json> LedgerInternals::select(const 账本& ledger, const 选取& which) {
    std::vector<Json> records;
    if (!ledger.sqlite_) {
        for (const Json& record : ledger.document_snapshot()) {
            if (matches(格子::from_stored(record), which)) records.push_back(record);
        }
        return records;
    }
    const auto [where, args] = where_of(which);
    std::vector<std::string> raws;
    {
        std::lock_guard lock(ledger.lock_);
        guarded(ledger, [&] {
            support::Statement stmt(ledger.sql_->db, "SELECT raw FROM cells WHERE " + where);
            bind_args(stmt, args);
            while (stmt.step()) raws.push_back(stmt.column_text(0));
        });
    }
    records.reserve(raws.size());
    for (const std::string& raw : raws) records.push_back(support::json_loads(raw));
    return records;
}

std::vector<行摘> LedgerInternals::select_columns(const 账本& ledger, const 选取& which) {
    std::vector<行摘> rows;
    if (!ledger.sqlite_) {
        for (const Json& record : ledger.document_snapshot()) {
            const 格子 cell = 格子::from_stored(record);
            if (matches(cell, which)) rows.push_back({cell.策略id, cell.品种, cell.状态, cell.收益率, 窗文本(cell.年限)});
        }
        return rows;
    }
    const auto [where, args] = where_of(which);
    std::lock_guard lock(ledger.lock_);
    guarded(ledger, [&] {
        support::Statement stmt(ledger.sql_->db, "SELECT 策略id, 品种, 状态, 收益率, 窗 FROM cells WHERE " + where);
        bind_args(stmt, args);
        while (stmt.step()) {
            rows.push_back({stmt.column_text(0), stmt.column_text(1), stmt.column_text(2), stmt.column_double(3),
                            stmt.column_text(4)});
        }
    });
    return rows;
}

std::vector<格子> LedgerInternals::cells_of(const std::vector<Json>& records) {
    std::vector<格子> cells;
    cells.reserve(records.size());
    for (const Json& record : records) cells.push_back(格子::from_stored(record));
    return cells;
}

std::vector<Json> 账本::document_snapshot() const {
    std::lock_guard lock(lock_);
    std::vector<Json> records;
    records.reserve(doc_->cells().size());
    for (const auto& entry : doc_->cells()) records.push_back(entry.second);
    return records;
}

// ---- single cells, rows, columns, versions ----------------------------------------------------------------

std::optional<格子> 账本::读一格(std::string_view 策略id, std::string_view 品种, std::string_view 周期,
                                 std::string_view 版本, int64_t 滑点, std::string_view 段,
                                 std::optional<double> 年限) const {
    const std::optional<Json> record = 原始记录(cell_key(策略id, 品种, 周期, 版本, 滑点, 段, 年限));
    if (!record || record->empty()) return std::nullopt;
    return 格子::from_stored(*record);
}

bool 账本::试过没有(std::string_view 策略id, std::string_view 品种, std::string_view 周期, std::string_view 版本,
                   int64_t 滑点, std::string_view 段, std::optional<double> 年限) const {
    return 读一格(策略id, 品种, 周期, 版本, 滑点, 段, 年限).has_value();
}

std::vector<格子> 账本::一行(std::string_view 策略id, std::string_view 周期, int64_t 滑点, std::string_view 段,
                              std::optional<double> 年限) const {
    选取 which = book(周期, 滑点, 段, 年限);
    if (周期.empty()) which.周期.reset();
    which.策略id = std::string(策略id);
    return LedgerInternals::cells_of(LedgerInternals::select(*this, which));
}

std::vector<格子> 账本::一列(std::string_view 品种, std::string_view 周期, int64_t 滑点, std::string_view 段,
                              std::optional<double> 年限) const {
    选取 which = book(周期, 滑点, 段, 年限);
    if (周期.empty()) which.周期.reset();
    which.品种 = std::string(品种);
    return LedgerInternals::cells_of(LedgerInternals::select(*this, which));
}

std::vector<格子> 账本::全部() const { return LedgerInternals::cells_of(LedgerInternals::select(*this, 选取{})); }

std::vector<格子> 账本::版本史(std::string_view 策略id, std::string_view 品种, std::string_view 周期, int64_t 滑点,
                                std::string_view 段, std::optional<double> 年限) const {
    选取 which = book(周期, 滑点, 段, 年限);
    which.策略id = std::string(策略id);
    which.品种 = std::string(品种);
    std::vector<格子> versions = LedgerInternals::cells_of(LedgerInternals::select(*this, which));
    std::stable_sort(versions.begin(), versions.end(),
                     [](const 格子& a, const 格子& b) { return 版本在前(a.版本, b.版本); });
    return versions;
}

std::optional<格子> 账本::最新版(std::string_view 策略id, std::string_view 品种, std::string_view 周期,
                                 int64_t 滑点, std::string_view 段, std::optional<double> 年限) const {
    std::vector<格子> versions = 版本史(策略id, 品种, 周期, 滑点, 段, 年限);
    if (versions.empty()) return std::nullopt;
    return std::move(versions.back());
}

std::vector<品种对> 账本::空格(const std::vector<std::string>& 策略ids, const std::vector<std::string>& 品种们,
                             std::string_view 周期, std::string_view 版本, int64_t 滑点, std::string_view 段,
                             std::optional<double> 年限) const {
    const std::set<品种对> tried = 已试对(周期, 版本, 滑点, 段, 年限);
    std::vector<品种对> empty;
    for (const std::string& strategy : 策略ids) {
        for (const std::string& symbol : 品种们) {
            品种对 pair{strategy, symbol};
            if (!tried.contains(pair)) empty.push_back(std::move(pair));
        }
    }
    return empty;
}

// ---- book queries ------------------------------------------------------------------------------------------

std::map<品种对, Json> 账本::口径最新版原始(std::string_view 周期, int64_t 滑点, std::string_view 段,
                                         std::optional<double> 年限) const {
    std::map<品种对, Json> newest;
    if (sqlite_) {
        // The pair and the version come from their columns, so only the winning records are parsed.
        struct Held {
            std::string version;
            std::string raw;
        };
        std::map<品种对, Held> held;
        const auto [where, args] = where_of(book(周期, 滑点, 段, 年限));
        {
            std::lock_guard lock(lock_);
            LedgerInternals::guarded(*this, [&] {
                support::Statement stmt(sql_->db, "SELECT 策略id, 品种, 版本, raw FROM cells WHERE " + where);
                bind_args(stmt, args);
                while (stmt.step()) {
                    Held row{stmt.column_text(2), stmt.column_text(3)};
                    auto [at, added] = held.try_emplace({stmt.column_text(0), stmt.column_text(1)}, std::move(row));
                    if (!added && !版本在前(row.version, at->second.version)) at->second = std::move(row);
                }
            });
        }
        for (auto& [pair, row] : held) newest.emplace(pair, support::json_loads(row.raw));
        return newest;
    }
    for (Json& record : LedgerInternals::select(*this, book(周期, 滑点, 段, 年限))) {
        品种对 pair{member_text(record, "策略id", ""), member_text(record, "品种", "")};
        const auto held = newest.find(pair);
        if (held == newest.end()) {
            newest.emplace(std::move(pair), std::move(record));
            continue;
        }
        // The greater version wins; of equal labels the record met later.
        if (!版本在前(member_text(record, "版本", "v1"), member_text(held->second, "版本", "v1"))) {
            held->second = std::move(record);
        }
    }
    return newest;
}

std::map<std::optional<double>, int64_t> 账本::窗账计数(std::string_view 周期, int64_t 滑点,
                                                       std::string_view 段) const {
    选取 which = book(周期, 滑点, 段, std::nullopt);
    which.窗.reset();
    std::map<std::optional<double>, int64_t> counts;
    for (const 行摘& row : LedgerInternals::select_columns(*this, which)) ++counts[归一年限(Json(row.窗))];
    return counts;
}

std::set<品种对> 账本::已试对(std::string_view 周期, std::string_view 版本, int64_t 滑点, std::string_view 段,
                             std::optional<double> 年限) const {
    选取 which = book(周期, 滑点, 段, 年限);
    which.版本 = std::string(版本);
    std::set<品种对> tried;
    for (行摘& row : LedgerInternals::select_columns(*this, which)) {
        tried.emplace(std::move(row.策略id), std::move(row.品种));
    }
    return tried;
}

统计数 账本::统计(const std::vector<std::string>& 策略ids, const std::vector<std::string>& 品种们,
                  std::string_view 周期, std::string_view 版本, int64_t 滑点, std::string_view 段,
                  std::optional<double> 年限) const {
    const bool scoped = !策略ids.empty() && !品种们.empty() && !周期.empty();
    std::vector<行摘> rows;
    if (scoped) {
        选取 which = book(周期, 滑点, 段, 年限);
        which.版本 = std::string(版本);
        const std::set<std::string> strategies(策略ids.begin(), 策略ids.end());
        const std::set<std::string> symbols(品种们.begin(), 品种们.end());
        for (行摘& row : LedgerInternals::select_columns(*this, which)) {
            if (strategies.contains(row.策略id) && symbols.contains(row.品种)) rows.push_back(std::move(row));
        }
    } else {
        rows = LedgerInternals::select_columns(*this, 选取{});
    }
    统计数 counts;
    counts.已试 = static_cast<int64_t>(rows.size());
    counts.总格子 = scoped ? static_cast<int64_t>(策略ids.size() * 品种们.size()) : counts.已试;
    counts.空格 = std::max<int64_t>(0, counts.总格子 - counts.已试);
    for (const 行摘& row : rows) {
        if (row.状态 == research::跑过) {
            ++counts.跑过;
            if (row.收益率 > 0.0) ++counts.赚钱的;
        } else if (row.状态 == research::不用试) {
            ++counts.不用试;
        } else if (row.状态 == research::跑失败) {
            ++counts.跑失败;
        }
    }
    return counts;
}

}  // namespace orrery::research
