// The built-in strategies and the strategy runner on a long 1-minute demo series (RB9999, 1000
// trading days of 345 minutes: 345,000 bars) and on its 15-minute resample. Counters report bars
// per second; the simple built-ins aim at 10 million bars per second and core.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "demo_series.h"
#include "orrery/backtest/strategies.h"
#include "orrery/support/install_root.h"

namespace {

namespace bt = orrery::backtest;
using orrery::frame::BarFrame;

using orrery::bench::minute_series;
using orrery::bench::quarter_series;
using orrery::bench::report_bars;
using orrery::bench::series;
using orrery::bench::run_strategy_benchmark;

// A private installation whose strategy tree tags the "@day" instances intraday (close lead 2), so
// the runs of those ids include the intraday close truncation. Removed when the program ends.
struct BenchInstallation {
    std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("orrery-bench-strategies-" + std::to_string(::getpid()));

    BenchInstallation() {
        std::filesystem::create_directories(root / "config");
        std::filesystem::create_directories(root / "runtime");
        std::ofstream tree(root / "runtime" / "strategy-tree.json");
        tree << R"({"version": 1, "groups": [{"name": "bench", "strategies": [)";
        const char* ids[] = {"candle_color_test", "turtle_breakout", "turtle_close20_reversal"};
        for (std::size_t i = 0; i < 3; ++i) {
            tree << (i ? "," : "") << R"({"instance_id": ")" << ids[i] << R"(@day", "base_id": ")" << ids[i]
                 << R"(", "name": ")" << ids[i] << R"(", "hold_period": "intraday", "hold_close_minutes": 2})";
        }
        tree << "]}]}";
        tree.close();
        ::setenv("OR_PROJECT_DIR", root.c_str(), 1);
        orrery::support::reset_process_state();
    }
    ~BenchInstallation() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

void use_bench_installation() { static const BenchInstallation installation; }

// The whole run as every caller makes it: strategy, truncation (for the "@day" ids), snapping, one
// tick of slippage, fees and the equity curve.
void BM_RunStrategy(benchmark::State& state, const char* strategy_id) {
    use_bench_installation();
    const BarFrame& df = series(static_cast<int>(state.range(0)));
    std::size_t trades = 0;
    for (auto _ : state) {
        const bt::BacktestResult result =
            bt::run_strategy(strategy_id, strategy_id, df, {}, orrery::Json::object(), 1.0, true, 1.0);
        trades = result.trades.size();
        benchmark::DoNotOptimize(result.equity.values.data());
    }
    state.counters["trades"] = static_cast<double>(trades);
    report_bars(state, df);
}

void BM_SignalFillPrices(benchmark::State& state) {
    const BarFrame& df = series(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto fills = bt::signal_fill_prices(df);
        benchmark::DoNotOptimize(fills.data());
    }
    report_bars(state, df);
}

}  // namespace

BENCHMARK(run_strategy_benchmark<bt::candle_color_test>)->Name("candle_color_test")->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond);
BENCHMARK(run_strategy_benchmark<bt::turtle_breakout>)->Name("turtle_breakout")->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond);
BENCHMARK(run_strategy_benchmark<bt::turtle_close20_reversal>)
    ->Name("turtle_close20_reversal")
    ->Arg(1)
    ->Arg(15)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignalFillPrices)->Name("signal_fill_prices")->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RunStrategy, candle_color_test, "candle_color_test")->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RunStrategy, turtle_breakout, "turtle_breakout")->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RunStrategy, turtle_close20_reversal, "turtle_close20_reversal")
    ->Arg(1)
    ->Arg(15)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RunStrategy, candle_color_test_intraday, "candle_color_test@day")
    ->Arg(1)
    ->Arg(15)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RunStrategy, turtle_breakout_intraday, "turtle_breakout@day")
    ->Arg(1)
    ->Arg(15)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RunStrategy, turtle_close20_reversal_intraday, "turtle_close20_reversal@day")
    ->Arg(1)
    ->Arg(15)
    ->Unit(benchmark::kMillisecond);
