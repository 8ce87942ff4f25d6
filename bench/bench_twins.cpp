// The built-in strategies in C++ against their Python twins (the shipped module text, run by the
// real executable in role-script mode with Debian's pandas and numpy) on the same demo bars: the
// long 1-minute RB9999 series (345,000 bars) and its 15-minute resample. The twins are timed once,
// in one child process, before the C++ benchmarks run; each C++ benchmark reports the twin's
// seconds per run ("twin_s"), how many times slower the twin is ("twin_x") and both trade counts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "demo_series.h"
#include "orrery/backtest/builtin_strategies.h"
#include "orrery/backtest/custom_strategy_export.h"
#include "orrery/backtest/ma_pullback.h"
#include "orrery/backtest/pullback_quality.h"
#include "orrery/backtest/strategy_params.h"
#include "orrery/backtest/volume_position_pullback.h"
#include "orrery/market/products.h"
#include "orrery/platform/child_process.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/pyjson.h"

namespace {

namespace bt = orrery::backtest;
using orrery::Json;
using orrery::frame::BarFrame;

using Strategy = std::vector<bt::Trade> (*)(const BarFrame&, const bt::ProgressCallback&);

struct Entry {
    const char* id;
    Strategy run;
};

std::vector<bt::Trade> pullback_quality_score_defaults(const BarFrame& df, const bt::ProgressCallback& cb) {
    return bt::pullback_quality_score(df, cb);
}

const std::vector<Entry> kStrategies = {
    {"candle_color_test", &bt::candle_color_test},
    {"turtle_breakout", &bt::turtle_breakout},
    {"turtle_close20_reversal", &bt::turtle_close20_reversal},
    {"pullback_ma", &bt::pullback_ma},
    {"volume_position_pullback", &bt::volume_position_pullback},
    {"vp_pullback_standard", &bt::vp_pullback_standard},
    {"vp_pullback_strict", &bt::vp_pullback_strict},
    {"vp_pullback_ma20_exit", &bt::vp_pullback_ma20_exit},
    {"deep_pullback_reconfirm", &bt::deep_pullback_reconfirm},
    {"pullback_quality_score", &pullback_quality_score_defaults},
};

// Times every twin on every frame: best of `repeats` runs, in seconds, with its trade count.
constexpr const char* kTwinTimer = R"PY(
import importlib.util, json, sys, time
import pandas as pd

twin_path, input_path, out_path = sys.argv[1:4]
with open(input_path, encoding='utf-8') as f:
    given = json.load(f)
spec = importlib.util.spec_from_file_location('builtin_twins', twin_path)
twins = importlib.util.module_from_spec(spec)
spec.loader.exec_module(twins)
twins.CONTRACT_MULTIPLIERS.update(given['multipliers'])
twins.RUNTIME_PARAMETER_DEFAULTS.update(given['defaults'])
out = {}
for name, frame in given['frames'].items():
    df = pd.DataFrame({k: v for k, v in frame['columns'].items() if k != 'datetime'})
    df.insert(1, 'datetime', pd.to_datetime(pd.Series(frame['columns']['datetime'], dtype='int64'), unit='ns'))
    out[name] = {}
    for sid in given['ids']:
        best, trades = None, 0
        for _ in range(frame['repeats']):
            start = time.perf_counter()
            trades = len(getattr(twins, sid)(df, None))
            seconds = time.perf_counter() - start
            best = seconds if best is None else min(best, seconds)
        out[name][sid] = {'seconds': best, 'trades': trades}
with open(out_path, 'w', encoding='utf-8') as f:
    json.dump(out, f)
)PY";

Json frame_json(const BarFrame& df, int repeats) {
    Json columns = Json::object();
    columns["symbol"] = df.texts("symbol");
    std::vector<std::int64_t> times;
    for (const auto t : df.times()) times.push_back(t.nanos());
    columns["datetime"] = times;
    for (const char* name : {"open", "high", "low", "close", "volume", "position"}) columns[name] = df.numbers(name);
    return {{"columns", std::move(columns)}, {"repeats", repeats}};
}

// Runs the timer in one child of the executable; {} (and a note on stderr) when it fails.
Json time_twins() {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("orrery-bench-twins-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    Json given = Json::object();
    given["ids"] = Json::array();
    for (const Entry& e : kStrategies) given["ids"].push_back(e.id);
    given["multipliers"] = Json::object();
    for (const auto& [root, multiplier] : orrery::market::CONTRACT_MULTIPLIERS) {
        given["multipliers"][std::string(root)] = multiplier;
    }
    given["defaults"] = {{"pullback_quality_score", bt::default_runtime_parameters("pullback_quality_score")}};
    given["frames"] = {{"1", frame_json(orrery::bench::minute_series(), 1)},
                       {"15", frame_json(orrery::bench::quarter_series(), 3)}};
    orrery::support::write_text_atomic(dir / "twins.py", bt::builtin_strategy_twin_source());
    orrery::support::write_text_atomic(dir / "timer.py", kTwinTimer);
    orrery::support::write_text_atomic(dir / "input.json", orrery::support::json_dumps(given));
    Json out = Json::object();
    {
        orrery::platform::ChildProcess child(
            {ORRERY_EXECUTABLE, {"timer.py", "twins.py", "input.json", "out.json"}, dir, 0});
        if (!child.wait_for(3600) || child.exit_status() != 0) {
            std::fprintf(stderr, "twin timing failed:\n%s\n", child.standard_error().c_str());
        } else {
            out = orrery::support::load_json_file(dir / "out.json");
        }
    }
    fs::remove_all(dir);
    return out;
}

void BM_BuiltinAgainstTwin(benchmark::State& state, const Entry& entry, int minutes, const Json& twin) {
    const BarFrame& df = orrery::bench::series(minutes);
    std::size_t trades = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto out = entry.run(df, {});
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        trades = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["trades"] = static_cast<double>(trades);
    if (twin.is_object()) {
        const double twin_seconds = twin.at("seconds").get<double>();
        state.counters["twin_s"] = twin_seconds;
        state.counters["twin_trades"] = twin.at("trades").get<double>();
        state.counters["twin_x"] = twin_seconds / (seconds / static_cast<double>(state.iterations()));
    }
    orrery::bench::report_bars(state, df);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    static const Json twins = time_twins();
    for (int minutes : {15, 1}) {
        for (const Entry& entry : kStrategies) {
            const std::string frame = std::to_string(minutes);
            const Json twin = twins.contains(frame) ? twins[frame].value(entry.id, Json()) : Json();
            benchmark::RegisterBenchmark(("BuiltinAgainstTwin/" + std::string(entry.id) + "/" + frame).c_str(),
                                         [&entry, minutes, twin](benchmark::State& state) {
                                             BM_BuiltinAgainstTwin(state, entry, minutes, twin);
                                         })
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
