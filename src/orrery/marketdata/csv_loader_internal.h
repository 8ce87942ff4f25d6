#pragma once
// Small pieces shared by the source files of the market-data loader; not for other modules.
#include <sqlite3.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <string>
#include <system_error>
#include <cstdlib>

#include "orrery/support/install_root.h"
#include "orrery/support/naive_time.h"
#include "orrery/support/sqlite.h"

namespace orrery::marketdata::internal {

// A CSV or table cell read as a number as pandas' to_numeric(errors="coerce") reads it: blanks
// around it allowed, an optional sign, decimal or exponent forms, "inf" and "nan"; NaN otherwise.
inline double parse_number_field(std::string_view text) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r')) --end;
    if (begin == end) return kNaN;
    if (*begin == '+') {
        ++begin;
        if (begin == end || *begin == '+' || *begin == '-') return kNaN;
    }
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ptr != end) return kNaN;
    if (ec == std::errc::result_out_of_range) {
        // Over- or underflow: from_chars leaves the value untouched; take strtod's answer.
        value = std::strtod(std::string(begin, end).c_str(), nullptr);
    } else if (ec != std::errc()) {
        return kNaN;
    }
    return value;
}

// Empties the latest stored bucket cache of the market-history tables.
void clear_market_latest_bucket_cache();

// Replaces the main-contract resolver that csv_loader::current_main_contract_for_symbol asks
// first, for tests of its own fallback; an empty function restores the real resolver.
void set_main_contract_resolver_for_testing(std::function<std::string(std::string_view)> resolver);

// A numeric result column: NULL (or a blob) is missing, text is read as a number, anything else
// as stored.
inline double column_number(support::Statement& stmt, int column) {
    switch (sqlite3_column_type(stmt.handle(), column)) {
        case SQLITE_NULL:
        case SQLITE_BLOB: return std::numeric_limits<double>::quiet_NaN();
        case SQLITE_TEXT: return parse_number_field(stmt.column_text(column));
        default: return stmt.column_double(column);
    }
}

// Modification time of a file in seconds (with fractions); nothing when its status is unreadable.
std::optional<double> file_mtime_seconds(const std::filesystem::path& path);

// A process-wide map guarded by one mutex that is never held across file or database access;
// it empties itself when the process state epoch moves on (tests pointing at a new installation).
template <class Key, class Value>
class EpochMap {
public:
    std::optional<Value> get(const Key& key) {
        std::lock_guard lock(mutex_);
        refresh_locked();
        const auto it = map_.find(key);
        if (it == map_.end()) return std::nullopt;
        return it->second;
    }
    void put(const Key& key, Value value) {
        std::lock_guard lock(mutex_);
        refresh_locked();
        map_.insert_or_assign(key, std::move(value));
    }
    void clear() {
        std::lock_guard lock(mutex_);
        map_.clear();
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        refresh_locked();
        return map_.size();
    }

private:
    void refresh_locked() {
        const uint64_t epoch = support::state_epoch();
        if (epoch_ != epoch) {
            map_.clear();
            epoch_ = epoch;
        }
    }

    std::mutex mutex_;
    std::map<Key, Value, std::less<>> map_;
    std::optional<uint64_t> epoch_;
};

}  // namespace orrery::marketdata::internal
