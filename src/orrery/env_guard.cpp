#include "orrery/env_guard.h"

#include <QtGlobal>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "orrery/platform/message_box.h"
#include "orrery/support/install_root.h"

namespace orrery::env_guard {
namespace {

std::atomic<bool> packaged{false};

std::string local_time_text() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::localtime_r(&now, &parts);
    char text[32];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return std::string(text, length);
}

std::filesystem::path resolved(const std::filesystem::path& path) {
    return std::filesystem::weakly_canonical(std::filesystem::absolute(path));
}

}  // namespace

GuardPaths guard_paths() {
    GuardPaths paths;
    std::error_code error;
    paths.PROJECT_DIR = std::filesystem::weakly_canonical(support::install_root(), error);
    if (error) paths.PROJECT_DIR = support::install_root();
    paths.EXPECTED_VENV_DIR = paths.PROJECT_DIR / ".venv";
    paths.RUNTIME_DIR = paths.PROJECT_DIR / "runtime";
    paths.GUARD_LOG_PATH = paths.RUNTIME_DIR / "env-guard.log";
    paths.OVERRIDE_FLAG_PATH = paths.RUNTIME_DIR / "env-guard-override.flag";
    return paths;
}

std::vector<std::string> sanitize_network_env() {
    std::vector<std::string> removed;
    for (const char* name : PROXY_VARS) {
        if (std::getenv(name) != nullptr) removed.emplace_back(name);
        ::unsetenv(name);
    }
    ::setenv("NO_PROXY", "*", 1);
    ::setenv("no_proxy", "*", 1);
    return removed;
}

std::string package_version(std::string_view name) {
    if (name == "PySide6") return qVersion();
    return "?";
}

std::string fingerprint(std::string_view role, std::span<const std::string> removed_proxies) {
    std::string text = "role=";
    text.append(role);
    text += " exe=" + support::executable_path().string();
    text += " tqsdk=" + package_version("tqsdk");
    text += " websockets=" + package_version("websockets");
    text += " PySide6=" + package_version("PySide6");
    if (!removed_proxies.empty()) {
        text += " stripped_proxy=";
        for (size_t i = 0; i < removed_proxies.size(); ++i) {
            if (i > 0) text += ',';
            text += removed_proxies[i];
        }
    }
    return text;
}

void set_packaged_build(bool value) { packaged.store(value); }
bool packaged_build() { return packaged.load(); }

bool program_in_environment(const std::filesystem::path& program, const std::filesystem::path& venv_dir) {
    try {
        const std::filesystem::path file = resolved(program);
        const std::filesystem::path venv = resolved(venv_dir);
        for (std::filesystem::path folder = file.parent_path(); !folder.empty(); folder = folder.parent_path()) {
            if (folder == venv) return true;
            if (folder == folder.root_path()) break;
        }
        return false;
    } catch (...) {
        return false;
    }
}

bool interpreter_ok() {
    const char* frozen = std::getenv("OR_FROZEN_BUILD");
    if (frozen != nullptr && std::string_view(frozen) == "1") return true;
    if (packaged_build()) return true;
    try {
        const std::filesystem::path program = support::executable_path();
        if (program.empty()) return false;
        return program_in_environment(program, guard_paths().EXPECTED_VENV_DIR);
    } catch (...) {
        return false;
    }
}

std::string refusal_message(std::string_view role, const GuardPaths& paths) {
    std::string text = "环境指纹不符，拒绝启动：";
    text.append(role);
    text += "\n当前解释器：" + support::executable_path().string();
    text += "\n要求的专属环境：" + (paths.EXPECTED_VENV_DIR / "Scripts" / "pythonw.exe").string();
    text += "\n（排障旁路：创建 " + paths.OVERRIDE_FLAG_PATH.string() + " 后可临时放行）";
    return text;
}

void log(std::string_view line) {
    try {
        const GuardPaths paths = guard_paths();
        std::error_code error;
        std::filesystem::create_directories(paths.RUNTIME_DIR, error);
        const int fd = ::open(paths.GUARD_LOG_PATH.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return;
        std::string record = local_time_text();
        record += ' ';
        record.append(line);
        record += '\n';
        // One write, so lines of processes starting together never interleave.
        (void)!::write(fd, record.data(), record.size());
        ::close(fd);
    } catch (...) {
        // Logging never stops a start.
    }
}

void bootstrap_process(std::string_view role, bool ui_popup) {
    const std::vector<std::string> removed = sanitize_network_env();
    const std::string fp = fingerprint(role, removed);
    if (interpreter_ok()) {
        log(std::string(VERDICT_OK) + fp);
        return;
    }
    const GuardPaths paths = guard_paths();
    std::error_code error;
    if (std::filesystem::exists(paths.OVERRIDE_FLAG_PATH, error)) {
        log(std::string(VERDICT_OVERRIDE) + fp);
        return;
    }
    const std::string message = refusal_message(role, paths);
    log(std::string(VERDICT_REFUSED) + fp);
    if (ui_popup) platform::show_message_box(REFUSAL_TITLE, message, REFUSAL_BOX_STYLE);
    throw ExitRequest(REFUSED_EXIT_STATUS);
}

}  // namespace orrery::env_guard
