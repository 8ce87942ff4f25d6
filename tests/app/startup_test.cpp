#include "app/application.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <memory>
#include <regex>

#include <unistd.h>

#include "app/sandbox_clock.h"
#include "fixtures/free_port.h"
#include "fixtures/install_tree.h"
#include "orrery/process_guard.h"
#include "orrery/support/atomic_file.h"
#include "orrery/marketdata/realtime_schema.h"
#include "orrery/trading/runtime_env.h"
#include "orrery/ui/single_instance.h"
#include "run_executable.h"

namespace orrery::app {
namespace {

using testing::HasSubstr;

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(ReplaySandboxSwitch, EmptyValueChangesNothing) {
    testkit::InstallTree tree;
    const trading::RuntimeEnv before = trading::runtime_env::current();
    const marketdata::RealtimeStorePaths store_before = marketdata::realtime_store_paths();
    EXPECT_FALSE(switch_to_replay_sandbox(""));
    const trading::RuntimeEnv after = trading::runtime_env::current();
    EXPECT_EQ(after.trading_db_path, before.trading_db_path);
    EXPECT_EQ(after.realtime_db_path, before.realtime_db_path);
    EXPECT_EQ(after.workbench_state_path, before.workbench_state_path);
    EXPECT_EQ(after.fallback_workbench_state_path, before.fallback_workbench_state_path);
    EXPECT_EQ(after.clock, before.clock);
    EXPECT_NE(dynamic_cast<const support::SystemClock*>(after.clock.get()), nullptr);
    EXPECT_EQ(marketdata::realtime_store_paths().TRADING_DB_PATH, store_before.TRADING_DB_PATH);
    EXPECT_EQ(marketdata::realtime_store_paths().REALTIME_DB_PATH, store_before.REALTIME_DB_PATH);
}

TEST(ReplaySandboxSwitch, PointsTheTradingSideIntoTheSandbox) {
    testkit::InstallTree tree;
    const trading::RuntimeEnv before = trading::runtime_env::current();
    const std::filesystem::path box = tree.root() / "replay-sandbox-0901";
    EXPECT_TRUE(switch_to_replay_sandbox(box.string()));

    const trading::RuntimeEnv env = trading::runtime_env::current();
    EXPECT_EQ(env.trading_db_path, box / "trading.sqlite3");
    EXPECT_EQ(env.realtime_db_path, box / "realtime.sqlite3");
    EXPECT_EQ(env.workbench_state_path, box / "state.json");
    EXPECT_EQ(env.fallback_workbench_state_path, box / "state.fallback.json");
    // The other fields keep their values.
    EXPECT_EQ(env.ui_tick_status_path, before.ui_tick_status_path);
    EXPECT_EQ(env.ui_tick_status_error_path, before.ui_tick_status_error_path);
    const auto* clock = dynamic_cast<const SandboxClock*>(env.clock.get());
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock->path(), box / "clock.txt");
    EXPECT_FALSE(std::filesystem::exists(box));  // nothing is created

    const marketdata::RealtimeStorePaths store = marketdata::realtime_store_paths();
    EXPECT_EQ(store.TRADING_DB_PATH, box / "trading.sqlite3");
    EXPECT_EQ(store.REALTIME_DB_PATH, box / "realtime.sqlite3");
    EXPECT_EQ(store.REALTIME_TICK_DB_PATH, box / "realtime.sqlite3");

    tree.write("replay-sandbox-0901/clock.txt", "2026-09-01 09:31:00\n");
    EXPECT_EQ(trading::runtime_env::now(), support::NaiveTime::parse_datetime("2026-09-01 09:31:00"));
}

// The real executable in a replay sandbox of its own, so that its key belongs to this test alone.
class ApplicationStartTest : public testing::Test {
protected:
    ApplicationStartTest()
        : box_(testkit::first_key(
              [this](int n) {
                  return (boxes_.path() / ("replay-sandbox-" +
                                           std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
                                           std::to_string(::getpid()) + "_" + std::to_string(n)))
                      .string();
              },
              [](const std::string& dir) {
                  return testkit::loopback_port_free(process_guard::ProcessGuard::socket_port(ui::single_instance_key(dir)));
              })),
          sandbox_("OR_REPLAY_SANDBOX_DIR", box_.string()),
          key_(ui::single_instance_key(box_.string())) {}

