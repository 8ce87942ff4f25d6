// The draft backtest runner: one run at a time in the strategy-host child, the result handed back
// with its run record, failures (gate, empty segment, a draft that loops past the time limit) as
// texts, and a runner destroyed mid-run cancels the child and joins its thread.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <QElapsedTimer>

#include "backtest/strategy_frames.h"
#include "fixtures/event_wait.h"
#include "fixtures/install_tree.h"
#include "orrery/ai/assistant/draft_ledger.h"
#include "orrery/ai/workshop/draft_runner.h"
#include "orrery/backtest/subprocess_runner.h"

namespace orrery::ai::workshop {
namespace {

const std::string kOneTrade =
    "def strategy(df, progress_callback=None):\n"
    "    t = df['datetime']\n"
    "    return [Trade(t.iloc[0], t.iloc[10], '多', 3500.0, 3510.0, 100.0, 10, '出', '进')]\n";
const std::string kLoops = "def strategy(df, progress_callback=None):\n    while True:\n        pass\n";

class RunnerTest : public ::testing::Test {
protected:
    RunnerTest() {
        backtest::set_child_executable(ORRERY_EXECUTABLE);
        runner_.set_bar_loader([](const std::string&, const std::string&, double) {
            std::vector<double> closes;
            for (int i = 0; i < 60; ++i) closes.push_back(3500.0 + i);
            return backtest::testing::minute_frame(closes);
        });
        runner_.set_handlers([this](const 回测单& run, Json score, Json baseline) { done_ = {run, score, baseline}; },
                             [this](const 回测单& run, const std::string& m) { failed_ = {run, m}; });
    }
    回测单 record(const std::string& code, const std::string& seg = "全量") {
        assistant::草稿版本 v;
        v.draft_id = "d1";
        v.code = code;
        return 开回测单("s", v, "RB9999", "1", seg);
    }
    bool settle() { return testkit::wait_until([&] { return !runner_.busy(); }, 60000); }

    testkit::InstallTree tree_;
    DraftBacktestRunner runner_;
    struct Done {
        回测单 run;
        Json score, baseline;
    };
    std::optional<Done> done_;
    std::optional<std::pair<回测单, std::string>> failed_;
};

TEST_F(RunnerTest, RunsTheDraftAndRefusesASecondStart) {
    ASSERT_TRUE(runner_.start(record(kOneTrade)));
    EXPECT_FALSE(runner_.start(record(kOneTrade)));
    ASSERT_TRUE(settle());
    ASSERT_TRUE(done_.has_value()) << (failed_ ? failed_->second : "");
    EXPECT_EQ(done_->run.draft_id, "d1");
    EXPECT_EQ(done_->score["笔数"], 1);
    EXPECT_GT(done_->baseline["收益率"].get<double>(), 0.0);
    EXPECT_TRUE(runner_.start(record(kOneTrade)));  // idle again after the result
    ASSERT_TRUE(settle());
}

TEST_F(RunnerTest, FailuresArriveAsTexts) {
    const struct {
        std::string code, seg, text;
    } cases[] = {
        {"import os\n" + kOneTrade, "全量", "草稿未通过安全检查："},
        {kOneTrade, "研究", "研究段里没有数据，跑不了"},
    };
    for (const auto& c : cases) {
        failed_.reset();
        ASSERT_TRUE(runner_.start(record(c.code, c.seg)));
        ASSERT_TRUE(settle());
        ASSERT_TRUE(failed_.has_value()) << c.text;
        EXPECT_NE(failed_->second.find(c.text), std::string::npos) << failed_->second;
    }
}

TEST_F(RunnerTest, ALoopingDraftFailsAfterTheHostTimeLimit) {
    runner_.set_host_time_limit(std::chrono::milliseconds(1500));
    ASSERT_TRUE(runner_.start(record(kLoops)));
    ASSERT_TRUE(settle());
    ASSERT_TRUE(failed_.has_value());
    EXPECT_FALSE(done_.has_value());
}

TEST_F(RunnerTest, StopCancelsTheChildAndDeliversNothing) {
    ASSERT_TRUE(runner_.start(record(kLoops)));
    QElapsedTimer timer;
    timer.start();
    testkit::wait_until([] { return false; }, 300);
    runner_.stop_and_wait();
    EXPECT_LT(timer.elapsed(), 20000);
    EXPECT_FALSE(runner_.busy());
    testkit::wait_until([] { return false; }, 200);
    EXPECT_FALSE(done_.has_value());
    EXPECT_FALSE(failed_.has_value());
}

}  // namespace
}  // namespace orrery::ai::workshop
