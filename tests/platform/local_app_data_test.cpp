#include "orrery/platform/local_app_data.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fixtures/install_tree.h"

namespace orrery::platform {
namespace {

std::optional<std::string> opt(const char* value) {
    return value ? std::optional<std::string>(value) : std::nullopt;
}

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
        testkit::ScopedEnv local("LOCALAPPDATA", opt(c.local));
        testkit::ScopedEnv xdg("XDG_DATA_HOME", opt(c.xdg));
        testkit::ScopedEnv home("HOME", opt(c.home));
        EXPECT_EQ(local_app_data_dir(), std::filesystem::path(c.expected))
            << (c.local ? c.local : "(unset)") << " " << (c.xdg ? c.xdg : "(unset)");
    }
}

}  // namespace
}  // namespace orrery::platform