    testkit::InstallTree tree_;
    testkit::TempDir boxes_;
    std::filesystem::path box_;
    // Starts the application and waits until it owns the key of its world (its process id in the
    // owner file).
    std::unique_ptr<platform::ChildProcess> start_owner() const {
        const std::filesystem::path owner_file = box_ / "runtime" / (key_ + ".lock");
        auto first = std::make_unique<platform::ChildProcess>(
            platform::ChildProcessOptions{testing_support::kExecutable, {}, std::nullopt, 0});
        bool owning = false;
        for (int i = 0; i < 600 && !owning; ++i) {
            if (first->wait_for(0.05)) {
                ADD_FAILURE() << "the application ended: " << first->standard_error();
                return first;
            }
            owning = std::filesystem::exists(owner_file) &&
                     support::read_file(owner_file) == std::to_string(first->pid()) + "\n";
        }
        EXPECT_TRUE(owning) << first->standard_error();
        return first;
    }

    testkit::ScopedEnv sandbox_;
    testkit::ScopedEnv offscreen_{"QT_QPA_PLATFORM", "offscreen"};
    std::string key_;
};

TEST_F(ApplicationStartTest, SecondInstanceOfAWorldGivesWayWithOneLineAndStatusZero) {
    const auto owner = start_owner();
    ASSERT_FALSE(HasFailure());
    platform::ChildProcess& first = *owner;

    const auto second = testing_support::run_orrery({});
    EXPECT_EQ(second.status, 0);
    EXPECT_THAT(second.err, HasSubstr("已在运行（单实例端口 127.0.0.1:"));
    EXPECT_EQ(count_of(second.err, "本次启动退出"), 1u) << second.err;
    EXPECT_FALSE(first.wait_for(0.2)) << "the first instance was disturbed";
    first.terminate();
    first.wait_for(10);

    // Both starts passed the guard and logged into the installation's runtime folder, not the box.
    const std::string guard_log = support::read_file(tree_.runtime_dir() / "env-guard.log");
    EXPECT_EQ(count_of(guard_log, " OK role=workbench-ui exe="), 2u) << guard_log;
    const std::string crash_log = support::read_file(tree_.runtime_dir() / "crash-faulthandler.log");
    EXPECT_TRUE(std::regex_match(crash_log, std::regex(R"((\n===== process start [0-9: -]{19} =====\n){2})"))) << crash_log;
    EXPECT_FALSE(std::filesystem::exists(box_ / "runtime" / "crash-faulthandler.log"));
    EXPECT_FALSE(std::filesystem::exists(box_ / "runtime" / "env-guard.log"));
}

TEST_F(ApplicationStartTest, PortHeldByAnotherProgramWithoutAnInstanceStartsAndLogsOneLine) {
    // An unrelated listener on the port of the key, and no instance.
    platform::ChildProcess holder({"/usr/bin/python3",
                                   {"-c",
                                    "import socket, sys, time\n"
                                    "s = socket.socket(); s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(1)\n"
                                    "print('ready', flush=True); time.sleep(60)\n",
                                    std::to_string(process_guard::ProcessGuard::socket_port(key_))},
                                   std::nullopt,
                                   0});
    while (holder.standard_output().empty()) ASSERT_FALSE(holder.wait_for(0.05)) << holder.standard_error();

    const auto owner = start_owner();
    ASSERT_FALSE(HasFailure());
    platform::ChildProcess& first = *owner;
    EXPECT_TRUE(process_guard::ProcessGuard::mutex_in_use(key_));

    // A second start is still refused, by the named lock.
    const auto second = testing_support::run_orrery({});
    EXPECT_EQ(second.status, 0);
    EXPECT_THAT(second.err, HasSubstr("已在运行"));
    EXPECT_FALSE(first.wait_for(0.2)) << "the first instance was disturbed";
    first.terminate();
    first.wait_for(10);
    EXPECT_EQ(count_of(first.standard_error(), "被另一个程序占用，没有实例持有单实例锁"), 1u) << first.standard_error();
    holder.kill();
}

// A start that fails on a file-system error tells the user in a Chinese sentence with the system's
// words in brackets (the full report still goes to the crash log and the error stream).
TEST(ApplicationStartFailure, IsToldInChinese) {
    testkit::InstallTree tree;
    tree.write("not-a-folder", "a file where the sandbox folder's parent should be");
    testkit::ScopedEnv sandbox("OR_REPLAY_SANDBOX_DIR", (tree.root() / "not-a-folder" / "box").string());
    testkit::ScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");
    const auto run = testing_support::run_orrery({});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("程序启动失败：文件操作失败："));
    EXPECT_THAT(run.err, HasSubstr("（Not a directory）"));
    const std::string crash_log = support::read_file(tree.runtime_dir() / "crash-faulthandler.log");
    EXPECT_THAT(crash_log, HasSubstr("----- uncaught "));
}

}  // namespace
}  // namespace orrery::app
