// The main window on demo market data (L9999 and NI9999, 250 trading days), offscreen:
//   StartToFirstTradesDrawn   window construction to the first backtest shown (its timers of
//                             250 ms and 300 ms included, the child process of the executable)
//   SwitchPeriodCached        a period switch whose frame and result are both cached
//   LongestUiGapDuringBacktest the longest gap between two turns of the event loop while the
//                             first load and backtest run (counter "gap_ms")
//   WorkshopPreviewToResult   the workshop tab's preview run: from the click to its result on
//                             the chart (a fresh child run each time: the preview drops its cache)
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <memory>

#include "demo_data/demo_data.h"
#include "orrery/backtest/subprocess_runner.h"
#include "orrery/chart/kline_widget.h"
#include "orrery/support/paths.h"
#include "orrery/ui/main/main_window.h"
#include "orrery/ui/workshop/workshop_panel.h"
#include "orrery/workshop/compiler.h"
#include "orrery/workshop/library.h"
#include "main_window_bench_fixture.h"
#include "qt_bench_main.h"

namespace {

using orrery::ui::main::MainWindow;
using orrery::ui::main::MainWindowServices;

using orrery::bench::QuietDialogs;

void ensure_install() { orrery::bench::ensure_demo_install(); }

std::unique_ptr<MainWindow> new_window() {
    MainWindowServices services;
    services.dialogs = std::make_shared<QuietDialogs>();
    auto window = std::make_unique<MainWindow>(std::move(services));
    window->resize(1600, 900);
    window->show();
    return window;
}

// Turns the event loop until `done`; the longest gap between two turns in milliseconds.
double spin_until(const std::function<bool()>& done) {
    QElapsedTimer gap;
    gap.start();
    double longest = 0.0;
    while (!done()) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        longest = std::max(longest, gap.nsecsElapsed() / 1e6);
        gap.restart();
        QThread::usleep(500);
    }
    return longest;
}

bool shown(const MainWindow& w) { return w.current_result().has_value() && !w.is_busy(); }

void StartToFirstTradesDrawn(benchmark::State& state) {
    ensure_install();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto window = new_window();
        spin_until([&] { return shown(*window) && !window->chart()->current_trades.empty(); });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        window->close();
    }
}
BENCHMARK(StartToFirstTradesDrawn)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void SwitchPeriodCached(benchmark::State& state) {
    ensure_install();
    auto window = new_window();
    spin_until([&] { return shown(*window); });
    window->select_period("30");
    spin_until([&] { return shown(*window) && window->current_result()->period == "30"; });
    bool fifteen = true;
    for (auto _ : state) {
        const std::string period = fifteen ? "15" : "30";
        const auto start = std::chrono::steady_clock::now();
        window->select_period(QString::fromStdString(period));
        spin_until([&] { return shown(*window) && window->current_result()->period == period; });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        fifteen = !fifteen;
    }
    window->close();
}
BENCHMARK(SwitchPeriodCached)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void LongestUiGapDuringBacktest(benchmark::State& state) {
    ensure_install();
    double worst = 0.0;
    for (auto _ : state) {
        auto window = new_window();
        // From the start of the first backtest to its result on screen.
        spin_until([&] { return window->is_backtesting(); });
        worst = std::max(worst, spin_until([&] { return !window->is_backtesting(); }));
        spin_until([&] { return shown(*window); });
        window->close();
    }
    state.counters["gap_ms"] = worst;
}
BENCHMARK(LongestUiGapDuringBacktest)->Iterations(3)->Unit(benchmark::kMillisecond);

void WorkshopPreviewToResult(benchmark::State& state) {
    ensure_install();
    auto window = new_window();
    spin_until([&] { return shown(*window); });
    orrery::ui::workshop::WorkshopPanel* panel = window->workshop_panel();
    const orrery::workshop::ComboLibrary library = orrery::workshop::ComboLibrary::standard();
    panel->load_combo(*library.get_item("sys-turtle"));
    const std::string preview(orrery::workshop::PREVIEW_INSTANCE_ID);
    for (auto _ : state) {
        const auto before = window->current_result()->result;
        const auto start = std::chrono::steady_clock::now();
        panel->run_current();
        spin_until([&] {
            return shown(*window) && window->current_result()->strategy_id == preview &&
                   window->current_result()->result != before;
        });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    window->close();
}
BENCHMARK(WorkshopPreviewToResult)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return orrery::bench::run_with_qt<QApplication>(argc, argv, [] {
        orrery::bench::release_demo_install();
    });
}
