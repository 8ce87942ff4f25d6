#pragma once
// The worker of one generation of window-figures jobs: moved to a thread of its own, it computes
// the jobs one after another (each on its own database connection), sends each record the moment
// it is ready, reports progress after the first, every 20th and the last job, and ends with
// `finished`. Every signal carries the generation it was created for; the receiver drops older
// ones. `cancel` is called directly from the window's thread and only sets an atomic flag, read
// before each job and after each job's computation.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <QMetaType>
#include <QObject>
#include <QString>

#include "orrery/research/result_window.h"

Q_DECLARE_METATYPE(orrery::research::WindowMetrics)

namespace orrery::ui::result_viewer {

// How one job is computed; the default reads the results database (research::compute_window_metrics).
using JobFunction = std::function<research::WindowMetrics(const research::MetricJob&, const std::string& range_value)>;

class WindowMetricsWorker : public QObject {
    Q_OBJECT
public:
    // `pause_ms`: the rest after each emitted job, which keeps the window's thread responsive.
    WindowMetricsWorker(int generation, std::vector<research::MetricJob> jobs, std::string range_value,
                        int pause_ms = 4, JobFunction compute = {});

    int generation() const { return generation_; }
    bool cancelled() const { return cancelled_.load(); }

public slots:
    void cancel();
    void run();

signals:
    void metric_ready(int generation, const QString& run_id, const QVariant& metrics);
    void progress(int generation, int done, int total);
    void finished(int generation, bool cancelled);

private:
    const int generation_;
    const std::vector<research::MetricJob> jobs_;
    const std::string range_value_;
    const int pause_ms_;
    const JobFunction compute_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace orrery::ui::result_viewer
