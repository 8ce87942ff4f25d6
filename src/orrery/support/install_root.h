#pragma once
// Where the program is installed, and an epoch for values computed once per process.
//
// `install_root()` is the folder given by the environment variable OR_PROJECT_DIR when it is set
// and not empty (tests point it at a temporary tree), otherwise the folder of the running
// executable with links resolved.
//
// Modules that compute something once (configuration paths, process-wide caches) remember the
// `state_epoch()` they computed it under and compute it again when the epoch has moved on;
// `reset_process_state()` moves it on, for instance after the installation root was pointed
// elsewhere. Modules whose background work writes into the installation (the slice writer of the
// market-data loader) register a hook that waits for that work; every hook runs at each reset,
// before the epoch moves, so that nothing is still written into the old installation afterwards.
#include <cstdint>
#include <filesystem>
#include <functional>

namespace orrery::support {

std::filesystem::path install_root();
// The running executable's full path with links resolved (from /proc/self/exe).
std::filesystem::path executable_path();

uint64_t state_epoch();
// Runs every registered hook (in registration order), then moves the epoch on.
void reset_process_state();
// Registers a hook for every later reset. A hook must not reset the process state itself.
void add_state_reset_hook(std::function<void()> hook);

}  // namespace orrery::support
