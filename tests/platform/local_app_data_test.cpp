#include "orrery/platform/local_app_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace orrery::platform {
namespace {

// Sets or clears an environment variable for the scope and restores it afterwards.
class EnvOverride {
public:
    EnvOverride(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvOverride() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(LocalAppData, FollowsTheVariablesInOrder) {
    struct Case {
        const char* local;
        const char* xdg;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/tmp/la", "/tmp/xdg", "/home/u", "/tmp/la"},
        {"", "/tmp/xdg", "/home/u", "/tmp/xdg"},
        {nullptr, "/tmp/xdg", "/home/u", "/tmp/xdg"},
        {nullptr, "relative/xdg", "/home/u", "/home/u/.local/share"},
        {nullptr, "", "/home/u", "/home/u/.local/share"},
        {nullptr, nullptr, "/home/u", "/home/u/.local/share"},
    };
    for (const Case& c : cases) {
        EnvOverride local("LOCALAPPDATA", c.local);
        EnvOverride xdg("XDG_DATA_HOME", c.xdg);
        EnvOverride home("HOME", c.home);
        EXPECT_EQ(local_app_data_dir(), std::filesystem::path(c.expected))
            << (c.local ? c.local : "(unset)") << " " << (c.xdg ? c.xdg : "(unset)");
    }
}

}  // namespace
}  // namespace orrery::platform
