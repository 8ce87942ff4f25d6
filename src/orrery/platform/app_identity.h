#pragma once
// The process's taskbar identity.
//
// On Windows this is SetCurrentProcessExplicitAppUserModelID, which groups the program's windows
// under one taskbar button. Here the identity is recorded for the process; once a GUI application
// object exists it is handed to the desktop as the application's desktop file name, which is what
// Linux desktops group windows by.
#include <string>
#include <string_view>

namespace orrery::platform {

// Records the identity; never fails.
void set_current_process_app_user_model_id(std::string_view id);
// The identity last recorded, empty when none was.
std::string current_process_app_user_model_id();

}  // namespace orrery::platform
