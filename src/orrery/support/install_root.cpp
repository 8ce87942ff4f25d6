#include "orrery/support/install_root.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

namespace orrery::support {
namespace {

std::atomic<uint64_t> g_epoch{0};

struct ResetHooks {
    std::mutex mutex;
    std::vector<std::function<void()>> hooks;
};

ResetHooks& reset_hooks() {
    static ResetHooks hooks;
    return hooks;
}

}  // namespace

std::filesystem::path executable_path() {
    std::error_code code;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", code);
    if (code) return {};
    // The kernel's link already has links resolved; canonical() also settles "." and "..".
    std::filesystem::path resolved = std::filesystem::weakly_canonical(exe, code);
    return code ? exe : resolved;
}

std::filesystem::path install_root() {
    const char* value = std::getenv("OR_PROJECT_DIR");
    if (value != nullptr && *value != '\0') return std::filesystem::absolute(value);
    return executable_path().parent_path();
}

uint64_t state_epoch() { return g_epoch.load(std::memory_order_acquire); }

void reset_process_state() {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(reset_hooks().mutex);
        hooks = reset_hooks().hooks;
    }
    for (const auto& hook : hooks) hook();
    g_epoch.fetch_add(1, std::memory_order_acq_rel);
}

void add_state_reset_hook(std::function<void()> hook) {
    std::lock_guard lock(reset_hooks().mutex);
    reset_hooks().hooks.push_back(std::move(hook));
}

}  // namespace orrery::support
