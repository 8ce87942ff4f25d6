#include "orrery/ui/single_instance.h"

#include <filesystem>

#include <fmt/format.h>

#include "orrery/process_guard.h"
#include "orrery/support/identity.h"

namespace orrery::ui {
namespace {

constexpr std::string_view kMainWindowKey = "orrery_main_window_v1";
constexpr std::string_view kSandboxPrefix = "orrery_replay_sandbox_";
constexpr std::string_view kSandboxFolderStem = "replay-sandbox-";

// The last component of a path as a path library names it: "." components and trailing
// separators do not count.
std::string last_component(std::string_view path) {
    std::string last;
    for (const std::filesystem::path& part : std::filesystem::path(path)) {
        const std::string text = part.string();
        if (text.empty() || text == "." || text == "/") continue;
        last = text;
    }
    return last;
}

std::string remove_all(std::string text, std::string_view what) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
    return text;
}

}  // namespace

std::string single_instance_key(std::string_view sandbox_dir) {
    if (sandbox_dir.empty()) return std::string(kMainWindowKey);
    return std::string(kSandboxPrefix) + remove_all(last_component(sandbox_dir), kSandboxFolderStem) + "_v1";
}

SingleInstanceGuard::SingleInstanceGuard(const std::string& key)
    : guard_(std::make_unique<process_guard::ProcessGuard>(key)), owner_(guard_->is_owner()) {}

SingleInstanceGuard::~SingleInstanceGuard() = default;  // the process guard closes itself

std::string SingleInstanceGuard::refusal_message() const {
    using process_guard::ProcessGuard;
    using process_guard::Refusal;
    const std::string& key = guard_->key();
    switch (guard_->refusal()) {
    case Refusal::None:
        return {};
    case Refusal::Port:
        return fmt::format("{}已在运行（单实例端口 127.0.0.1:{} 已被占用，键 {}），本次启动退出。", support::APP_NAME,
                           ProcessGuard::socket_port(key), key);
    case Refusal::Mutex:
        if (ProcessGuard::mutex_in_use(key))
            return fmt::format("{}已在运行（单实例锁 {} 已被持有），本次启动退出。", support::APP_NAME,
                               ProcessGuard::mutex_name(key));
        return fmt::format("无法创建单实例锁 {}，本次启动退出。", ProcessGuard::mutex_name(key));
    case Refusal::OwnerFile:
        return fmt::format("无法打开单实例记录文件 {}，本次启动退出。", guard_->path().string());
    }
    return {};
}

std::string SingleInstanceGuard::start_notice() const {
    using process_guard::ProcessGuard;
    if (!guard_->is_owner() || !guard_->port_held_elsewhere()) return {};
    const std::string& key = guard_->key();
    return fmt::format("单实例端口 127.0.0.1:{} 被另一个程序占用，没有实例持有单实例锁 {}：照常启动，由单实例锁和记录文件 {} "
                       "防止第二个实例。",
                       ProcessGuard::socket_port(key), ProcessGuard::mutex_name(key), guard_->path().string());
}

}  // namespace orrery::ui
