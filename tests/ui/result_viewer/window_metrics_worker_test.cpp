// The window-figures worker: emission order, progress at the first, every 20th and the last job,
// and cancelling before the start or in the middle of a job.
#include <gtest/gtest.h>

#include <QThread>

#include "orrery/ui/result_viewer/window_metrics_worker.h"

namespace orrery::ui::result_viewer {
namespace {

struct Recorded {
    std::vector<std::string> events;
    std::vector<int> progress_done;
};

std::vector<research::MetricJob> jobs(int n) {
    std::vector<research::MetricJob> out;
    for (int i = 1; i <= n; ++i) out.push_back({"run" + std::to_string(i), "", ""});
    return out;
}

Recorded run_worker(WindowMetricsWorker& worker) {
    Recorded r;
    QObject::connect(&worker, &WindowMetricsWorker::metric_ready, [&](int g, const QString& id, const QVariant& m) {
        EXPECT_EQ(g, 7);
        EXPECT_TRUE(m.canConvert<research::WindowMetrics>());
        r.events.push_back("ready:" + id.toStdString());
    });
    QObject::connect(&worker, &WindowMetricsWorker::progress, [&](int, int done, int total) {
        r.events.push_back("progress:" + std::to_string(done) + "/" + std::to_string(total));
        r.progress_done.push_back(done);
    });
    QObject::connect(&worker, &WindowMetricsWorker::finished,
                     [&](int, bool cancelled) { r.events.push_back(cancelled ? "finished:cancelled" : "finished"); });
    worker.run();
    return r;
}

JobFunction counting(std::atomic<int>& calls) {
    return [&calls](const research::MetricJob& job, const std::string&) {
        ++calls;
        research::WindowMetrics m;
        m.total_pnl = static_cast<double>(job.run_id.size());
        return m;
    };
}

TEST(WindowMetricsWorkerTest, ProgressAtFirstEveryTwentiethAndLast) {
    const std::vector<std::pair<int, std::vector<int>>> cases = {
        {0, {}}, {1, {1}}, {7, {1, 7}}, {20, {1, 20}}, {45, {1, 20, 40, 45}}};
    for (const auto& [n, want] : cases) {
        std::atomic<int> calls{0};
        WindowMetricsWorker worker(7, jobs(n), "3y", 0, counting(calls));
        const Recorded r = run_worker(worker);
        EXPECT_EQ(r.progress_done, want) << n;
        EXPECT_EQ(calls.load(), n);
        EXPECT_EQ(r.events.back(), "finished");
    }
    std::atomic<int> calls{0};
    WindowMetricsWorker one(7, jobs(1), "3y", 0, counting(calls));
    EXPECT_EQ(run_worker(one).events, (std::vector<std::string>{"ready:run1", "progress:1/1", "finished"}));
}

TEST(WindowMetricsWorkerTest, CancelBeforeStartAndDuringAJob) {
    std::atomic<int> calls{0};
    WindowMetricsWorker before(7, jobs(5), "3y", 0, counting(calls));
    before.cancel();
    EXPECT_EQ(run_worker(before).events, (std::vector<std::string>{"finished:cancelled"}));
    EXPECT_EQ(calls.load(), 0);

    WindowMetricsWorker* self = nullptr;
    int computed = 0;
    WindowMetricsWorker during(7, jobs(30), "3y", 0, [&](const research::MetricJob& job, const std::string&) {
        ++computed;
        if (job.run_id == "run7") self->cancel();  // the window cancels while job 7 is computed
        return research::empty_window_metrics();
    });
    self = &during;
    const Recorded r = run_worker(during);
    EXPECT_EQ(computed, 7);
    EXPECT_EQ(std::count_if(r.events.begin(), r.events.end(), [](const std::string& e) { return e.starts_with("ready:"); }), 6);
    EXPECT_EQ(r.events.back(), "finished:cancelled");
    EXPECT_EQ(r.progress_done, (std::vector<int>{1}));
}

TEST(WindowMetricsWorkerTest, AFailingJobGivesTheEmptyFiguresAndTheRunGoesOn) {
    int computed = 0;
    std::vector<research::WindowMetrics> got;
    WindowMetricsWorker worker(7, jobs(3), "3y", 0, [&](const research::MetricJob& job, const std::string&) {
        ++computed;
        if (job.run_id == "run2") throw std::runtime_error("回测结果不存在: run2");
        research::WindowMetrics m;
        m.trades = 4;
        return m;
    });
    QObject::connect(&worker, &WindowMetricsWorker::metric_ready,
                     [&](int, const QString&, const QVariant& m) { got.push_back(m.value<research::WindowMetrics>()); });
    worker.run();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], research::empty_window_metrics());
    EXPECT_EQ(got[2].trades, 4);
}

}  // namespace
}  // namespace orrery::ui::result_viewer
