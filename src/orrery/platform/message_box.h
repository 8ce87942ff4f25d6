#pragma once
// A modal message box with no owner window, as MessageBoxW(nullptr, text, title, style) shows it.
//
// Headless code cannot draw, so the box goes through a presenter that the GUI installs at start-up
// (a QMessageBox when a display is available). Without a presenter, or when the presenter cannot
// show the box, the title and the text are written to the standard error stream instead, so the
// message is never lost.
#include <functional>
#include <string>
#include <string_view>

namespace orrery::platform {

// Style bits with the meaning MessageBoxW gives them.
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_SYSTEMMODAL = 0x1000;

// Shows the box and returns true once the user has closed it; false when it could not be shown.
using MessageBoxPresenter =
    std::function<bool(const std::string& title, const std::string& text, unsigned style)>;

// Installs the presenter (an empty function removes it).
void set_message_box_presenter(MessageBoxPresenter presenter);

// Shows the message and waits until it is closed. Never fails.
void show_message_box(std::string_view title, std::string_view text, unsigned style);

}  // namespace orrery::platform
