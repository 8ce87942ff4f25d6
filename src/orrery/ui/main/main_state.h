#pragma once
// The main-window state file and its fallback copy in the per-user folder: which one is read, and a
// save that never raises.
#include <filesystem>
#include <string>

#include "orrery/support/json_fwd.h"

namespace orrery::ui::main {

// The remembered state: the fallback copy when it exists and the primary is missing or strictly
// older, else the primary. An empty object when the chosen file is missing, unreadable, damaged or
// holds no JSON object.
Json load_main_window_state(const std::filesystem::path& primary, const std::filesystem::path& fallback);

// Writes `state` atomically to `primary`, to `fallback` (with "_state_save_warning") when that
// fails on the file system. Never raises; false (and `error` set when given) when nothing was
// written.
bool save_main_window_state(const std::filesystem::path& primary, const std::filesystem::path& fallback,
                            const Json& state, std::string* error = nullptr);

}  // namespace orrery::ui::main
