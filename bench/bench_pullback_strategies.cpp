// The pullback strategies on a long 1-minute demo series (RB9999, 1000 trading days of 345 minutes:
// 345,000 bars) and on its 15-minute resample, printing bars per second.
//
//   BM_PullbackContext/<minutes>   the pullback context alone
//   BM_<strategy>/<minutes>        one strategy run over the whole series
#include <benchmark/benchmark.h>

#include <vector>

#include "demo_data/demo_data.h"
#include "orrery/backtest/ma_pullback.h"
#include "orrery/backtest/pullback_quality.h"
#include "orrery/backtest/volume_position_pullback.h"
#include "orrery/data/resample.h"

namespace {

namespace bt = orrery::backtest;
using orrery::data::BarFrame;

const BarFrame& minute_series() {
    static const BarFrame frame = [] {
        const orrery::demo::SeriesSpec* rb = orrery::demo::find_series("RB9999");
        const auto days = orrery::demo::trading_days_ending(orrery::demo::DemoOptions{}.end_date, 1000);
        return orrery::demo::generate_minute_bars(*rb, days);
    }();
    return frame;
}

const BarFrame& quarter_series() {
    static const BarFrame frame = orrery::data::resample_minutes(minute_series(), 15);
    return frame;
}

const BarFrame& series(int minutes) { return minutes == 1 ? minute_series() : quarter_series(); }

void report_bars(benchmark::State& state, const BarFrame& df) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(df.rows()));
    state.counters["bars"] = static_cast<double>(df.rows());
    state.counters["bars/s"] =
        benchmark::Counter(static_cast<double>(df.rows()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PullbackContext(benchmark::State& state) {
    const BarFrame& df = series(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const bt::PullbackContext ctx = bt::build_pullback_context(df);
        benchmark::DoNotOptimize(ctx.long_pullback.data());
    }
    report_bars(state, df);
}
BENCHMARK(BM_PullbackContext)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond);

template <std::vector<bt::Trade> (*Strategy)(const BarFrame&, const bt::ProgressCallback&)>
void BM_Strategy(benchmark::State& state) {
    const BarFrame& df = series(static_cast<int>(state.range(0)));
    std::size_t trades = 0;
    for (auto _ : state) {
        const auto out = Strategy(df, {});
        trades = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["trades"] = static_cast<double>(trades);
    report_bars(state, df);
}

#define PULLBACK_BENCHMARK(fn)                                                                   \
    void BM_##fn(benchmark::State& state) { BM_Strategy<bt::fn>(state); }                        \
    BENCHMARK(BM_##fn)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)

PULLBACK_BENCHMARK(pullback_ma);
PULLBACK_BENCHMARK(volume_position_pullback);
PULLBACK_BENCHMARK(vp_pullback_standard);
PULLBACK_BENCHMARK(vp_pullback_strict);
PULLBACK_BENCHMARK(vp_pullback_ma20_exit);
PULLBACK_BENCHMARK(deep_pullback_reconfirm);
PULLBACK_BENCHMARK(pullback_quality_score);

}  // namespace
