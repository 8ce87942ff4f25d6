#pragma once
// Environment guard: the first action of an entry process.
//
// It removes every proxy variable from the process environment and sets NO_PROXY / no_proxy to "*"
// (children inherit the cleaned environment), checks that the process runs as the installation's
// own program, and appends one line to "env-guard.log" in the installation's own runtime folder
// (never a replay sandbox's): the verdict, then an environment fingerprint. A refused start shows
// a message box when asked to and ends the process with exit status 3 by raising ExitRequest,
// which the executable's entry turns into the exit status.
//
// The guard uses nothing of the configuration: it derives the installation folder itself (the
// same rule, through orrery::support::install_root()).
#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orrery::env_guard {

// The twelve proxy variables, in the order they are removed and reported.
inline constexpr std::array<const char*, 12> PROXY_VARS = {
    "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "SOCKS_PROXY", "WS_PROXY", "WSS_PROXY",
    "http_proxy", "https_proxy", "all_proxy", "socks_proxy", "ws_proxy", "wss_proxy"};

inline constexpr std::string_view VERDICT_OK = "OK ";
inline constexpr std::string_view VERDICT_OVERRIDE = "ALARM-OVERRIDE 外来解释器放行（旁路旗标存在） ";
inline constexpr std::string_view VERDICT_REFUSED = "ALARM-REFUSED ";
inline constexpr std::string_view REFUSAL_TITLE = "交易软件环境保护";
inline constexpr unsigned REFUSAL_BOX_STYLE = 4112;  // error icon, system-modal
inline constexpr int REFUSED_EXIT_STATUS = 3;

// A request to end the process with a status, raised where the process must stop and turned into
// the exit status by the executable's entry (as an interpreter's exit request would be).
class ExitRequest {
public:
    explicit ExitRequest(int status) : status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

struct GuardPaths {
    std::filesystem::path PROJECT_DIR;         // installation folder, absolute, links resolved
    std::filesystem::path EXPECTED_VENV_DIR;   // PROJECT_DIR/.venv
    std::filesystem::path RUNTIME_DIR;         // PROJECT_DIR/runtime, also in a replay sandbox
    std::filesystem::path GUARD_LOG_PATH;      // RUNTIME_DIR/env-guard.log
    std::filesystem::path OVERRIDE_FLAG_PATH;  // RUNTIME_DIR/env-guard-override.flag
};
GuardPaths guard_paths();

// Removes the proxy variables and sets NO_PROXY and no_proxy to "*"; returns the names that were
// set (an empty value counts), in table order.
std::vector<std::string> sanitize_network_env();

// "role=<role> exe=<program> tqsdk=<v> websockets=<v> PySide6=<v>", then
// " stripped_proxy=<A,B,...>" only when names are given.
std::string fingerprint(std::string_view role, std::span<const std::string> removed_proxies = {});

// The installed version of a library the fingerprint names, "?" when it cannot be told. The Qt
// binding ("PySide6") is the Qt library the program is built on; the Python libraries are not
// looked up, which keeps the guard cheap.
std::string package_version(std::string_view name);

// The packaged-build flag: set by the executable for itself (a build property); false otherwise.
void set_packaged_build(bool packaged);
bool packaged_build();

// Accepted when OR_FROZEN_BUILD is exactly "1", when the process is the packaged build, or when
// the program file lies below EXPECTED_VENV_DIR.
bool interpreter_ok();
// Whether `venv_dir` is an ancestor of `program` at any depth, both made absolute with links
// resolved; the program path is not its own ancestor. Any error gives false.
bool program_in_environment(const std::filesystem::path& program, const std::filesystem::path& venv_dir);

// The text of the refusal message box.
std::string refusal_message(std::string_view role, const GuardPaths& paths);

// Appends "<local time> <line>\n" to the guard log, creating the runtime folder; never fails.
void log(std::string_view line);

// Cleans the environment, logs the verdict and returns when the start may go on. Otherwise shows
// the message box (when `ui_popup`) and raises ExitRequest(3).
void bootstrap_process(std::string_view role, bool ui_popup = false);

}  // namespace orrery::env_guard
