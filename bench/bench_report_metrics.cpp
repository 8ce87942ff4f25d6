// The detailed report's full metric set and the profile tab's figures on a long run: 300,000
// one-minute bars (one realised equity point per bar) and 10,000 round trips, the last one open.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "orrery/backtest/engine.h"
#include "orrery/backtest/report_metrics.h"
#include "orrery/backtest/strategy_profile.h"
#include "orrery/frame/bar_frame.h"
#include "long_run.h"

namespace bt = orrery::backtest;
using orrery::support::NaiveTime;

namespace {

using orrery::bench::long_run;
using orrery::bench::Run;

void BM_FullMetricSet(benchmark::State& state) {
    const Run& run = long_run();
    for (auto _ : state) {
        bt::全套指标 m = bt::算全套("RB2610", run.df, run.result);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_FullMetricSet)->Unit(benchmark::kMillisecond);

void BM_ProfileFigures(benchmark::State& state) {
    const Run& run = long_run();
    for (auto _ : state) {
        auto radar = bt::performance_radar(run.result);
        auto core = bt::core_ratios(run.result);
        auto periods = bt::period_returns(run.result);
        auto bars = bt::return_bars(run.result, "week");
        benchmark::DoNotOptimize(radar);
        benchmark::DoNotOptimize(core);
        benchmark::DoNotOptimize(periods);
        benchmark::DoNotOptimize(bars);
    }
}
BENCHMARK(BM_ProfileFigures)->Unit(benchmark::kMillisecond);

}  // namespace
