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
// elsewhere.
#include <cstdint>
#include <filesystem>

namespace orrery::support {

std::filesystem::path install_root();
// The running executable's full path with links resolved (from /proc/self/exe).
std::filesystem::path executable_path();

uint64_t state_epoch();
void reset_process_state();

}  // namespace orrery::support
