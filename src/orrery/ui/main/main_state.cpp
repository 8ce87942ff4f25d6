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

}  // namespace orrery::ui::main
