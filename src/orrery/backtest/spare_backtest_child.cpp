#include "orrery/backtest/spare_backtest_child.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "orrery/backtest/custom_strategies_internal.h"
#include "orrery/backtest/subprocess_runner.h"
#include "orrery/platform/child_process.h"
#include "orrery/platform/process_creation.h"
#include "orrery/support/install_root.h"
#include "orrery/support/paths.h"

namespace orrery::backtest {
namespace spare_internal {
namespace {

std::mutex spare_mutex;
std::unique_ptr<SpareChild> waiting_spare;
// The programs that have run a backtest as this process's child: only such a program is started
// as a spare, never one not known to take the child's role (a test program, say).
std::vector<std::filesystem::path> proven_programs;

// What tells one installation's spare from another's: the program it runs, the installation it
// settled its folders for and the folder its files are named in.
std::string spare_key() {
    return child_executable().string() + '\n' + support::project_dir().string() + '\n' +
           std::to_string(support::state_epoch()) + '\n' + request_dir().string();
}

// Hands the spare over when it still waits under `key`; else leaves it in `dropped` to be ended
// outside the lock.
std::unique_ptr<SpareChild> take_locked(const std::string& key, std::unique_ptr<SpareChild>& dropped) {
    if (!waiting_spare) return nullptr;
    if (waiting_spare->key == key && waiting_spare->child->running()) return std::move(waiting_spare);
    dropped = std::move(waiting_spare);
    return nullptr;
}

}  // namespace

SpareChild::SpareChild() = default;

// A spare still waiting is killed and reaped. Its files are written only once a run is handed
// over, and the run that writes them removes them.
SpareChild::~SpareChild() = default;

void note_program_served(const std::filesystem::path& program) {
    std::lock_guard lock(spare_mutex);
    if (std::find(proven_programs.begin(), proven_programs.end(), program) == proven_programs.end())
        proven_programs.push_back(program);
}

std::unique_ptr<SpareChild> take_spare() {
    std::unique_ptr<SpareChild> dropped;
    std::unique_ptr<SpareChild> taken;
    {
        const std::string key = spare_key();
        std::lock_guard lock(spare_mutex);
        taken = take_locked(key, dropped);
    }
    return taken;
}

int run_as_spare(const std::filesystem::path& request_path, const std::filesystem::path& result_path) {
    strategy_internal::prepare_strategy_sandbox();
    std::string word;
    while (word.size() < SPARE_RUN_WORD.size()) {
        char ch = 0;
        const ssize_t got = ::read(STDIN_FILENO, &ch, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return 0;  // the parent ended or dropped this spare
        word += ch;
    }
    if (word != SPARE_RUN_WORD) return 0;
    return run_from_files(request_path, result_path);
}

}  // namespace spare_internal

void prepare_spare_backtest_child() {
    using spare_internal::SpareChild;
    std::unique_ptr<SpareChild> dropped;
    try {
        const std::string key = spare_internal::spare_key();
        const std::filesystem::path program = child_executable();
        std::lock_guard lock(spare_internal::spare_mutex);
        const auto& proven = spare_internal::proven_programs;
        if (std::find(proven.begin(), proven.end(), program) == proven.end()) return;
        if (std::unique_ptr<SpareChild> current = spare_internal::take_locked(key, dropped)) {
            spare_internal::waiting_spare = std::move(current);
            return;
        }
        const std::filesystem::path folder = request_dir();
        std::filesystem::create_directories(folder);
        const std::string id = new_request_id();
        auto spare = std::make_unique<SpareChild>();
        spare->key = key;
        spare->request_path = folder / (id + ".in.pkl");
        spare->result_path = folder / (id + ".out.pkl");
        spare->child = std::make_unique<platform::ChildProcess>(platform::ChildProcessOptions{
            .program = program,
            .arguments = {"-X", "utf8", "-m", std::string(SUBPROCESS_RUNNER_MODULE), std::string(SPARE_CHILD_FLAG),
                          spare->request_path.string(), spare->result_path.string()},
            .working_dir = support::project_dir(),
            .creation_flags = platform::no_console_creation_flags(),
            .pipe_input = true,
            .detached = true,
            .kept_output_bytes = KEPT_OUTPUT_BYTES,
            .kept_error_bytes = KEPT_OUTPUT_BYTES});
        spare_internal::waiting_spare = std::move(spare);
    } catch (...) {
        // No spare: the next run starts a child of its own, and reports what goes wrong there.
    }
}

void discard_spare_backtest_child() {
    std::unique_ptr<spare_internal::SpareChild> dropped;
    std::lock_guard lock(spare_internal::spare_mutex);
    dropped = std::move(spare_internal::waiting_spare);
}

bool spare_backtest_child_waiting() {
    std::lock_guard lock(spare_internal::spare_mutex);
    return spare_internal::waiting_spare && spare_internal::waiting_spare->child->running();
}

}  // namespace orrery::backtest
