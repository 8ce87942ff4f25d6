// The auxiliary windows' costs beyond the work they start:
//
// - branch_*: a comparison of ten built-in rows over about 1,000,000 one-minute bars. runs_only is
//   the ten run_strategy calls by themselves; worker is the compare worker doing the same ten rows
//   (one shared frame, parameter lookup, summaries, reports); overhead is what the comparison adds
//   with a runner that does nothing, per row; frame_copy is the one copy of the bars that
//   compare_branch makes when handed the chart's frame by reference (none with a shared frame).
// - data_pack_dialog: a download-and-import run at full local speed from the demo pack server,
//   with the dialog showing its progress; max_slice_ms is the longest single event the
//   user-interface thread handled meanwhile.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "demo_data/demo_data.h"
#include "orrery/auxiliary/branch_compare.h"
#include "orrery/auxiliary/data_pack_centre.h"
#include "orrery/backtest/strategies.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/marketdata/data_packs.h"
#include "orrery/support/install_root.h"
#include "orrery/ui/auxiliary/data_center_dialog.h"
#include "pack_store/pack_store.h"
#include "qt_bench_main.h"

namespace {

using namespace orrery;

// The longest event handled on the user-interface thread since the last reset.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        QElapsedTimer timer;
        timer.start();
        const bool handled = QApplication::notify(receiver, event);
        if (timer.nsecsElapsed() > max_ns) {
            max_ns = timer.nsecsElapsed();
            max_type = event->type();
        }
        --depth_;
        return handled;
    }
    qint64 max_ns = 0;
    int max_type = 0;  // QEvent::Type of the longest event

private:
    int depth_ = 0;
};

// A temporary installation for the benches' runtime and database files.
struct Install {
    QTemporaryDir dir;
    Install() {
        ::setenv("OR_PROJECT_DIR", dir.path().toStdString().c_str(), 1);
        support::reset_process_state();
    }
};
Install& install() {
    static Install i;
    return i;
}

const frame::BarFrame& million_bars() {
    static const frame::BarFrame frame = [] {
        const demo::SeriesSpec* rb = demo::find_series("RB9999");
        const auto days = demo::trading_days_ending(demo::DemoOptions{}.end_date, 2900);
        return demo::generate_minute_bars(*rb, days);
    }();
    return frame;
}

std::vector<auxiliary::BranchJob> ten_rows() {
    std::vector<auxiliary::BranchJob> jobs;
    for (int i = 0; i < 10; ++i) jobs.push_back({i, "candle_color_test@c" + std::to_string(i + 1), "K线颜色"});
    return jobs;
}

void BM_branch_runs_only(benchmark::State& state) {
    install();
    const frame::BarFrame& bars = million_bars();
    for (auto _ : state) {
        for (const auto& job : ten_rows()) benchmark::DoNotOptimize(backtest::run_strategy(job.instance_id, job.name, bars));
    }
    state.counters["bars"] = static_cast<double>(bars.rows());
}

void BM_branch_worker(benchmark::State& state) {
    install();
    const frame::BarFrame& bars = million_bars();
    for (auto _ : state) {
        auxiliary::BranchCompareWorker worker(1, ten_rows(), std::make_shared<const frame::BarFrame>(bars));
        worker.run();
    }
    state.counters["bars"] = static_cast<double>(bars.rows());
}

void BM_branch_overhead(benchmark::State& state) {
    install();
    // The frame as the window holds it: shared by every row, handed over without a copy.
    static const auto shared = std::make_shared<const frame::BarFrame>(million_bars());
    for (auto _ : state) {
        auxiliary::BranchCompareWorker worker(1, ten_rows(), shared,
                                              [](auto&&...) { return backtest::BacktestResult{}; });
        worker.run();
    }
    state.counters["per_row"] =
        benchmark::Counter(10.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The one copy a comparison makes when its caller hands the chart's frame by reference.
void BM_branch_frame_copy(benchmark::State& state) {
    const frame::BarFrame& bars = million_bars();
    for (auto _ : state) benchmark::DoNotOptimize(std::make_shared<const frame::BarFrame>(bars));
}

void BM_data_pack_dialog(benchmark::State& state) {
    install();
    static const std::filesystem::path store = std::filesystem::path(install().dir.path().toStdString()) / "store";
    static const bool made = [] {
        pack_store::make_demo_packs(store, {{"NI", 250}, {"RB", 250}});
        return true;
    }();
    (void)made;
    pack_store::PackStoreServer server(store);
    ::setenv(marketdata::PACKS_BASE_URL_ENV, server.base_url().c_str(), 1);
    auto* app = static_cast<TimedApplication*>(QApplication::instance());
    qint64 worst = 0;
    int worst_type = 0;
    for (auto _ : state) {
        auxiliary::DataPackCentre centre;
        ui::DataCenterDialog dialog(centre);
        dialog.show();
        while (!dialog.download_button->isEnabled()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // Packs imported by an earlier repetition start unchecked.
        for (int i = 0; i < dialog.list_widget->count(); ++i) dialog.list_widget->item(i)->setCheckState(Qt::Checked);
        app->max_ns = 0;
        dialog.on_download();
        while (dialog.busy()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (app->max_ns > worst) {
            worst = app->max_ns;
            worst_type = app->max_type;
        }
    }
    state.counters["max_slice_ms"] = static_cast<double>(worst) / 1e6;
    state.counters["max_slice_event"] = worst_type;
}

}  // namespace

BENCHMARK(BM_branch_runs_only)->Name("branch_runs_only")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_branch_worker)->Name("branch_worker")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_branch_overhead)->Name("branch_overhead")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_branch_frame_copy)->Name("branch_frame_copy")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_data_pack_dialog)->Name("data_pack_dialog")->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) { return orrery::bench::run_with_qt<TimedApplication>(argc, argv); }
