#include "orrery/support/identity.h"
#include "orrery/support/paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "fixtures/install_tree.h"
#include "orrery/support/install_root.h"

namespace fs = std::filesystem;
using orrery::testkit::InstallTree;
using orrery::testkit::ScopedEnv;
using orrery::testkit::TempDir;
namespace support = orrery::support;

namespace {

// An installation tree whose real runtime folder may hold the two files a new sandbox inherits,
// and a replay sandbox variable set before the configuration is computed.
class SandboxPaths : public ::testing::Test {
protected:
    void seed_real_runtime(bool with_consents) {
        tree.write("runtime/strategy-tree.json", "{\"tree\": 1}");
        fs::last_write_time(tree.runtime_dir() / "strategy-tree.json", kOldTime);
        if (with_consents) {
            tree.write("runtime/consents.json", "{\"v\": \"1\"}");
            fs::last_write_time(tree.runtime_dir() / "consents.json", kOldTime);
        }
    }
    const support::Paths& load_with_sandbox(const std::optional<std::string>& value) {
        sandbox_env.emplace(support::REPLAY_SANDBOX_ENV, value);
        orrery::support::reset_process_state();
        return support::paths();
    }
    void TearDown() override {
        sandbox_env.reset();
        orrery::support::reset_process_state();
    }

    static inline const fs::file_time_type kOldTime =
        fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    InstallTree tree;
    TempDir sandbox_root{"orrery-sandbox"};
    std::optional<ScopedEnv> sandbox_env;
};

void expect_real_world_databases(const support::Paths& p, const fs::path& root) {
    const fs::path db = root / "数据库";
    EXPECT_EQ(p.DATABASE_DIR, db);
    EXPECT_EQ(p.BACKTEST_DB_PATH, db / "backtest_results.sqlite3");
    EXPECT_EQ(p.MARKET_1M_DB_PATH, db / "market_1m.sqlite3");
    EXPECT_EQ(p.MARKET_15M_DB_PATH, db / "market_15m.sqlite3");
    EXPECT_EQ(p.MARKET_1D_DB_PATH, db / "market_1d.sqlite3");
    EXPECT_EQ(p.REALTIME_TICK_DB_PATH, db / "realtime_tick.sqlite3");
    EXPECT_EQ(p.REALTIME_1M_DB_PATH, db / "realtime_1m.sqlite3");
    EXPECT_EQ(p.TRADING_DB_PATH, db / "trading.sqlite3");
}

}  // namespace

TEST(Identity, TitleJoinsNameBlankVAndVersion) {
    EXPECT_EQ(support::APP_TITLE, std::string(support::APP_NAME) + " v" + std::string(support::APP_VERSION));
    EXPECT_EQ(support::APP_TITLE, "栖梧量化策略研究中心 v6.2.7");
    EXPECT_EQ(support::APP_PUBLISHER, "栖梧量化");
}

TEST_F(SandboxPaths, UnsetOrEmptyVariableKeepsTheRealWorld) {
    for (const std::optional<std::string>& value : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        SCOPED_TRACE(value ? "empty" : "unset");
        const support::Paths& p = load_with_sandbox(value);
        EXPECT_EQ(p.PROJECT_DIR, tree.root());
        EXPECT_EQ(p.RUNTIME_DIR, tree.root() / "runtime");
        EXPECT_EQ(p.FINPLOT_DIR, tree.root() / "finplot");
        EXPECT_EQ(p.DATA_1M_DIR, tree.csv_dir());
        expect_real_world_databases(p, tree.root());
        EXPECT_FALSE(p.box.has_value());
        EXPECT_EQ(p.SANDBOX_BOX, value);
        EXPECT_TRUE(fs::is_empty(tree.runtime_dir()));
    }
}

TEST_F(SandboxPaths, NewSandboxIsCreatedAndSeededWithTreeAndConsents) {
    seed_real_runtime(/*with_consents=*/true);
    const fs::path box = sandbox_root / "deep/world-1";
    const support::Paths& p = load_with_sandbox(box.string());

    EXPECT_EQ(p.RUNTIME_DIR, box / "runtime");
    ASSERT_TRUE(fs::is_directory(box / "runtime"));
    for (const char* name : {"strategy-tree.json", "consents.json"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(box / "runtime" / name));
        EXPECT_EQ(fs::last_write_time(box / "runtime" / name), kOldTime);
        EXPECT_EQ(fs::file_size(box / "runtime" / name), fs::file_size(tree.runtime_dir() / name));
    }
    EXPECT_EQ(p.BACKTEST_DB_PATH, box / "backtest_results.sqlite3");
    EXPECT_EQ(p.TRADING_DB_PATH, box / "trading.sqlite3");
    EXPECT_EQ(p.REALTIME_TICK_DB_PATH, box / "realtime.sqlite3");
    EXPECT_EQ(p.REALTIME_1M_DB_PATH, p.REALTIME_TICK_DB_PATH);
    EXPECT_EQ(p.box, box);
    EXPECT_EQ(p.SANDBOX_BOX, box.string());
}

