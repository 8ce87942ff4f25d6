// The workshop compiler: a combo to the complete text of its strategy file (code gate included),
// and to a stored formal strategy file. Target: under 20 ms per combo.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "orrery/workshop/compiler.h"
#include "orrery/workshop/library.h"

namespace ws = orrery::workshop;

namespace {

// A combo of many modules: four entries, three filters, six exits.
orrery::Json large_combo() {
    const auto use = [](const char* id) { return orrery::Json{{"id", id}, {"params", orrery::Json::object()}}; };
    return orrery::Json{{"name", "大组合"},
                        {"direction", "both"},
                        {"entry_mode", "or"},
                        {"modules",
                         {use("entry_break_high"), use("entry_macd_gold"), use("entry_rsi_recover"), use("entry_boll_break"),
                          use("filter_trend_gate"), use("filter_atr_enough"), use("filter_volume_gate"),
                          use("exit_stop_atr"), use("exit_breakeven"), use("exit_trail_pct"), use("exit_target_atr"),
                          use("exit_time"), use("exit_channel_opp")}}};
}

// An installation folder of its own, so stored files land in a temporary place, removed at exit.
struct TemporaryInstallation {
    TemporaryInstallation() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orrery-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) root = pattern;
    }
    ~TemporaryInstallation() {
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
    std::filesystem::path root;
};

void use_temporary_installation() {
    static const TemporaryInstallation installation;
    ::setenv("OR_PROJECT_DIR", installation.root.c_str(), 1);
}

void compile(benchmark::State& state, const orrery::Json& combo) {
    benchmark::DoNotOptimize(ws::compile_combo(combo));  // starts the interpreter the gate parses with
    for (auto _ : state) benchmark::DoNotOptimize(ws::compile_combo(combo));
}

void BM_CompileDefaultCombo(benchmark::State& state) { compile(state, ws::default_combo()); }
void BM_CompileLargeCombo(benchmark::State& state) { compile(state, large_combo()); }
void BM_CompileSystemTemplate(benchmark::State& state) {
    compile(state, ws::SYSTEM_TEMPLATES()[static_cast<std::size_t>(state.range(0))]);
}

void BM_WriteFormalStrategy(benchmark::State& state) {
    use_temporary_installation();
    const orrery::Json combo = large_combo();
    ws::write_formal("bench", combo);
    for (auto _ : state) benchmark::DoNotOptimize(ws::write_formal("bench", combo));
}

}  // namespace

BENCHMARK(BM_CompileDefaultCombo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileLargeCombo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileSystemTemplate)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFormalStrategy)->Unit(benchmark::kMillisecond);
