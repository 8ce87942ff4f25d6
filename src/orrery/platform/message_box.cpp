#include "orrery/platform/message_box.h"

#include <cstdio>
#include <mutex>

namespace orrery::platform {
namespace {

std::mutex presenter_mutex;
MessageBoxPresenter presenter;

MessageBoxPresenter current_presenter() {
    std::lock_guard lock(presenter_mutex);
    return presenter;
}

}  // namespace

void set_message_box_presenter(MessageBoxPresenter new_presenter) {
    std::lock_guard lock(presenter_mutex);
    presenter = std::move(new_presenter);
}

void show_message_box(std::string_view title, std::string_view text, unsigned style) {
    const MessageBoxPresenter show = current_presenter();
    bool shown = false;
    if (show) {
        try {
            shown = show(std::string(title), std::string(text), style);
        } catch (...) {
            shown = false;
        }
    }
    if (!shown) {
        std::string line;
        line.append(title).append(": ").append(text).append("\n");
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
}

}  // namespace orrery::platform
