// The workshop tab's preview run and its phases, on the main window over demo market data (L9999
// and NI9999, 250 trading days), offscreen, with the turtle template loaded:
//   PreviewCompileAndWrite   the combo checked, compiled and stored as the preview strategy file
//   PreviewChildNoSpare      the preview's backtest in a child started for the call: program start,
//                            interpreter and libraries, bars, the strategy run, the result back
//   PreviewChildSpare        the same run handed to the spare child, ready for it beforehand
//   PreviewToResultNoSpare   the click to the result on the chart, no spare child waiting
//   PreviewToResultSpare     the same with the spare child ready (the workshop keeps one)
// "Ready" means started a few seconds before the measured call, as when the user puts a combo
// together before the click; that wait is not measured.
#include <QApplication>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <memory>
#include <thread>

#include "demo_data/demo_data.h"
#include "orrery/backtest/spare_backtest_child.h"
#include "orrery/backtest/subprocess_runner.h"
#include "orrery/support/paths.h"
#include "orrery/ui/main/main_window.h"
#include "orrery/ui/workshop/workshop_panel.h"
#include "orrery/workshop/actions.h"
#include "orrery/workshop/compiler.h"
#include "orrery/workshop/library.h"
#include "main_window_bench_fixture.h"
#include "qt_bench_main.h"

namespace {

using orrery::ui::main::MainWindow;
namespace bt = orrery::backtest;
namespace ws = orrery::workshop;

using orrery::bench::QuietDialogs;

// How long a spare gets to load the interpreter and libraries before a "ready" measurement.
constexpr auto kSpareWarmUp = std::chrono::seconds(4);

void ensure_install() { orrery::bench::ensure_demo_install(); }

void spin_until(const std::function<bool()>& done) {
    while (!done()) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
}

bool shown(const MainWindow& w) { return w.current_result().has_value() && !w.is_busy(); }

// The window with its first backtest shown and the turtle template in the workshop.
// Deleted before the application object goes.
MainWindow* the_window = nullptr;

MainWindow& window() {
    if (the_window == nullptr) {
        ensure_install();
        orrery::ui::main::MainWindowServices services;
        services.dialogs = std::make_shared<QuietDialogs>();
        the_window = new MainWindow(std::move(services));
        the_window->resize(1600, 900);
        the_window->show();
        spin_until([&] { return shown(*the_window); });
        the_window->workshop_panel()->load_combo(*ws::ComboLibrary::standard().get_item("sys-turtle"));
    }
    return *the_window;
}

// The spare child when `ready`, else none; the wait is not measured.
void set_up_spare(bool ready) {
    if (!ready) {
        bt::discard_spare_backtest_child();
        return;
    }
    bt::prepare_spare_backtest_child();
    std::this_thread::sleep_for(kSpareWarmUp);
}

void PreviewCompileAndWrite(benchmark::State& state) {
    ensure_install();
    const orrery::Json combo = *ws::ComboLibrary::standard().get_item("sys-turtle");
    ws::PreviewRuns previews;
    for (auto _ : state) benchmark::DoNotOptimize(previews.run(combo, std::nullopt));
}
BENCHMARK(PreviewCompileAndWrite)->Unit(benchmark::kMillisecond);

void preview_child(benchmark::State& state, bool spare) {
    MainWindow& w = window();
    w.workshop_panel()->run_current();
    spin_until([&] { return shown(w) && w.current_result()->strategy_id == ws::PREVIEW_INSTANCE_ID; });
    const orrery::frame::BarFrame bars = *w.current_result()->df;
    for (auto _ : state) {
        set_up_spare(spare);
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(bt::run_backtest_subprocess(ws::PREVIEW_INSTANCE_ID, "工坊·预览", bars));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    bt::discard_spare_backtest_child();
}
void PreviewChildNoSpare(benchmark::State& state) { preview_child(state, false); }
void PreviewChildSpare(benchmark::State& state) { preview_child(state, true); }
BENCHMARK(PreviewChildNoSpare)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(PreviewChildSpare)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void preview_to_result(benchmark::State& state, bool spare) {
    MainWindow& w = window();
    for (auto _ : state) {
        set_up_spare(spare);
        const auto before = w.current_result()->result;
        const auto start = std::chrono::steady_clock::now();
        w.workshop_panel()->run_current();
        spin_until([&] {
            return shown(w) && w.current_result()->strategy_id == ws::PREVIEW_INSTANCE_ID &&
                   w.current_result()->result != before;
        });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    bt::discard_spare_backtest_child();
}
void PreviewToResultNoSpare(benchmark::State& state) { preview_to_result(state, false); }
void PreviewToResultSpare(benchmark::State& state) { preview_to_result(state, true); }
BENCHMARK(PreviewToResultNoSpare)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(PreviewToResultSpare)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return orrery::bench::run_with_qt<QApplication>(argc, argv, [] {
        bt::discard_spare_backtest_child();
        delete the_window;
        the_window = nullptr;
        orrery::bench::release_demo_install();
    });
}