TEST_F(SandboxPaths, SharedLocationsAreTheSameInsideAndOutside) {
    const support::Paths outside = load_with_sandbox(std::nullopt);
    const support::Paths& inside = load_with_sandbox((sandbox_root / "box").string());
    EXPECT_EQ(inside.PROJECT_DIR, outside.PROJECT_DIR);
    EXPECT_EQ(inside.DATABASE_DIR, outside.DATABASE_DIR);
    EXPECT_EQ(inside.MARKET_1M_DB_PATH, outside.MARKET_1M_DB_PATH);
    EXPECT_EQ(inside.MARKET_15M_DB_PATH, outside.MARKET_15M_DB_PATH);
    EXPECT_EQ(inside.MARKET_1D_DB_PATH, outside.MARKET_1D_DB_PATH);
    EXPECT_EQ(inside.DATA_1M_DIR, outside.DATA_1M_DIR);
    EXPECT_EQ(inside.FINPLOT_DIR, outside.FINPLOT_DIR);
    EXPECT_NE(inside.RUNTIME_DIR, outside.RUNTIME_DIR);
}

TEST_F(SandboxPaths, ExistingSandboxRuntimeGetsNothingCopied) {
    seed_real_runtime(/*with_consents=*/true);
    const fs::path box = sandbox_root / "box";
    fs::create_directories(box / "runtime");
    const support::Paths& p = load_with_sandbox(box.string());
    EXPECT_EQ(p.RUNTIME_DIR, box / "runtime");
    EXPECT_TRUE(fs::is_empty(box / "runtime"));
}

TEST_F(SandboxPaths, MissingConsentsAreSkippedSilently) {
    seed_real_runtime(/*with_consents=*/false);
    const fs::path box = sandbox_root / "box";
    load_with_sandbox(box.string());
    EXPECT_TRUE(fs::exists(box / "runtime" / "strategy-tree.json"));
    EXPECT_FALSE(fs::exists(box / "runtime" / "consents.json"));
}

TEST_F(SandboxPaths, UncreatableSandboxStillLoadsAndNamesTheFolder) {
    seed_real_runtime(/*with_consents=*/true);
    // A plain file where the sandbox folder should be: nothing below it can be created.
    const fs::path blocker = sandbox_root.write("blocker", "x");
    const fs::path box = blocker / "box";
    const support::Paths& p = load_with_sandbox(box.string());
    EXPECT_EQ(p.RUNTIME_DIR, box / "runtime");
    EXPECT_EQ(p.TRADING_DB_PATH, box / "trading.sqlite3");
    EXPECT_FALSE(fs::exists(box));
}

TEST_F(SandboxPaths, SandboxFolderIsTakenAsWrittenNotMadeAbsolute) {
    // A relative sandbox folder stays relative; only its runtime folder is created (here, inside
    // the temporary folder, by running from there).
    const fs::path cwd = fs::current_path();
    fs::current_path(sandbox_root.path());
    const support::Paths& p = load_with_sandbox("rel-box");
    fs::current_path(cwd);
    EXPECT_EQ(p.RUNTIME_DIR, fs::path("rel-box") / "runtime");
    EXPECT_EQ(p.TRADING_DB_PATH, fs::path("rel-box") / "trading.sqlite3");
    EXPECT_TRUE(fs::is_directory(sandbox_root / "rel-box" / "runtime"));
}

TEST_F(SandboxPaths, ValuesStayFixedUntilTheProcessStateMovesOn) {
    const support::Paths& before = load_with_sandbox(std::nullopt);
    const fs::path runtime_before = before.RUNTIME_DIR;
    ScopedEnv late(support::REPLAY_SANDBOX_ENV, (sandbox_root / "late").string());
    EXPECT_EQ(support::paths().RUNTIME_DIR, runtime_before);
    EXPECT_FALSE(fs::exists(sandbox_root / "late"));
    orrery::support::reset_process_state();
    EXPECT_EQ(support::paths().RUNTIME_DIR, sandbox_root / "late" / "runtime");
    // The reference handed out earlier still reads the old values.
    EXPECT_EQ(before.RUNTIME_DIR, runtime_before);
}

TEST(Paths, Data1mFolderKeepsItsDesignedDefaultWithoutOverride) {
    InstallTree tree;
    ScopedEnv no_override(support::DATA_1M_DIR_ENV, std::nullopt);
    orrery::support::reset_process_state();
    EXPECT_EQ(support::paths().DATA_1M_DIR, fs::path("E:/期货/1m-整理后"));
    EXPECT_EQ(support::project_dir(), tree.root());
    EXPECT_EQ(support::runtime_dir(), tree.runtime_dir());
}

// ---------------------------------------------------------------------------------------------
// Tables
