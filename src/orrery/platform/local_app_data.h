#pragma once
// The per-user folder for local application data (Windows: %LOCALAPPDATA%).
//
// LOCALAPPDATA when it is set and not empty; otherwise the Linux per-user data folder:
// XDG_DATA_HOME when it is an absolute path, else HOME/.local/share. Nothing is created.
#include <filesystem>

namespace orrery::platform {

std::filesystem::path local_app_data_dir();

}  // namespace orrery::platform
