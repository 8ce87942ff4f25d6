#include "orrery/ui/result_viewer/window_metrics_worker.h"

#include <QThread>
#include <QVariant>

#include "orrery/backtest/database.h"
#include "orrery/research/result_window_job.h"

namespace orrery::ui::result_viewer {

WindowMetricsWorker::WindowMetricsWorker(int generation, std::vector<research::MetricJob> jobs, std::string range_value,
                                         int pause_ms, JobFunction compute)
    : generation_(generation),
      jobs_(std::move(jobs)),
      range_value_(std::move(range_value)),
      pause_ms_(pause_ms),
      compute_(std::move(compute)) {}

void WindowMetricsWorker::cancel() { cancelled_.store(true); }

void WindowMetricsWorker::run() {
    const int total = static_cast<int>(jobs_.size());
    if (!compute_ && total > 0 && !cancelled_.load()) {
        // The tables once for the whole generation; each job then opens only its own connection.
        try {
            backtest::ensure_backtest_database();
        } catch (const std::exception&) {
            // Each job then fails on its own and reports the empty figures.
        }
    }
    for (int index = 1; index <= total; ++index) {
        if (cancelled_.load()) break;
        const research::MetricJob& job = jobs_[static_cast<std::size_t>(index - 1)];
        research::WindowMetrics metrics;
        try {
            metrics = compute_ ? compute_(job, range_value_) : research::compute_window_metrics(job, range_value_);
        } catch (const std::exception&) {
            metrics = research::empty_window_metrics();
        }
        if (cancelled_.load()) break;
        emit metric_ready(generation_, QString::fromStdString(job.run_id), QVariant::fromValue(metrics));
        if (index == 1 || index == total || index % 20 == 0) emit progress(generation_, index, total);
        if (pause_ms_ > 0) QThread::msleep(static_cast<unsigned long>(pause_ms_));
    }
    emit finished(generation_, cancelled_.load());
}

}  // namespace orrery::ui::result_viewer
