#include "orrery/support/install_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/install_tree.h"

namespace orrery::support {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

TEST(InstallRoot, FollowsOrProjectDir) {
    testkit::InstallTree tree;
    EXPECT_EQ(install_root(), tree.root());
    EXPECT_EQ(env("OR_DATA_1M_DIR"), tree.csv_dir().string());
    for (const fs::path& dir : {tree.config_dir(), tree.runtime_dir(), tree.database_dir(), tree.csv_dir()}) {
        EXPECT_TRUE(fs::is_directory(dir)) << dir;
        EXPECT_EQ(dir.parent_path(), tree.root());
    }
    EXPECT_EQ(tree.database_dir().filename(), "数据库");
    EXPECT_EQ(tree.csv_dir().filename(), "1m-整理后");
}

TEST(InstallRoot, EmptyOrUnsetMeansTheExecutablesFolder) {
    const fs::path exe = executable_path();
    ASSERT_TRUE(exe.is_absolute());
    EXPECT_TRUE(fs::is_regular_file(exe));
    EXPECT_EQ(exe.filename(), "test_support");
    for (const std::optional<std::string>& value : {std::optional<std::string>(""), std::optional<std::string>()}) {
        testkit::ScopedEnv scoped("OR_PROJECT_DIR", value);
        EXPECT_EQ(install_root(), exe.parent_path());
    }
}

TEST(InstallRoot, RelativeValueIsMadeAbsolute) {
    testkit::ScopedEnv scoped("OR_PROJECT_DIR", std::string("some/where"));
    EXPECT_EQ(install_root(), fs::current_path() / "some/where");
}

TEST(InstallTree, RestoresEnvironmentAndRemovesItsFolder) {
    testkit::ScopedEnv project("OR_PROJECT_DIR", std::string("/before/project"));
    testkit::ScopedEnv data("OR_DATA_1M_DIR", std::nullopt);
    const uint64_t before = state_epoch();
    fs::path root;
    {
        testkit::InstallTree tree;
        root = tree.root();
        EXPECT_GT(state_epoch(), before);
        const fs::path written = tree.write("config/a/b.json", "{}");
        EXPECT_EQ(written, tree.config_dir() / "a/b.json");
        EXPECT_TRUE(fs::exists(written));
    }
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(env("OR_PROJECT_DIR"), "/before/project");
    EXPECT_EQ(env("OR_DATA_1M_DIR"), std::nullopt);
    EXPECT_GE(state_epoch(), before + 2);
}

TEST(InstallTree, TwoTreesAreDistinct) {
    testkit::InstallTree a;
    testkit::InstallTree b;
    EXPECT_NE(a.root(), b.root());
    EXPECT_EQ(install_root(), b.root());
}

TEST(ProcessState, ResetMovesTheEpochOnFromAnyThread) {
    const uint64_t before = state_epoch();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i) reset_process_state();
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(state_epoch(), before + 4000);
}

}  // namespace
}  // namespace orrery::support
