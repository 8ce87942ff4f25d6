// Resampling 1-minute bars to longer periods: about 345,000 rows of one symbol (1,000 trading days
// with a night session to 23:00, from the demo data generator), binned on the clock grid.
//
//   BM_ResampleMinutes/<minutes>  resample_minutes on the whole frame (15 is the figure compared
//                                 with pandas' resample by scripts/bench.sh)
#include <benchmark/benchmark.h>

#include "demo_data/demo_data.h"
#include "orrery/frame/resample.h"

namespace {

using orrery::frame::BarFrame;
using orrery::support::NaiveTime;

constexpr const char* kSymbol = "RB9999";
constexpr int kTradingDays = 1000;

const BarFrame& minute_bars() {
    static const BarFrame bars = [] {
        const orrery::demo::SeriesSpec* spec = orrery::demo::find_series(kSymbol);
        const auto days = orrery::demo::trading_days_ending(NaiveTime::from_fields(2026, 12, 11), kTradingDays);
        return orrery::demo::generate_minute_bars(*spec, days);
    }();
    return bars;
}

void BM_ResampleMinutes(benchmark::State& state) {
    const BarFrame& bars = minute_bars();
    const int minutes = static_cast<int>(state.range(0));
    std::size_t out_rows = 0;
    for (auto _ : state) {
        const BarFrame out = orrery::frame::resample_minutes(bars, minutes);
        out_rows = out.rows();
        benchmark::DoNotOptimize(out.times().data());
    }
    state.counters["rows"] = static_cast<double>(bars.rows());
    state.counters["bars_out"] = static_cast<double>(out_rows);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bars.rows()));
}
BENCHMARK(BM_ResampleMinutes)->Arg(5)->Arg(15)->Arg(60)->Unit(benchmark::kMillisecond);

}  // namespace
