// Run identity: which saved runs are the same thing, so that a new save replaces the old copy.
#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <array>
#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "orrery/backtest/database.h"
#include "orrery/backtest/database_internal.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"

namespace orrery::backtest {
namespace results_db {
namespace {

// Free notes never make two runs different.
constexpr std::array<std::string_view, 3> kNoteKeys = {"备注", "note", "remark"};

// The parameters in canonical form: notes dropped from the top level, every object's keys sorted,
// ", " and ": " separators, non-ASCII kept; unreadable text as it stands.
std::string parameter_part(std::string_view parameters_json) {
    Json value;
    try {
        value = support::json_loads(parameters_json.empty() ? std::string_view("{}") : parameters_json);
    } catch (const support::JsonError&) {
        return std::string(parameters_json);
    }
    if (value.is_object()) {
        for (const std::string_view key : kNoteKeys) value.erase(std::string(key));
    }
    support::DumpOptions options;
    options.ensure_ascii = false;
    options.sort_keys = true;
    return support::json_dumps(value, options);
}

NaiveTime window_time(std::string_view text) {
    if (text.empty()) return NaiveTime::not_a_time();
    return NaiveTime::parse(support::utf8_truncate(text, 19));
}

// The data window's width in months: whole days (rounded down) / 30, rounded half to even.
std::string width_part(std::string_view data_start, std::string_view data_end) {
    const NaiveTime end = window_time(data_end);
    const NaiveTime start = window_time(data_start);
    if (end.is_nat() || start.is_nat()) return {};
    const int64_t difference = end.nanos() - start.nanos();
    int64_t days = difference / NaiveTime::kNanosPerDay;
    if (difference % NaiveTime::kNanosPerDay != 0 && difference < 0) --days;
    const double months = support::py_round(static_cast<double>(days) / 30.0);
    return std::to_string(static_cast<int64_t>(months));
}

std::string upper(const std::string& text) { return support::from_qstring(support::to_qstring(text).toUpper()); }

}  // namespace

std::string run_identity_text(std::string_view symbol, std::string_view period, std::string_view strategy_id,
                              std::string_view parameters_json, std::string_view data_start,
                              std::string_view data_end) {
    std::string text = upper(support::strip(symbol));
    text += '|';
    text += support::strip(period);
    text += '|';
    text += support::strip(strategy_id);
    text += '|';
    text += parameter_part(parameters_json);
    text += '|';
    text += width_part(data_start, data_end);
    return text;
}

}  // namespace results_db

std::string run_identity_fingerprint(std::string_view symbol, std::string_view period, std::string_view strategy_id,
                                     std::string_view parameters_json, std::string_view data_start,
                                     std::string_view data_end) {
    const std::string text =
        results_db::run_identity_text(symbol, period, strategy_id, parameters_json, data_start, data_end);
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray(text.data(), static_cast<qsizetype>(text.size())), QCryptographicHash::Sha1);
    return digest.toHex().toStdString();
}

}  // namespace orrery::backtest
