#include "orrery/batch/batch_run.h"

#include <algorithm>

#include <QThread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orrery/backtest/strategy_params.h"
#include "orrery/batch/save_import.h"

namespace orrery::batch {

std::string finished_status(std::size_t trades) { return fmt::format("完成 {}笔", trades); }

std::string failed_status(const QString& error) {
    const QList<uint> points = error.toUcs4();
    const auto n = std::min<qsizetype>(points.size(), static_cast<qsizetype>(STATUS_ERROR_CHARS));
    const QString head = QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), n);
    return std::string(STATUS_FAILED_PREFIX) + head.toStdString();
}

BatchRun::BatchRun(QObject* parent) : QObject(parent) { register_batch_types(); }

BatchRun::~BatchRun() { shutdown(); }

void BatchRun::set_worker_services(WorkerServices services, std::optional<Json> parameter_store) {
    services_ = std::move(services);
    parameter_store_ = std::move(parameter_store);
}

bool BatchRun::start(std::vector<BatchTask> tasks, const QString& range_mode, QDate start_date, QDate end_date) {
    if (thread_ || tasks.empty()) return false;
    tasks_ = std::move(tasks);
    rows_.assign(tasks_.size(), RowState{});
    failed_ = 0;
    stop_sent_ = false;
    range_mode_ = range_mode;
    data_window_years_ = preset_years(range_mode.toStdString());
    book_.clear();

    Json store = parameter_store_ ? *parameter_store_ : backtest::load_runtime_parameter_store();
    worker_ = new BatchWorker(tasks_, range_mode, start_date, end_date, services_, std::move(store));
    thread_ = new QThread;
    worker_->moveToThread(thread_);
    connect(thread_, &QThread::started, worker_, &BatchWorker::run);
    connect(worker_, &BatchWorker::task_started, this, &BatchRun::on_started, Qt::QueuedConnection);
    connect(worker_, &BatchWorker::task_progress, this, &BatchRun::on_progress, Qt::QueuedConnection);
    connect(worker_, &BatchWorker::task_finished, this, &BatchRun::on_finished, Qt::QueuedConnection);
    connect(worker_, &BatchWorker::task_failed, this, &BatchRun::on_failed, Qt::QueuedConnection);
    connect(worker_, &BatchWorker::all_finished, thread_, &QThread::quit, Qt::DirectConnection);
    connect(thread_, &QThread::finished, this, &BatchRun::on_thread_finished, Qt::QueuedConnection);

    for (int row = 0; row < total(); ++row) emit row_changed(row);
    emit progress_changed(0, total());
    thread_->start();
    return true;
}

void BatchRun::stop() {
    if (!worker_) return;
    worker_->stop();
    stop_sent_ = true;
}

void BatchRun::shutdown() {
    if (!thread_) return;
    worker_->disconnect(this);
    thread_->disconnect(this);
    worker_->cancel();
    thread_->quit();
    thread_->wait();
    tear_down();
}

void BatchRun::tear_down() {
    delete worker_;
    worker_ = nullptr;
    delete thread_;
    thread_ = nullptr;
}

void BatchRun::set_row(int row, std::optional<std::string> status, int progress) {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    RowState& state = rows_[static_cast<std::size_t>(row)];
    if (status) state.status = std::move(*status);
    state.progress = std::clamp(progress, 0, 100);
    emit row_changed(row);
}

void BatchRun::on_started(int row) { set_row(row, std::string(STATUS_RUNNING), 1); }

void BatchRun::on_progress(int row, int percent) { set_row(row, std::nullopt, percent); }

void BatchRun::on_finished(int row, BatchResultPtr result) {
    try {
        book_.add(row, result);
    } catch (const std::exception& e) {
        on_failed(row, QString::fromUtf8(e.what()));
        return;
    }
    set_row(row, finished_status(result ? result->result.trades.size() : 0), 100);
    emit result_added(row);
    emit progress_changed(ended_count(), total());
}

void BatchRun::on_failed(int row, const QString& message) {
    set_row(row, failed_status(message), 0);
    ++failed_;
    emit progress_changed(ended_count(), total());
}

void BatchRun::on_thread_finished() {
    if (!thread_) return;
    thread_->wait();
    tear_down();
    emit progress_changed(ended_count(), total());
    emit finished();
}

}  // namespace orrery::batch
