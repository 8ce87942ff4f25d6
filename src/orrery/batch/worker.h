#pragma once
// The worker of one batch: runs the tasks one after another on its own thread. For each task it
// loads the bars, cuts them to the batch's date range and runs the strategy once through
// run_strategy with 0 slippage ticks and fees off, reporting through queued signals:
//
//   task_started(i), task_progress(i, 2), the runner's own percentages, task_progress(i, 100),
//   task_finished(i, result)            -- or task_failed(i, error text) at any step after started,
//   ...next task..., all_finished()      -- exactly once, also after a stop or with no task run.
//
// Consecutive tasks of one symbol and period share one load and cut, handed out as the same
// read-only frame. A stop is seen before each task: the task under way runs to its end and reports, no further task
// starts, and its progress reports fall silent meanwhile. `cancel` (the program closing) also
// cancels a user strategy running in the strategy-host child. User strategies never run in this
// process: run_strategy hands them to the host child, whose crash or time limit fails only the task.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QDate>
#include <QObject>
#include <QString>

#include "orrery/backtest/engine.h"
#include "orrery/backtest/strategy_progress.h"
#include "orrery/batch/records.h"
#include "orrery/support/json_fwd.h"

namespace orrery::batch {

// What a worker uses of the outside world; tests give their own.
struct WorkerServices {
    // Bars of the task's symbol and period, the last `years` years when given (whole history
    // otherwise). Default: marketdata::load_market_data.
    std::function<frame::BarFrame(const BatchTask& task, std::optional<int> years)> load_bars;
    // The cost-free run of the task on the cut bars. Default: run_strategy with 滑点跳数 0 and
    // 收手续费 false.
    std::function<backtest::BacktestResult(const BatchTask& task, const frame::BarFrame& df,
                                           const backtest::ProgressCallback& progress, const Json& parameters)>
        run;
};
WorkerServices default_worker_services();

class BatchWorker : public QObject {
    Q_OBJECT

public:
    // Reads the stored runtime parameters of every strategy once, here (the caller's thread).
    BatchWorker(std::vector<BatchTask> tasks, QString range_mode, QDate start_date, QDate end_date,
                WorkerServices services = default_worker_services());
    // With a given parameter store (strategy id -> parameter object) instead of the stored one.
    BatchWorker(std::vector<BatchTask> tasks, QString range_mode, QDate start_date, QDate end_date,
                WorkerServices services, Json runtime_parameter_store);
    ~BatchWorker() override;

    const std::vector<BatchTask>& tasks() const { return tasks_; }
    const QString& range_mode() const { return range_mode_; }
    bool stop_requested() const { return stop_requested_.load(); }

    // The task's bars as loaded (before the cut).
    frame::BarFrame load_task_data(const BatchTask& task) const;

public slots:
    // Runs the whole batch on the calling thread; returns when it is over.
    void run();
    // Safe from any thread, at any time: no further task starts, progress reports stop.
    void stop();
    // stop, and a user strategy running in the host child is cancelled (its task fails).
    void cancel();

signals:
    void task_started(int index);
    void task_progress(int index, int percent);
    void task_finished(int index, orrery::batch::BatchResultPtr result);
    void task_failed(int index, QString message);
    void all_finished();

private:
    BatchResultPtr run_task(int index, const BatchTask& task);

    std::vector<BatchTask> tasks_;
    QString range_mode_;
    QDate start_date_;
    QDate end_date_;
    WorkerServices services_;
    std::unique_ptr<Json> parameter_store_;
    std::pair<std::string, std::string> cached_key_;       // symbol and period of the cut below
    std::shared_ptr<const frame::BarFrame> cached_cut_;     // the last task's bars, cut to the range
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> cancel_requested_{false};
};

// Registers BatchResultPtr for queued connections (idempotent).
void register_batch_types();

}  // namespace orrery::batch

Q_DECLARE_METATYPE(orrery::batch::BatchResultPtr)
