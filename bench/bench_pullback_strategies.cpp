// The pullback strategies on a long 1-minute demo series (RB9999, 1000 trading days of 345 minutes:
// 345,000 bars) and on its 15-minute resample, printing bars per second.
//
//   BM_PullbackContext/<minutes>   the pullback context alone
//   BM_<strategy>/<minutes>        one strategy run over the whole series
#include <benchmark/benchmark.h>

#include <vector>

#include "demo_series.h"
#include "orrery/backtest/ma_pullback.h"
#include "orrery/backtest/pullback_quality.h"
#include "orrery/backtest/volume_position_pullback.h"

namespace {

namespace bt = orrery::backtest;
using orrery::frame::BarFrame;

using orrery::bench::minute_series;
using orrery::bench::quarter_series;
using orrery::bench::report_bars;
using orrery::bench::series;

void BM_PullbackContext(benchmark::State& state) {
    const BarFrame& df = series(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const bt::PullbackContext ctx = bt::build_pullback_context(df);
        benchmark::DoNotOptimize(ctx.long_pullback.data());
    }
    report_bars(state, df);
}
BENCHMARK(BM_PullbackContext)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond);

#define PULLBACK_BENCHMARK(fn)                                                                   \
    void BM_##fn(benchmark::State& state) { orrery::bench::run_strategy_benchmark<bt::fn>(state); } \
    BENCHMARK(BM_##fn)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)

PULLBACK_BENCHMARK(pullback_ma);
PULLBACK_BENCHMARK(volume_position_pullback);
PULLBACK_BENCHMARK(vp_pullback_standard);
PULLBACK_BENCHMARK(vp_pullback_strict);
PULLBACK_BENCHMARK(vp_pullback_ma20_exit);
PULLBACK_BENCHMARK(deep_pullback_reconfirm);
PULLBACK_BENCHMARK(pullback_quality_score);

}  // namespace
