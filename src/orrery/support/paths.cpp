#include "orrery/support/paths.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>

#include "orrery/support/install_root.h"

namespace fs = std::filesystem;

namespace orrery::support {

namespace {

std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// copy2: contents, permission bits, access and modification times. Any failure throws.
void copy_with_times(const fs::path& source, const fs::path& target) {
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::status(source).permissions(), fs::perm_options::replace);
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) {
        throw fs::filesystem_error("stat", source, std::error_code(errno, std::generic_category()));
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, target.c_str(), times, 0) != 0) {
        throw fs::filesystem_error("utimensat", target, std::error_code(errno, std::generic_category()));
    }
}

// The runtime folder: PROJECT_DIR/runtime, or <sandbox>/runtime when OR_REPLAY_SANDBOX_DIR names a
// folder. A new sandbox runtime folder is created and seeded with the strategy tree and the
// agreement consents of the real one; any failure of that preparation is silent and leaves the
// sandbox folder as the answer.
fs::path resolve_runtime_dir(const fs::path& project_dir) {
    const fs::path real_runtime = project_dir / "runtime";
    const std::optional<std::string> box = env_value(REPLAY_SANDBOX_ENV);
    if (!box || box->empty()) return real_runtime;
    const fs::path target = fs::path(*box) / "runtime";
    try {
        const bool first_time = !fs::exists(target);
        fs::create_directories(target);
        if (first_time) {
            for (const char* name : {"strategy-tree.json", "consents.json"}) {
                const fs::path source = real_runtime / name;
                if (fs::exists(source)) copy_with_times(source, target / name);
            }
        }
    } catch (...) {
        // Preparation is best effort by design: the sandbox still owns its runtime folder.
    }
    return target;
}

Paths compute_paths() {
    Paths p;
    p.PROJECT_DIR = install_root();
    if (p.PROJECT_DIR.is_relative()) p.PROJECT_DIR = fs::absolute(p.PROJECT_DIR);
    p.RUNTIME_DIR = resolve_runtime_dir(p.PROJECT_DIR);

    const std::optional<std::string> data_1m = env_value(DATA_1M_DIR_ENV);
    p.DATA_1M_DIR = fs::path(data_1m && !data_1m->empty() ? *data_1m : std::string(DEFAULT_DATA_1M_DIR));
    p.FINPLOT_DIR = p.PROJECT_DIR / "finplot";
    p.DATABASE_DIR = p.PROJECT_DIR / "数据库";
    p.BACKTEST_DB_PATH = p.DATABASE_DIR / "backtest_results.sqlite3";
    p.MARKET_1M_DB_PATH = p.DATABASE_DIR / "market_1m.sqlite3";
    p.MARKET_15M_DB_PATH = p.DATABASE_DIR / "market_15m.sqlite3";
    p.MARKET_1D_DB_PATH = p.DATABASE_DIR / "market_1d.sqlite3";
    p.REALTIME_TICK_DB_PATH = p.DATABASE_DIR / "realtime_tick.sqlite3";
    p.REALTIME_1M_DB_PATH = p.DATABASE_DIR / "realtime_1m.sqlite3";
    p.TRADING_DB_PATH = p.DATABASE_DIR / "trading.sqlite3";

    p.SANDBOX_BOX = env_value(REPLAY_SANDBOX_ENV);
    if (p.SANDBOX_BOX && !p.SANDBOX_BOX->empty()) {
        p.box = fs::path(*p.SANDBOX_BOX);
        p.BACKTEST_DB_PATH = *p.box / "backtest_results.sqlite3";
        p.TRADING_DB_PATH = *p.box / "trading.sqlite3";
        p.REALTIME_TICK_DB_PATH = *p.box / "realtime.sqlite3";
        p.REALTIME_1M_DB_PATH = *p.box / "realtime.sqlite3";
    }
    return p;
}

struct EpochPaths {
    uint64_t epoch;
    Paths paths;
};

std::mutex g_paths_mutex;
// Every computed set is kept, so references handed out stay valid after the state moves on.
std::deque<std::unique_ptr<const EpochPaths>> g_paths_history;
std::atomic<const EpochPaths*> g_paths{nullptr};

}  // namespace

const Paths& paths() {
    const uint64_t epoch = state_epoch();
    const EpochPaths* known = g_paths.load(std::memory_order_acquire);
    if (known != nullptr && known->epoch == epoch) return known->paths;
    std::lock_guard lock(g_paths_mutex);
    known = g_paths.load(std::memory_order_acquire);
    if (known != nullptr && known->epoch == epoch) return known->paths;
    g_paths_history.push_back(std::make_unique<const EpochPaths>(EpochPaths{epoch, compute_paths()}));
    known = g_paths_history.back().get();
    g_paths.store(known, std::memory_order_release);
    return known->paths;
}

}  // namespace orrery::support
