#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch_testing.h"
#include "orrery/batch/worker.h"

namespace orrery::batch {
namespace {

// Records the worker's signals as short texts ("started 0", "progress 0 2", "finished 0", ...).
struct SignalLog {
    std::vector<std::string> events;
    std::vector<BatchResultPtr> results;

    void attach(BatchWorker& worker, bool progress = true) {
        QObject::connect(&worker, &BatchWorker::task_started, [this](int i) { events.push_back("started " + std::to_string(i)); });
        if (progress) {
            QObject::connect(&worker, &BatchWorker::task_progress, [this](int i, int p) {
                events.push_back("progress " + std::to_string(i) + " " + std::to_string(p));
            });
        }
        QObject::connect(&worker, &BatchWorker::task_finished, [this](int i, BatchResultPtr r) {
            events.push_back("finished " + std::to_string(i));
            results.push_back(std::move(r));
        });
        QObject::connect(&worker, &BatchWorker::task_failed, [this](int i, const QString& m) {
            events.push_back("failed " + std::to_string(i) + " " + m.toStdString());
        });
        QObject::connect(&worker, &BatchWorker::all_finished, [this] { events.push_back("all"); });
    }
    std::vector<std::string> without_progress() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.rfind("progress", 0) != 0) out.push_back(e);
        return out;
    }
};

std::vector<BatchTask> five_tasks() {
    std::vector<BatchTask> tasks;
    for (const char* id : {"turtle_breakout", "candle_color_test", "boom", "turtle_close20_reversal", "turtle_breakout"})
        tasks.push_back(make_task("RB9999", "1", id, id));
    return tasks;
}

// Demo bars for every task; the real cost-free runner, except the strategy "boom", which raises.
WorkerServices demo_services() {
    static const frame::BarFrame bars = testing::demo_minutes("RB9999", 6);
    WorkerServices services = default_worker_services();
    services.load_bars = [](const BatchTask&, std::optional<int>) { return bars; };
    const auto real = services.run;
    services.run = [real](const BatchTask& task, const frame::BarFrame& df, const backtest::ProgressCallback& progress,
                          const Json& parameters) {
        if (task.strategy_id == "boom") throw std::runtime_error("策略出错：boom");
        return real(task, df, progress, parameters);
    };
    return services;
}

TEST(BatchWorker, NormalRunReportsEachTaskInOrderWithCostFreeResults) {
    std::vector<BatchTask> tasks = five_tasks();
    tasks[2] = make_task("RB9999", "1", "turtle_breakout", "T");
    BatchWorker worker(tasks, "全部", {}, {}, demo_services(), Json::object());
    SignalLog log;
    log.attach(worker);
    worker.run();
    EXPECT_EQ(log.without_progress(),
              (std::vector<std::string>{"started 0", "finished 0", "started 1", "finished 1", "started 2", "finished 2",
                                        "started 3", "finished 3", "started 4", "finished 4", "all"}));
    // Each task: started, progress 2 first, 100 last before finished.
    for (std::size_t k = 0; k + 1 < log.events.size(); ++k) {
        if (log.events[k].rfind("started", 0) == 0) { EXPECT_EQ(log.events[k + 1], "progress " + log.events[k].substr(8) + " 2"); }
        if (log.events[k + 1].rfind("finished", 0) == 0) { EXPECT_EQ(log.events[k], "progress " + log.events[k + 1].substr(9) + " 100"); }
    }
    ASSERT_EQ(log.results.size(), 5u);
    for (const auto& r : log.results) {
        EXPECT_EQ(r->result.滑点跳数, 0);
        EXPECT_EQ(r->result.手续费合计, 0.0);
        EXPECT_FALSE(r->df().empty());
    }
    EXPECT_EQ(log.results[0]->task.strategy_id, "turtle_breakout");
}

TEST(BatchWorker, AnErrorInTheThirdOfFiveTasksFailsOnlyThatTask) {
    BatchWorker worker(five_tasks(), "全部", {}, {}, demo_services(), Json::object());
    SignalLog log;
    log.attach(worker);
    worker.run();
    EXPECT_EQ(log.without_progress(),
              (std::vector<std::string>{"started 0", "finished 0", "started 1", "finished 1", "started 2",
                                        "failed 2 策略出错：boom", "started 3", "finished 3", "started 4", "finished 4",
                                        "all"}));
    const auto third = std::find(log.events.begin(), log.events.end(), "started 2");
    EXPECT_EQ(*(third + 1), "progress 2 2");
    EXPECT_EQ(*(third + 2), "failed 2 策略出错：boom") << "no 100 before a failure";
}

