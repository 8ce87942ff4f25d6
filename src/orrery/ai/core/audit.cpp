#include "orrery/ai/core/audit.h"

#include <algorithm>
#include <cmath>

#include <QtGlobal>

#include "orrery/ai/core/json_values.h"
#include "orrery/support/paths.h"
#include "orrery/support/error.h"
#include "orrery/support/pyjson.h"
#include "orrery/workshop/local_clock.h"

namespace orrery::ai::core {
namespace {

}  // namespace

std::filesystem::path AI_AUDIT_PATH() { return support::runtime_dir() / "ai-audit.json"; }

AuditLog::AuditLog(std::filesystem::path path, Clock clock)
    : path_(path.empty() ? AI_AUDIT_PATH() : std::move(path)), clock_(clock ? std::move(clock) : Clock(workshop::local_now)) {
    data_ = Json{{"days", Json::object()}};
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec)) return;
    try {
        Json doc = support::load_json_file(path_);
        if (doc.is_object() && doc.contains("days") && doc["days"].is_object()) {
            data_ = std::move(doc);
            return;
        }
        qWarning("AI 审计账 %s 的格式不对，按空账开始", path_.string().c_str());
    } catch (const std::exception& failure) {
        qWarning("AI 审计账 %s 读不了，按空账开始（%s）", path_.string().c_str(), user_error_text(failure).c_str());
    }
    unreadable_ = true;
}

std::string AuditLog::day_key() const { return clock_().to_string().substr(0, 10); }

void AuditLog::record(std::string_view feature_id, int64_t tokens, bool ok) {
    const std::string day = day_key();
    std::lock_guard lock(mutex_);
    Json& days = data_["days"];
    if (!days.is_object()) days = Json::object();
    Json& features = days[day];
    if (!features.is_object()) features = Json::object();
    Json& entry = features[std::string(feature_id)];
    if (!entry.is_object()) entry = Json{{"requests", 0}, {"tokens", 0}, {"failed", 0}};
    const int64_t requests = stored_count(entry, "requests") + 1;
    const int64_t total = stored_count(entry, "tokens") + std::max<int64_t>(0, tokens);
    entry["requests"] = requests;
    entry["tokens"] = total;
    if (!ok) entry["failed"] = stored_count(entry, "failed") + 1;
    prune();
    flush();
}

void AuditLog::prune() {
    Json& days = data_["days"];
    if (days.size() <= RETENTION_DAYS) return;
    std::vector<std::string> keys;
    for (const auto& [key, _] : days.items()) keys.push_back(key);
    std::sort(keys.begin(), keys.end());  // "%Y-%m-%d" text order is date order
    for (std::size_t i = 0; i + RETENTION_DAYS < keys.size(); ++i) days.erase(keys[i]);
}

void AuditLog::flush() { write_store_document(path_, data_, unreadable_, "AI 审计账", "记录先留在内存里"); }

Json AuditLog::day_totals(std::string_view day) const {
    const std::string key = day.empty() ? day_key() : std::string(day);
    std::lock_guard lock(mutex_);
    const auto days = data_.find("days");
    if (days == data_.end() || !days->is_object()) return Json::object();
    const auto it = days->find(key);
    return it != days->end() && it->is_object() ? *it : Json::object();
}

std::vector<std::pair<std::string, int64_t>> AuditLog::tokens_by_feature(std::string_view month) const {
    std::vector<std::pair<std::string, int64_t>> totals;
    std::lock_guard lock(mutex_);
    const auto days = data_.find("days");
    if (days == data_.end() || !days->is_object()) return totals;
    for (const auto& [day, features] : days->items()) {
        if (!month.empty() && day.rfind(month, 0) != 0) continue;
        if (!features.is_object()) continue;
        for (const auto& [feature, entry] : features.items()) {
            auto it = std::find_if(totals.begin(), totals.end(), [&](const auto& t) { return t.first == feature; });
            if (it == totals.end()) {
                totals.emplace_back(feature, 0);
                it = std::prev(totals.end());
            }
            it->second += stored_count(entry, "tokens");
        }
    }
    return totals;
}

Json AuditLog::data() const {
    std::lock_guard lock(mutex_);
    return data_;
}

}  // namespace orrery::ai::core
