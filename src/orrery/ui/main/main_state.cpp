#include "orrery/ui/main/main_state.h"

#include <nlohmann/json.hpp>

#include "orrery/support/atomic_file.h"
#include "orrery/support/json_utils.h"
#include "orrery/trading/runtime_env.h"
#include "orrery/support/paths.h"
#include "orrery/ui/main/main_constants.h"

namespace orrery::ui::main {

std::filesystem::path main_window_state_path() {
    return support::runtime_dir() / std::string(MAIN_WINDOW_STATE_FILE);
}

std::filesystem::path fallback_main_window_state_path() {
    return trading::runtime_env::local_state_dir() / std::string(MAIN_WINDOW_STATE_FILE);
}

std::filesystem::path workbench_open_flag_path() { return support::runtime_dir() / "ui-workbench-open.flag"; }

Json load_main_window_state(const std::filesystem::path& primary, const std::filesystem::path& fallback) {
    std::error_code error;
    std::filesystem::path chosen = primary;
    if (std::filesystem::exists(fallback, error)) {
        if (!std::filesystem::exists(primary, error)) {
            chosen = fallback;
        } else {
            std::error_code e1;
            std::error_code e2;
            const auto primary_time = std::filesystem::last_write_time(primary, e1);
            const auto fallback_time = std::filesystem::last_write_time(fallback, e2);
            if (!e1 && !e2 && fallback_time > primary_time) chosen = fallback;
        }
    }
    try {
        if (!std::filesystem::exists(chosen, error)) return Json::object();
        Json parsed = Json::parse(support::read_file(chosen));
        return parsed.is_object() ? parsed : Json::object();
    } catch (const std::exception&) {
        return Json::object();
    }
}

bool save_main_window_state(const std::filesystem::path& primary, const std::filesystem::path& fallback,
                            const Json& state, std::string* error) {
    try {
        support::save_json_atomic(primary, state, fallback);
        return true;
    } catch (const std::exception& failure) {
        if (error != nullptr) *error = failure.what();
    } catch (...) {
        if (error != nullptr) *error = "unknown error";
    }
    return false;
}

// ---- the UI tick-status file ----------------------------------------------------------------------

std::filesystem::path collector_status_path() {
    const support::Paths& paths = support::paths();
    if (paths.box) return *paths.box / "collector-status.json";
    return paths.RUNTIME_DIR / "realtime-collector-status.json";
}

Json read_collector_status(const std::filesystem::path& path) {
    try {
        std::error_code error;
        if (!std::filesystem::exists(path, error)) {
            if (error) throw std::filesystem::filesystem_error("collector status not reachable", path, error);
            return Json::object();
        }
        Json parsed = Json::parse(support::read_file(path));
        if (!parsed.is_object()) return Json{{"_error", "collector status is not a JSON object"}};
        return parsed;
    } catch (const std::exception& e) {
        return Json{{"_error", e.what()}};
    }
}

Json main_window_tick_status(const Json& collector, support::NaiveTime now, double epoch_seconds) {
    const auto field = [](const Json& record, const char* key) {
        if (!record.is_object()) return Json(nullptr);
        const auto it = record.find(key);
        return it != record.end() ? *it : Json(nullptr);
    };
    Json latest = field(collector, "latest_tick");
    if (!latest.is_object()) latest = Json::object();
    Json record = Json::object();
    record["updated_at"] = now.to_string();
    record["consumed_at_epoch"] = epoch_seconds;
    record["status_source"] = "main_window_collector_status";
    record["workbench_panel_open"] = false;
    record["batch_size"] = 0;
    record["pending_buffer"] = 0;
    Json tick = Json::object();
    for (const char* key : {"symbol", "datetime", "received_at", "last_price"}) tick[key] = field(latest, key);
    record["latest_tick"] = std::move(tick);
    record["collector_status"] = field(collector, "status");
    record["collector_updated_at"] = field(collector, "updated_at");
    record["collector_tick_age_seconds"] = field(collector, "tick_age_seconds");
    return record;
}

}  // namespace orrery::ui::main
