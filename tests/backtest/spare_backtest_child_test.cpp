// The spare backtest child against the real executable: it takes the next user-strategy run with
// the same result as a child started for the call, serves one run only (a fresh interpreter per
// run), stays behind the sandbox, is used only for its own installation and program, and ends
// without running anything when it is dropped.
#include "orrery/backtest/spare_backtest_child.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "fixtures/install_tree.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/subprocess_runner.h"
#include "orrery/platform/child_process.h"
#include "orrery/support/atomic_file.h"
#include "sandbox_escape.h"
#include "strategy_frames.h"

namespace orrery::backtest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::filesystem::path kExecutable = ORRERY_EXECUTABLE;

frame::BarFrame bars() {
    std::vector<double> closes;
    for (int i = 0; i < 40; ++i) closes.push_back(3500.0 + 10.0 * std::sin(i / 5.0));
    return testing::minute_frame(closes);
}

// A strategy that leaves a mark in a library module and says how many marks it found there: a
// process that served an earlier run would show it.
constexpr const char* kCountingStrategy = R"PY(
def strategy(df, progress_callback=None):
    try:
        seen = math.orrery_marks
    except Exception:
        seen = 0
    math.orrery_marks = seen + 1
    t = df["datetime"]
    return [Trade(t.iloc[1], t.iloc[5], "多", float(df["close"].iloc[1]), float(df["close"].iloc[5]), 0.0, 4,
                  "第%d次" % (seen + 1), "进")]
)PY";

class SpareBacktestChildTest : public ::testing::Test {
protected:
    SpareBacktestChildTest() {
        set_child_executable(kExecutable);
        discard_spare_backtest_child();
    }
    ~SpareBacktestChildTest() override {
        discard_spare_backtest_child();
        set_child_executable(kExecutable);
    }

    void write_strategy(const std::string& id, const std::string& code) {
        support::write_text_atomic(custom_strategy_path(id), code);
    }

    bool calls_folder_empty() const {
        const std::filesystem::path calls = tree_.runtime_dir() / "backtest_process";
        return !std::filesystem::exists(calls) || std::filesystem::is_empty(calls);
    }

    testkit::InstallTree tree_;
};

TEST_F(SpareBacktestChildTest, EachRunGetsAFreshProcessAndTheSameResultAsAChildStartedForIt) {
    write_strategy("custom_code@count", kCountingStrategy);
    // The first run starts its own child; from then on a spare waits, and every run takes one.
    const BacktestResult cold = run_backtest_subprocess("custom_code@count", "计数", bars());
    ASSERT_EQ(cold.trades.size(), 1u);
    EXPECT_EQ(cold.trades[0].reason, "第1次");
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(spare_backtest_child_waiting());
        const BacktestResult warm = run_backtest_subprocess("custom_code@count", "计数", bars());
        ASSERT_EQ(warm.trades.size(), 1u);
        EXPECT_EQ(warm.trades[0].reason, "第1次");  // no mark of an earlier run
        EXPECT_EQ(warm.trades[0].entry_time, cold.trades[0].entry_time);
        EXPECT_EQ(warm.trades[0].exit_price, cold.trades[0].exit_price);
        EXPECT_EQ(warm.equity.values, cold.equity.values);
        EXPECT_TRUE(calls_folder_empty());
    }
}

TEST_F(SpareBacktestChildTest, TheStrategyFileIsReadWhenTheRunIsHandedOver) {
    write_strategy("custom_code@late", kCountingStrategy);
    run_backtest_subprocess("custom_code@late", "先", bars());
    ASSERT_TRUE(spare_backtest_child_waiting());
    // Changed after the spare started: the run sees the new text, as the preview needs.
    std::string changed = kCountingStrategy;
    const std::string reason = "\"第%d次\"";
    changed.replace(changed.find(reason), reason.size(), "\"改过%d\"");
    write_strategy("custom_code@late", changed);
    EXPECT_EQ(run_backtest_subprocess("custom_code@late", "后", bars()).trades.at(0).reason, "改过1");
}

