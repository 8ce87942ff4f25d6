#pragma once
// One batch run at a time: a worker on its own thread, each task row's status text and progress,
// the finished rows in a ResultBook, the done/failed counts, and the range the run was started with.
//
// A start sets every row of the run to "等待" and 0 %. A row goes "计算中" (1 %), follows the worker's
// percentages, and ends "完成 N笔" (100 %) once its result and curve are stored, or "失败：<first 40
// characters of the error>" (0 %): also when the finished task's curve cannot be computed, in which
// case nothing of it is stored. A stop lets the running task end; closing (shutdown, or destroying
// the run) also cancels a user strategy in the host child and joins the thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDate>
#include <QObject>
#include <QString>

#include "orrery/batch/records.h"
#include "orrery/batch/result_book.h"
#include "orrery/batch/worker.h"

class QThread;

namespace orrery::batch {

struct RowState {
    std::string status{STATUS_WAITING};
    int progress = 0;  // 0..100

    friend bool operator==(const RowState&, const RowState&) = default;
};

// "完成 N笔", "失败：<error, first 40 characters>".
std::string finished_status(std::size_t trades);
std::string failed_status(const QString& error);

inline constexpr std::string_view SUMMARY_STOPPING = "正在停止，当前任务结束后停止...";
inline constexpr std::string_view SUMMARY_DONE = "完成";

class BatchRun : public QObject {
    Q_OBJECT

public:
    explicit BatchRun(QObject* parent = nullptr);
    ~BatchRun() override;  // shutdown()

    // Workers of later runs use these services and this parameter store (tests); by default the real
    // loader and runner and the stored runtime parameters.
    void set_worker_services(WorkerServices services, std::optional<Json> parameter_store = std::nullopt);

    // Starts a run of `tasks` with the date range of the setup; false (nothing changes) while a run
    // exists or when there is no task. Resets rows, counts and the result book.
    bool start(std::vector<BatchTask> tasks, const QString& range_mode, QDate start_date, QDate end_date);
    // No further task starts; the running one ends and reports. Nothing without a run.
    void stop();
    // Closing: stop, cancel a user strategy running in the host child, and wait for the thread.
    void shutdown();

    bool running() const { return thread_ != nullptr; }
    bool stopping() const { return running() && stop_sent_; }

    const std::vector<BatchTask>& tasks() const { return tasks_; }
    const std::vector<RowState>& rows() const { return rows_; }
    int failed_count() const { return failed_; }
    int ended_count() const { return static_cast<int>(book_.size()) + failed_; }
    int total() const { return static_cast<int>(tasks_.size()); }

    // The range choice the current (or last) run was started with, and its data-window years.
    const QString& range_mode() const { return range_mode_; }
    std::optional<int> data_window_years() const { return data_window_years_; }

    ResultBook& book() { return book_; }
    const ResultBook& book() const { return book_; }

signals:
    void row_changed(int row);           // status or progress of the row changed
    void result_added(int row);          // the row's result is in the book
    void progress_changed(int ended, int total);
    void finished();                     // the run's thread has ended

private:
    void on_started(int row);
    void on_progress(int row, int percent);
    void on_finished(int row, BatchResultPtr result);
    void on_failed(int row, const QString& message);
    void on_thread_finished();
    void set_row(int row, std::optional<std::string> status, int progress);
    void tear_down();

    WorkerServices services_ = default_worker_services();
    std::optional<Json> parameter_store_;
    std::vector<BatchTask> tasks_;
    std::vector<RowState> rows_;
    QString range_mode_;
    std::optional<int> data_window_years_;
    int failed_ = 0;
    bool stop_sent_ = false;
    QThread* thread_ = nullptr;
    BatchWorker* worker_ = nullptr;
    ResultBook book_;
};

}  // namespace orrery::batch