TEST(BatchWorker, AnEmptyCutFailsWithItsOwnText) {
    // Custom range after the demo data, and a start after its end.
    for (auto [from, to] : {std::pair{QDate(2030, 1, 1), QDate(2030, 2, 1)}, std::pair{QDate(2026, 12, 11), QDate(2026, 12, 1)}}) {
        BatchWorker worker({make_task("RB9999", "1", "turtle_breakout", "T")}, "自定义", from, to, demo_services(),
                           Json::object());
        SignalLog log;
        log.attach(worker);
        worker.run();
        EXPECT_EQ(log.events, (std::vector<std::string>{"started 0", "progress 0 2", "failed 0 筛选后的数据为空", "all"}));
    }
}

TEST(BatchWorker, StopBeforeTheFirstTaskStartsNothing) {
    BatchWorker worker(five_tasks(), "全部", {}, {}, demo_services(), Json::object());
    SignalLog log;
    log.attach(worker);
    worker.stop();
    worker.run();
    EXPECT_EQ(log.events, (std::vector<std::string>{"all"}));
}

TEST(BatchWorker, StopDuringATaskLetsItFinishSilentlyAndStartsNoOther) {
    WorkerServices services = demo_services();
    BatchWorker* self = nullptr;
    services.run = [&self](const BatchTask& task, const frame::BarFrame&, const backtest::ProgressCallback& progress,
                           const Json&) {
        progress(10);
        if (task.strategy_name == "stop here") self->stop();
        progress(50);
        backtest::BacktestResult result;
        result.strategy_name = task.strategy_name;
        return result;
    };
    std::vector<BatchTask> tasks = {make_task("RB9999", "1", "a", "go"), make_task("RB9999", "1", "b", "stop here"),
                                    make_task("RB9999", "1", "c", "never")};
    BatchWorker worker(tasks, "全部", {}, {}, services, Json::object());
    self = &worker;
    SignalLog log;
    log.attach(worker);
    worker.run();
    EXPECT_EQ(log.events, (std::vector<std::string>{"started 0", "progress 0 2", "progress 0 10", "progress 0 50",
                                                    "progress 0 100", "finished 0", "started 1", "progress 1 2",
                                                    "progress 1 10", "progress 1 100", "finished 1", "all"}));
}

TEST(BatchWorker, EachTaskGetsItsOwnCopyOfItsStoredParameters) {
    WorkerServices services = demo_services();
    std::vector<std::string> seen;
    services.run = [&seen](const BatchTask&, const frame::BarFrame&, const backtest::ProgressCallback&,
                           const Json& parameters) {
        seen.push_back(parameters.dump());
        return backtest::BacktestResult{};
    };
    Json store = {{"with", {{"n", 5}}}};
    BatchWorker worker({make_task("RB9999", "1", "with", "W"), make_task("RB9999", "1", "without", "O")}, "全部", {}, {},
                       services, store);
    worker.run();
    EXPECT_EQ(seen, (std::vector<std::string>{R"({"n":5})", "{}"}));
}

TEST(BatchWorker, LoaderIsAskedForTheRecentYearsOfTheChoice) {
    WorkerServices services = demo_services();
    std::vector<std::optional<int>> asked;
    const auto load = services.load_bars;
    services.load_bars = [&asked, load](const BatchTask& task, std::optional<int> years) {
        asked.push_back(years);
        return load(task, years);
    };
    for (const char* mode : {"最近1年", "最近3年", "最近5年", "全部", "自定义"}) {
        BatchWorker worker({make_task("RB9999", "1", "turtle_breakout", "T")}, mode, QDate(2000, 1, 1), QDate(2100, 1, 1),
                           services, Json::object());
        worker.run();
    }
    EXPECT_EQ(asked, (std::vector<std::optional<int>>{1, 3, 5, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace orrery::batch

namespace orrery::batch {
namespace {

TEST(BatchWorker, TasksOfOneSymbolAndPeriodShareOneLoadAndOneFrame) {
    WorkerServices services = demo_services();
    std::vector<std::string> loads;
    const auto load = services.load_bars;
    services.load_bars = [&loads, load](const BatchTask& task, std::optional<int> years) {
        loads.push_back(task.symbol + "/" + task.period);
        return load(task, years);
    };
    std::vector<BatchTask> tasks = {make_task("RB9999", "1", "turtle_breakout", "T"), make_task("RB9999", "1", "candle_color_test", "C"),
                                    make_task("RB9999", "5", "turtle_breakout", "T"), make_task("RB9999", "1", "turtle_breakout", "T")};
    BatchWorker worker(tasks, "全部", {}, {}, services, Json::object());
    SignalLog log;
    log.attach(worker, false);
    worker.run();
    EXPECT_EQ(loads, (std::vector<std::string>{"RB9999/1", "RB9999/5", "RB9999/1"}));
    ASSERT_EQ(log.results.size(), 4u);
    EXPECT_EQ(log.results[0]->bars, log.results[1]->bars);
    EXPECT_NE(log.results[1]->bars, log.results[2]->bars);
}

}  // namespace
}  // namespace orrery::batch
