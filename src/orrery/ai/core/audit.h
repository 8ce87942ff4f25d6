#pragma once
// The AI audit ledger "ai-audit.json": requests, tokens and failures per calendar day and feature
// id. Metering only: no prompt or reply text is ever stored. The gateway owns the one ledger of the
// process and books every chat call into it.
//
// One mutex is held over each booking (the file write included) and each query. A file that cannot
// be read or used is moved aside ("<name>.unreadable-<stamp>") before the first booking replaces it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery/support/json_fwd.h"
#include "orrery/support/naive_time.h"

namespace orrery::ai::core {

std::filesystem::path AI_AUDIT_PATH();  // RUNTIME_DIR/ai-audit.json
inline constexpr std::size_t RETENTION_DAYS = 90;

class AuditLog {
public:
    using Clock = std::function<support::NaiveTime()>;  // local date and time

    // An empty path means AI_AUDIT_PATH(); an empty clock the system's local time.
    explicit AuditLog(std::filesystem::path path = {}, Clock clock = {});

    const std::filesystem::path& path() const { return path_; }
    // Books one call of a feature: requests + 1, tokens + max(0, tokens), failed + 1 when not ok;
    // then drops the oldest days beyond RETENTION_DAYS and rewrites the file (a failed write is
    // silent; the booking stays in memory).
    void record(std::string_view feature_id, int64_t tokens, bool ok = true);
    // A copy of one day's feature map ("%Y-%m-%d"; empty: today).
    Json day_totals(std::string_view day = {}) const;
    // Feature id to total tokens over the days whose key starts with `month` (empty: every day), in
    // the order the features were first met.
    std::vector<std::pair<std::string, int64_t>> tokens_by_feature(std::string_view month = {}) const;
    Json data() const;

private:
    std::string day_key() const;
    void prune();
    void flush();

    std::filesystem::path path_;
    Clock clock_;
    mutable std::mutex mutex_;
    Json data_;
    bool unreadable_ = false;
};

}  // namespace orrery::ai::core
