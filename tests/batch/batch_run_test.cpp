#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "batch_testing.h"
#include "fixtures/event_wait.h"
#include "orrery/batch/batch_run.h"

namespace orrery::batch {
namespace {

using testing::trade;

// Every task loads the bars of its own symbol (a few days of 15-minute-like bars); the strategy
// closes one long trade, "boom" raises, "bad_direction" returns a trade nobody can re-cost.
WorkerServices scripted_services(std::atomic<bool>* hold = nullptr) {
    WorkerServices services;
    services.load_bars = [](const BatchTask& task, std::optional<int>) {
        std::vector<NaiveTime> times;
        for (int d = 2; d <= 5; ++d) times.push_back(NaiveTime::from_fields(2024, 1, d, 9));
        return testing::bars_at(task.symbol, times);
    };
    services.run = [hold](const BatchTask& task, const frame::BarFrame&, const backtest::ProgressCallback& progress,
                          const Json&) {
        progress(50);
        while (hold && hold->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (task.strategy_id == "boom") throw std::runtime_error(std::string(60, 'x'));
        backtest::BacktestResult result{task.strategy_name, {trade("2024-01-02 09:00:00", "2024-01-03 09:00:00", 100.0)}};
        if (task.strategy_id == "bad_direction") result.trades[0].direction = "横";
        return result;
    };
    return services;
}

std::vector<BatchTask> tasks_of(std::initializer_list<std::pair<const char*, const char*>> specs) {
    std::vector<BatchTask> tasks;
    for (const auto& [symbol, id] : specs) tasks.push_back(make_task(symbol, "15", id, id));
    return tasks;
}

bool run_to_end(BatchRun& run) { return testkit::wait_until([&] { return !run.running(); }); }

TEST(BatchRunControl, RowsEndFinishedOrFailedAndAnUncomputableCurveFailsItsRow) {
    BatchRun run;
    run.set_worker_services(scripted_services(), Json::object());
    run.book().set_cost({1, 1.0});  // slippage needs the product's tick and multiplier and each trade's direction
    std::vector<std::pair<int, int>> progress;
    int finished_signals = 0;
    QObject::connect(&run, &BatchRun::progress_changed, [&](int ended, int total) { progress.emplace_back(ended, total); });
    QObject::connect(&run, &BatchRun::finished, [&] { ++finished_signals; });
    ASSERT_TRUE(run.start(tasks_of({{"RB9999", "a"}, {"RB9999", "boom"}, {"CJ9999", "a"}, {"RB9999", "bad_direction"}, {"NI9999", "a"}}),
                          "最近3年", {}, {}));
    EXPECT_FALSE(run.start(tasks_of({{"RB9999", "a"}}), "全部", {}, {})) << "one run at a time";
    ASSERT_TRUE(run_to_end(run));

    const auto& rows = run.rows();
    EXPECT_EQ(rows[0], (RowState{"完成 1笔", 100}));
    EXPECT_EQ(rows[1], (RowState{"失败：" + std::string(40, 'x'), 0}));
    EXPECT_EQ(rows[2].status.rfind("失败：", 0), 0u) << "unregistered product: " << rows[2].status;
    EXPECT_EQ(rows[3].status.rfind("失败：", 0), 0u) << "unknown direction: " << rows[3].status;
    EXPECT_EQ(rows[4], (RowState{"完成 1笔", 100}));
    for (const auto& row : rows) EXPECT_NE(row.status, "计算中");
    EXPECT_EQ(run.failed_count(), 3);
    EXPECT_EQ(run.book().size(), 2u);
    EXPECT_FALSE(run.book().result(2)) << "no result stored without its curve";
    EXPECT_TRUE(run.book().has_curve(0));
    EXPECT_EQ(run.book().color(4), "#00eaff") << "the second listed result";
    EXPECT_EQ(progress.back(), std::pair(5, 5));
    EXPECT_EQ(finished_signals, 1);
    EXPECT_EQ(run.data_window_years(), 3);
}

TEST(BatchRunControl, AStartResetsEveryRowAndTakesTheRangeAtItsStart) {
    BatchRun run;
    std::atomic<bool> hold{false};
    run.set_worker_services(scripted_services(&hold), Json::object());
    const auto tasks = tasks_of({{"RB9999", "a"}, {"RB9999", "a"}, {"RB9999", "a"}});
    ASSERT_TRUE(run.start(tasks, "最近1年", {}, {}));
    ASSERT_TRUE(run_to_end(run));
    EXPECT_EQ(run.rows()[2].status, "完成 1笔");

    hold = true;
    ASSERT_TRUE(run.start(tasks, "全部", {}, {}));
    for (const auto& row : run.rows()) EXPECT_EQ(row, (RowState{"等待", 0})) << "no earlier run's 完成 N笔";
    EXPECT_TRUE(run.book().empty());
    EXPECT_EQ(run.data_window_years(), std::nullopt) << "the range of this run, not of the last";
    ASSERT_TRUE(testkit::wait_until([&] { return run.rows()[0].progress == 50; }));
    run.stop();
    EXPECT_TRUE(run.stopping());
    hold = false;
    ASSERT_TRUE(run_to_end(run));
    EXPECT_EQ(run.rows()[0], (RowState{"完成 1笔", 100})) << "the running task ends and reports";
    EXPECT_EQ(run.rows()[1], (RowState{"等待", 0})) << "no further task starts";
    EXPECT_EQ(run.ended_count(), 1);
}

TEST(BatchRunControl, ShutdownDuringATaskJoinsTheThread) {
    std::atomic<bool> hold{true};
    auto run = std::make_unique<BatchRun>();
    run->set_worker_services(scripted_services(&hold), Json::object());
    ASSERT_TRUE(run->start(tasks_of({{"RB9999", "a"}, {"RB9999", "a"}}), "全部", {}, {}));
    ASSERT_TRUE(testkit::wait_until([&] { return run->rows()[0].progress == 50; }));
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        hold = false;
    });
    run->shutdown();
    EXPECT_FALSE(run->running());
    release.join();
    run.reset();  // nothing left to wait for
    QCoreApplication::processEvents();
}

}  // namespace
}  // namespace orrery::batch
