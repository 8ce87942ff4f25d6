#pragma once
// The long demo series the strategy benchmarks share: RB9999, 1000 trading days of 345 minutes
// (345,000 one-minute bars), its 15-minute resample, the bars-per-second counters and the run of
// one strategy function over a series.
#include <benchmark/benchmark.h>

#include <vector>

#include "demo_data/demo_data.h"
#include "orrery/backtest/engine.h"
#include "orrery/backtest/strategy_progress.h"
#include "orrery/frame/resample.h"

namespace orrery::bench {

inline const frame::BarFrame& minute_series() {
    static const frame::BarFrame frame = [] {
        const demo::SeriesSpec* rb = demo::find_series("RB9999");
        const auto days = demo::trading_days_ending(demo::DemoOptions{}.end_date, 1000);
        return demo::generate_minute_bars(*rb, days);
    }();
    return frame;
}

inline const frame::BarFrame& quarter_series() {
    static const frame::BarFrame frame = frame::resample_minutes(minute_series(), 15);
    return frame;
}

inline const frame::BarFrame& series(int minutes) { return minutes == 1 ? minute_series() : quarter_series(); }

inline void report_bars(benchmark::State& state, const frame::BarFrame& df) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(df.rows()));
    state.counters["bars"] = static_cast<double>(df.rows());
    state.counters["bars/s"] =
        benchmark::Counter(static_cast<double>(df.rows()), benchmark::Counter::kIsIterationInvariantRate);
}

// One strategy function over the series of state.range(0) minutes, with its trade count.
template <std::vector<backtest::Trade> (*Strategy)(const frame::BarFrame&, const backtest::ProgressCallback&)>
void run_strategy_benchmark(benchmark::State& state) {
    const frame::BarFrame& df = series(static_cast<int>(state.range(0)));
    std::size_t trades = 0;
    for (auto _ : state) {
        const auto out = Strategy(df, {});
        trades = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["trades"] = static_cast<double>(trades);
    report_bars(state, df);
}

}  // namespace orrery::bench
