#include "orrery/trading/runtime_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/platform/local_app_data.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/install_root.h"

namespace fs = std::filesystem;
namespace runtime_env = orrery::trading::runtime_env;
using orrery::testkit::InstallTree;
using orrery::testkit::ScopedEnv;
using orrery::testkit::TempDir;
using orrery::support::FixedClock;
using orrery::trading::NaiveTime;
using orrery::trading::RuntimeEnv;

namespace {

// A fresh installation with the sandbox variable and LOCALAPPDATA as given, computed anew.
struct Env {
    Env(const std::optional<std::string>& sandbox, const std::optional<std::string>& local_app_data)
        : sandbox_env("OR_REPLAY_SANDBOX_DIR", sandbox), local_env("LOCALAPPDATA", local_app_data) {
        orrery::support::reset_process_state();
    }
    ~Env() {
        // Restore the variables before the tree, then let the state move on once more.
        orrery::support::reset_process_state();
    }
    InstallTree tree;
    ScopedEnv sandbox_env;
    ScopedEnv local_env;
};

}  // namespace

TEST(RuntimeEnv, ProductionDefaultsOutsideASandbox) {
    TempDir local("orrery-local");
    Env env(std::nullopt, local.path().string());
    const RuntimeEnv current = runtime_env::current();
    const fs::path root = env.tree.root();
    EXPECT_EQ(current.trading_db_path, root / "数据库" / "trading.sqlite3");
    EXPECT_EQ(current.realtime_db_path, root / "数据库" / "realtime_tick.sqlite3");
    EXPECT_EQ(current.workbench_state_path, root / "runtime" / "sim-trading-workbench-state.json");
    EXPECT_EQ(current.fallback_workbench_state_path, local.path() / "orrery" / "sim-trading-workbench-state.json");
    EXPECT_EQ(current.ui_tick_status_path, root / "runtime" / "workbench-ui-tick-status.json");
    EXPECT_EQ(current.ui_tick_status_error_path, root / "runtime" / "workbench-ui-tick-status-error.json");
    ASSERT_TRUE(current.json_atomic_writer);
    ASSERT_TRUE(current.clock);
    // The tail loader is the market-data front door's: with no market data it finds no bars.
    ASSERT_TRUE(current.market_data_tail_loader);
    EXPECT_TRUE(current.market_data_tail_loader("L9999", "1", 10).empty());
    // Loading created no folder.
    EXPECT_FALSE(fs::exists(local.path() / "orrery"));
}

TEST(RuntimeEnv, FallbackStateFollowsThePlatformFolderWhenLocalAppDataIsUnsetOrEmpty) {
    for (const std::optional<std::string>& value : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        Env env(std::nullopt, value);
        EXPECT_EQ(runtime_env::current().fallback_workbench_state_path,
                  orrery::platform::local_app_data_dir() / "orrery" / "sim-trading-workbench-state.json");
    }
}

TEST(RuntimeEnv, SandboxDefaultsPointIntoTheSandbox) {
    TempDir box("orrery-box");
    Env env(box.path().string(), box.path().string() + "/local");
    const RuntimeEnv current = runtime_env::current();
    EXPECT_EQ(current.trading_db_path, box.path() / "trading.sqlite3");
    EXPECT_EQ(current.realtime_db_path, box.path() / "realtime.sqlite3");
    EXPECT_EQ(current.workbench_state_path, box.path() / "runtime" / "sim-trading-workbench-state.json");
    EXPECT_EQ(current.ui_tick_status_path, box.path() / "workbench-ui-tick-status.json");
    EXPECT_EQ(current.ui_tick_status_error_path, box.path() / "workbench-ui-tick-status-error.json");
}

TEST(RuntimeEnv, AssignedFieldsReachEveryLaterReadUntilTheStateMovesOn) {
    Env env(std::nullopt, std::nullopt);
    const NaiveTime fixed = NaiveTime::parse_datetime("2026-06-02 10:14:30");
    runtime_env::update([&](RuntimeEnv& e) {
        e.clock = std::make_shared<FixedClock>(fixed);
        e.trading_db_path = env.tree.root() / "other.sqlite3";
    });
    EXPECT_EQ(runtime_env::now(), fixed);
    EXPECT_EQ(runtime_env::clock()->now(), fixed);
    EXPECT_EQ(runtime_env::current().clock->now(), fixed);
    EXPECT_EQ(runtime_env::current().trading_db_path, env.tree.root() / "other.sqlite3");

    // Putting the default back restores it.
    runtime_env::update([](RuntimeEnv& e) { e.clock = runtime_env::defaults().clock; });
    EXPECT_NE(runtime_env::now(), fixed);

    orrery::support::reset_process_state();
    EXPECT_EQ(runtime_env::current().trading_db_path, env.tree.root() / "数据库" / "trading.sqlite3");
}

TEST(RuntimeEnv, WithoutAClockNowReadsTheWallClock) {
    Env env(std::nullopt, std::nullopt);
    runtime_env::update([](RuntimeEnv& e) { e.clock.reset(); });
    const NaiveTime before = orrery::support::SystemClock().now();
    const NaiveTime now = runtime_env::now();
    EXPECT_FALSE(now.is_nat());
    EXPECT_GE(now, before);
}

TEST(RuntimeEnv, SubstituteWriterReplacesTheDefault) {
    Env env(std::nullopt, std::nullopt);
    const fs::path target = env.tree.root() / "runtime" / "state.json";
    EXPECT_EQ(runtime_env::current().json_atomic_writer(target, orrery::Json{{"a", 1}}), target);
    EXPECT_EQ(orrery::support::read_file(target), "{\n  \"a\": 1\n}");

    int calls = 0;
    runtime_env::update([&](RuntimeEnv& e) {
        e.json_atomic_writer = [&calls](const fs::path& path, const orrery::Json&) {
            ++calls;
            return path;
        };
    });
    runtime_env::current().json_atomic_writer(target, orrery::Json{{"a", 2}});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(orrery::support::read_file(target), "{\n  \"a\": 1\n}");
}
