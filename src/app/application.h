#pragma once
// The application main: the user-interface start-up in its fixed order.
//
//  1. environment guard, role "workbench-ui", with the message box (a refusal ends with status 3);
//  2. crash capture;
//  3. replay-sandbox switch-over when OR_REPLAY_SANDBOX_DIR names a folder;
//  4. single-instance guard: a start that gives way writes one line on standard error saying which
//     lock refused, and returns 0;
//  5. the Qt application object, style "Fusion";
//  6. window icon and taskbar identity "qiwu.quant.orrery" when the logo file exists;
//  7. wheel guard;  8. the guard is kept for the life of the application object;
//  9. user agreement (refused: 0);  10. main window, maximised;  11. the event loop.
// An error escaping steps 3 to 11 is written to the crash log and standard error: status 1.
#include <filesystem>
#include <string_view>

namespace orrery::app {

inline constexpr std::string_view UI_ROLE = "workbench-ui";
inline constexpr std::string_view LOGO_APP_USER_MODEL_ID = "qiwu.quant.orrery";

// Points the runtime environment record (trading and realtime databases, workbench state and its
// fallback, clock) and the realtime store's paths into the sandbox folder, taken as the text gives
// it. An empty text is no sandbox: nothing changes and false is returned.
bool switch_to_replay_sandbox(std::string_view sandbox_dir);

// The application logo: app-logo.png in the assets folder of the installed ui package folder.
std::filesystem::path app_logo_path();

// Steps 1 to 11. `argc` must outlive the call (the Qt application object keeps a reference).
int application_main(int& argc, char** argv);

// The entry's call of the application main: an exit request ends with its own status, an error
// that escapes the main is reported on standard error and gives 1.
int run_application(int argc, char** argv);

}  // namespace orrery::app
