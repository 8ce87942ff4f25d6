// Reading the results database's rows by column name, and turning stored cells into numbers, texts
// and times the way every loader of the database does.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "orrery/backtest/database.h"
#include "orrery/backtest/database_internal.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"

namespace orrery::backtest {

UnknownRunError::UnknownRunError(std::string_view run_id)
    : ResultValueError("回测结果不存在: " + std::string(run_id)) {}

namespace results_db {
namespace {

Json column_value(const support::Statement& stmt, int column) {
    switch (sqlite3_column_type(stmt.handle(), column)) {
        case SQLITE_NULL: return nullptr;
        case SQLITE_INTEGER: return stmt.column_int64(column);
        case SQLITE_FLOAT: return stmt.column_double(column);
        default: return stmt.column_text(column);  // text, and the bytes of a blob
    }
}

// A short, printable form of a stored value for error messages.
std::string shown(const Json& value) {
    std::string text = value.is_null() ? "NULL" : text_of(value);
    if (support::utf8_length(text) > 40) text = support::utf8_truncate(text, 40) + "…";
    return text;
}

}  // namespace

RunRow read_row(const support::Statement& stmt) {
    RunRow row = Json::object();
    const int columns = stmt.column_count();
    for (int column = 0; column < columns; ++column) row[stmt.column_name(column)] = column_value(stmt, column);
    return row;
}

std::vector<RunRow> read_rows(support::Statement& stmt) {
    std::vector<RunRow> rows;
    while (stmt.step()) rows.push_back(read_row(stmt));
    return rows;
}

std::string placeholders(std::size_t count) {
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        out += '?';
    }
    return out;
}

std::vector<std::string> clean_ids(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    out.reserve(ids.size());
    for (const std::string& id : ids) {
        if (!id.empty()) out.push_back(id);
    }
    return out;
}

std::size_t ids_per_statement(support::Database& db, std::size_t reserved) {
    const int limit = sqlite3_limit(db.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    const std::size_t usable = limit > 0 ? static_cast<std::size_t>(limit) : 999;
    return usable > reserved + 1 ? usable - reserved : 1;
}

// ---- stored values -----------------------------------------------------------------------------------

std::optional<double> opt_float(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return support::py_float(value.get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<int64_t> opt_int(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_unsigned()) {
        const auto n = value.get<uint64_t>();
        if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(n);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) {
        const double x = std::trunc(value.get<double>());
        // 2^63 is the first double beyond int64.
        if (!std::isfinite(x) || x < -9223372036854775808.0 || x >= 9223372036854775808.0) return std::nullopt;
        return static_cast<int64_t>(x);
    }
    if (value.is_string()) return support::py_int(value.get_ref<const std::string&>());
    return std::nullopt;
}

std::string text_of(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_number_float()) return support::py_repr(value.get<double>());
    if (value.is_number()) return value.dump();
    return value.dump();
}

std::optional<std::string> saved_text(const RunRow& row, std::string_view column) {
    const auto found = row.find(column);
    if (found == row.end()) return std::nullopt;
    const Json& value = *found;
    if (value.is_null()) return std::nullopt;
    if ((value.is_number() || value.is_boolean()) && opt_float(value) == 0.0) return std::nullopt;
    std::string text = support::strip(text_of(value));
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<double> saved_number(const RunRow& row, std::string_view column) {
    const auto found = row.find(column);
    if (found == row.end()) return std::nullopt;
    return opt_float(*found);
}

double required_double(const RunRow& row, std::string_view column) {
    const auto found = row.find(column);
    const Json value = found == row.end() ? Json() : *found;
    if (const auto number = opt_float(value)) return *number;
    throw ResultValueError(fmt::format("回测结果中的数值无法读取：{} = {}", column, shown(value)));
}

int64_t required_int(const RunRow& row, std::string_view column) {
    const auto found = row.find(column);
    const Json value = found == row.end() ? Json() : *found;
    if (const auto number = opt_int(value)) return *number;
    throw ResultValueError(fmt::format("回测结果中的整数无法读取：{} = {}", column, shown(value)));
}

// ---- stored times ------------------------------------------------------------------------------------

NaiveTime parse_stored_time(std::string_view text) {
    if (text.empty() || text == "NaT") return NaiveTime::not_a_time();
    const NaiveTime time = NaiveTime::parse(text);
    if (time.is_nat()) throw TimeTextError(fmt::format("回测结果中的时间无法识别：'{}'", shown(Json(std::string(text)))));
    return time;
}

std::string stored_time_text(NaiveTime time) { return time.is_nat() ? std::string("NaT") : time.to_string(); }

}  // namespace results_db
}  // namespace orrery::backtest
