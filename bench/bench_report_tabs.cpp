// The report tab, the profile tab and the detailed report's HTML on a long run (300,000 one-minute
// bars, 10,000 round trips): filling each from a finished backtest, offscreen.
#include <benchmark/benchmark.h>

#include <memory>

#include <QApplication>
#include <QDateTime>

#include "long_run.h"
#include "orrery/backtest/report/detailed_report.h"
#include "orrery/ui/profile/profile_panel.h"
#include "orrery/ui/report/report_panel.h"

namespace {

using orrery::bench::long_run;

std::shared_ptr<const orrery::frame::BarFrame> frame() {
    static const auto df = std::make_shared<const orrery::frame::BarFrame>(long_run().df);
    return df;
}

std::shared_ptr<const orrery::backtest::BacktestResult> result() {
    static const auto r = std::make_shared<const orrery::backtest::BacktestResult>(long_run().result);
    return r;
}

// Summary, trade-action table and curve of one result, as the main window hands it over.
void BM_ReportTabFill(benchmark::State& state) {
    const auto df = frame();  // the long run is built before timing starts
    const auto run = result();
    orrery::ui::report::ReportPanel panel;
    panel.resize(1200, 900);
    for (auto _ : state) {
        panel.show_result("RB2610", "1", df, run);
        QApplication::processEvents();
    }
    state.counters["actions"] = static_cast<double>(panel.trade_actions().size());
}
BENCHMARK(BM_ReportTabFill)->Unit(benchmark::kMillisecond);

void BM_ProfileTabFill(benchmark::State& state) {
    const auto run = result();
    orrery::ui::profile::ProfilePanel panel;
    panel.resize(700, 900);
    for (auto _ : state) {
        panel.show_result("RB2610", "1", run);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_ProfileTabFill)->Unit(benchmark::kMillisecond);

void BM_DetailedReportHtml(benchmark::State& state) {
    orrery::backtest::report::ReportInputs in;
    in.symbol = "RB2610";
    in.period = "1";
    in.df = frame().get();
    in.result = result().get();
    in.generated_at = orrery::support::NaiveTime::from_fields(2026, 12, 17, 9, 30);
    for (auto _ : state) {
        std::string html = orrery::backtest::report::detailed_report_html(in);
        benchmark::DoNotOptimize(html);
    }
}
BENCHMARK(BM_DetailedReportHtml)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
