#pragma once
// Where the system's files live: the installation root, the runtime folder, the canonical 1-minute
// CSV folder and the databases, with the replay-sandbox redirection.
//
// Paths are computed once per process state (see state_epoch): the first call of paths() resolves
// the installation root, the runtime folder and the database files, applying the replay-sandbox
// rule of OR_REPLAY_SANDBOX_DIR; later calls return the same values until the process state is
// reset (tests moving the installation root), when they are computed afresh.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orrery::support {

// The designed folder of the canonical 1-minute CSV files; OR_DATA_1M_DIR moves it (a drive-letter
// path cannot exist outside Windows).
inline constexpr std::string_view DEFAULT_DATA_1M_DIR = "E:/期货/1m-整理后";

// Environment variables read while the paths are computed.
inline constexpr const char* REPLAY_SANDBOX_ENV = "OR_REPLAY_SANDBOX_DIR";
inline constexpr const char* DATA_1M_DIR_ENV = "OR_DATA_1M_DIR";

// ---------------------------------------------------------------------------------------------
// Paths
struct Paths {
    std::filesystem::path PROJECT_DIR;   // installation root (absolute)
    std::filesystem::path RUNTIME_DIR;   // PROJECT_DIR/runtime, or <sandbox>/runtime
    std::filesystem::path DATA_1M_DIR;   // canonical 1-minute CSV folder, never moved by a sandbox
    std::filesystem::path FINPLOT_DIR;   // PROJECT_DIR/finplot
    std::filesystem::path DATABASE_DIR;  // PROJECT_DIR/数据库
    std::filesystem::path BACKTEST_DB_PATH;
    std::filesystem::path MARKET_1M_DB_PATH;
    std::filesystem::path MARKET_15M_DB_PATH;
    std::filesystem::path MARKET_1D_DB_PATH;
    std::filesystem::path REALTIME_TICK_DB_PATH;
    std::filesystem::path REALTIME_1M_DB_PATH;
    std::filesystem::path TRADING_DB_PATH;

    // Raw value of OR_REPLAY_SANDBOX_DIR at load (absent when unset), and the sandbox folder when
    // that value is non-empty. Only the configuration itself reads these.
    std::optional<std::string> SANDBOX_BOX;
    std::optional<std::filesystem::path> box;
};

// The paths of the current process state. The reference stays valid for the whole process.
const Paths& paths();

// Shorthands for the most used entries of paths().
inline const std::filesystem::path& project_dir() { return paths().PROJECT_DIR; }
inline const std::filesystem::path& runtime_dir() { return paths().RUNTIME_DIR; }

}  // namespace orrery::support
