#include "orrery/platform/local_app_data.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace orrery::platform {
namespace {

const char* non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

std::filesystem::path home_dir() {
    if (const char* home = non_empty_env("HOME")) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return "/";
}

}  // namespace

std::filesystem::path local_app_data_dir() {
    if (const char* local = non_empty_env("LOCALAPPDATA")) return local;
    if (const char* xdg = non_empty_env("XDG_DATA_HOME")) {
        std::filesystem::path path(xdg);
        if (path.is_absolute()) return path;
    }
    return home_dir() / ".local" / "share";
}

}  // namespace orrery::platform