TEST_F(SpareBacktestChildTest, StrategyCodeInTheSpareRunsBehindTheSandbox) {
    write_strategy("custom_code@count", kCountingStrategy);
    run_backtest_subprocess("custom_code@count", "计数", bars());
    ASSERT_TRUE(spare_backtest_child_waiting());
    const std::filesystem::path target = tree_.root() / "escaped.txt";
    write_strategy("custom_code@write", testing::strategy_reaching_os() + "    fd = g['open']('" + target.string() +
                                            "', g['O_WRONLY'] | g['O_CREAT'], 0o600)\n    return []\n");
    try {
        run_backtest_subprocess("custom_code@write", "写文件", bars());
        ADD_FAILURE() << "the write went through";
    } catch (const Error& error) {
        EXPECT_THAT(error.message(), StartsWith("策略代码试图做安全沙箱不允许的事"));
    }
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(calls_folder_empty());
}

TEST_F(SpareBacktestChildTest, FailuresInTheSpareAreReportedAsFromAChildStartedForTheRun) {
    write_strategy("custom_code@count", kCountingStrategy);
    run_backtest_subprocess("custom_code@count", "计数", bars());
    write_strategy("custom_code@bad", "def strategy(df, progress_callback=None):\n    raise ValueError('坏了')\n");
    std::string through_spare;
    try {
        ASSERT_TRUE(spare_backtest_child_waiting());
        run_backtest_subprocess("custom_code@bad", "坏", bars());
    } catch (const Error& error) {
        through_spare = error.message();
    }
    discard_spare_backtest_child();
    std::string started_for_it;
    try {
        run_backtest_subprocess("custom_code@bad", "坏", bars());
    } catch (const Error& error) {
        started_for_it = error.message();
    }
    EXPECT_THAT(through_spare, HasSubstr("坏了"));
    EXPECT_EQ(through_spare, started_for_it);
}

TEST_F(SpareBacktestChildTest, BuiltinRunsStartNoSpareAndUnprovenProgramsAreNeverStarted) {
    run_backtest_subprocess("turtle_breakout", "海龟突破", bars());
    EXPECT_FALSE(spare_backtest_child_waiting());
    // A program that never took the child's role (a test program, a script) is not started ahead.
    const std::filesystem::path script = tree_.write("never.sh", "#!/bin/sh\ntouch \"$OR_PROJECT_DIR/started\"\n");
    ::chmod(script.c_str(), 0755);
    set_child_executable(script);
    prepare_spare_backtest_child();
    EXPECT_FALSE(spare_backtest_child_waiting());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(tree_.root() / "started"));
}

TEST_F(SpareBacktestChildTest, ASpareOfAnotherInstallationIsDroppedNotUsed) {
    write_strategy("custom_code@count", kCountingStrategy);
    run_backtest_subprocess("custom_code@count", "计数", bars());
    ASSERT_TRUE(spare_backtest_child_waiting());
    {
        const testkit::InstallTree other;
        EXPECT_TRUE(spare_internal::take_spare() == nullptr);
        EXPECT_FALSE(spare_backtest_child_waiting());  // the other installation's spare was ended
    }
}

TEST_F(SpareBacktestChildTest, ASpareWhoseInputEndsRunsNothingAndExits) {
    write_strategy("custom_code@count", kCountingStrategy);
    run_backtest_subprocess("custom_code@count", "计数", bars());
    std::unique_ptr<spare_internal::SpareChild> spare = spare_internal::take_spare();
    ASSERT_TRUE(spare);
    EXPECT_FALSE(spare_backtest_child_waiting());
    EXPECT_EQ(spare->request_path.parent_path(), request_dir());
    spare->child->close_input();
    ASSERT_TRUE(spare->child->wait_for(60.0));
    EXPECT_EQ(spare->child->exit_status(), 0);
    EXPECT_FALSE(std::filesystem::exists(spare->result_path));
    // Dropped while it waits, a spare is ended and reaped.
    prepare_spare_backtest_child();
    spare = spare_internal::take_spare();
    ASSERT_TRUE(spare);
    const int pid = spare->child->pid();
    spare.reset();
    EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace orrery::backtest
