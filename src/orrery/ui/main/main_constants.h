#pragma once
// Limits and file places the main window, its chart slicing and its workers share.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace orrery::ui::main {

// Selectable data windows in years, 1 to 20; a remembered window outside the list starts as 5.
inline constexpr int DATA_WINDOW_MIN_YEARS = 1;
inline constexpr int DATA_WINDOW_MAX_YEARS = 20;
inline constexpr int DEFAULT_DATA_WINDOW_YEARS = 5;

// A loaded frame of at most this many rows is plotted whole.
inline constexpr int64_t MAIN_CHART_FULL_LOAD_MAX_ROWS = 150000;
// Default slice of a larger frame.
inline constexpr int64_t MAIN_CHART_MAX_BARS = 20000;
// Slice around a chosen time and past an edge of the current slice.
inline constexpr int64_t MAIN_CHART_FOCUS_BARS = 12000;
// A plot that may merge bars hands the chart at most this many.
inline constexpr int64_t MAIN_CHART_ZOOMOUT_MAX_BARS = 6000;
// Hidden indicator columns travel with their bars under this prefix and their line's position.
inline constexpr std::string_view STRATEGY_OVERLAY_COL_PREFIX = "__overlay_";

inline constexpr std::string_view MAIN_WINDOW_STATE_FILE = "orrery-main-window-state.json";
inline constexpr std::string_view WORKSHOP_TREE_GROUP = "策略工坊";

inline constexpr std::string_view DEFAULT_SYMBOL = "L9999";
inline constexpr std::string_view DEFAULT_PERIOD = "15";
inline constexpr std::string_view DEFAULT_STRATEGY_ID = "turtle_breakout";
inline constexpr std::string_view DEFAULT_STRATEGY_NAME = "海龟突破策略";

// Timers of the window, in milliseconds.
inline constexpr int LIVE_REFRESH_INTERVAL_MS = 2500;
inline constexpr int TICK_STATUS_INTERVAL_MS = 2000;
inline constexpr int INITIAL_LOAD_DELAY_MS = 250;
inline constexpr int FIRST_BACKTEST_DELAY_MS = 300;
inline constexpr int PREWARM_DELAY_MS = 5000;
inline constexpr int WORKBENCH_REOPEN_DELAY_MS = 1600;
inline constexpr int LOGIN_PROMPT_DELAY_MS = 800;
inline constexpr int AUTO_WORKBENCH_DELAY_MS = 1200;
// After each workbench opening, the login prompt.
inline constexpr int WORKBENCH_LOGIN_PROMPT_DELAY_MS = 300;

// Both caches keep at most this many entries.
inline constexpr std::size_t CACHE_LIMIT = 12;

// RUNTIME_DIR/orrery-main-window-state.json (the sandbox's runtime folder in a replay sandbox).
std::filesystem::path main_window_state_path();
// The same name in the per-user local state folder, written only when the primary write fails.
std::filesystem::path fallback_main_window_state_path();
// RUNTIME_DIR/ui-workbench-open.flag: its existence says that the workbench is to be open.
std::filesystem::path workbench_open_flag_path();

}  // namespace orrery::ui::main
