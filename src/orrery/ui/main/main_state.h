#pragma once
// The main-window state file and its fallback copy in the per-user folder: which one is read, and a
// save that never raises.
#include <filesystem>
#include <string>

#include "orrery/support/json_fwd.h"
#include "orrery/support/naive_time.h"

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

// ---- the UI tick-status file ----
// Until a trading workbench exists in the process, the main window tells the background service
// when the user interface last took in market data, from the collector's own status file.

// The collector's status file: "collector-status.json" in the replay sandbox folder when one is
// configured, else "realtime-collector-status.json" in the runtime folder.
std::filesystem::path collector_status_path();

// The collector status: an empty object without the file, {"_error": text} when it cannot be read
// or parsed (or holds no object).
Json read_collector_status(const std::filesystem::path& path);

// The main window's tick-status record (ten keys) for a collector status, written at `now`.
Json main_window_tick_status(const Json& collector, support::NaiveTime now, double epoch_seconds);

}  // namespace orrery::ui::main
