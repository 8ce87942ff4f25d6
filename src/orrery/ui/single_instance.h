#pragma once
// SingleInstanceGuard: the user interface's hold on the process guard of its key, so that only one
// main window runs per world (the real one, and each replay sandbox separately).
//
// The application main makes one before the Qt application object exists, ends at once when it is
// not the owner, and keeps it for the whole life of the application object; destroying the guard
// gives the port, the named lock and the owner file back.
#include <memory>
#include <string>
#include <string_view>

namespace orrery::process_guard {
class ProcessGuard;
}

namespace orrery::ui {

// "orrery_main_window_v1" when `sandbox_dir` is empty; otherwise "orrery_replay_sandbox_", the last
// component of the folder path with every "replay-sandbox-" removed, and "_v1".
std::string single_instance_key(std::string_view sandbox_dir);

class SingleInstanceGuard {
public:
    // Makes the process guard for `key` in the runtime folder (RUNTIME_DIR); its errors pass on.
    explicit SingleInstanceGuard(const std::string& key);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // Whether the guard owned the key when it was made; kept after the process guard is closed.
    bool is_owner() const { return owner_; }
    // The process guard itself.
    process_guard::ProcessGuard& guard() { return *guard_; }

    // One line (without line end) that tells, for a start that gives way, which lock refused:
    // the port held by a running instance, the named lock, or the owner file. Empty for an owner.
    std::string refusal_message() const;
    // One line (without line end) for the log of a start that owns its key although another
    // program holds the port (no instance holds the named lock): the start goes on, kept single by
    // the named lock and the owner file. Empty otherwise.
    std::string start_notice() const;

private:
    std::unique_ptr<process_guard::ProcessGuard> guard_;
    bool owner_ = false;
};

}  // namespace orrery::ui
