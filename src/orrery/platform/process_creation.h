#pragma once
// Flags for starting a child process without a console window.
//
// Windows gives every console program its own console window unless CREATE_NO_WINDOW is passed.
// A Linux process never opens a window of its own, so there is nothing to suppress and the flags
// are 0, as for a platform that does not define the flag.
namespace orrery::platform {

inline constexpr unsigned no_console_creation_flags() { return 0; }

}  // namespace orrery::platform
