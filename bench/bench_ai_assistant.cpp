// The AI assistants' hot paths: the equity facts sheet of a backtest over the 345,000-bar demo
// series (target: under 50 ms), and reading a draft ledger of 50 scored versions, which the
// workshop does at every redraw (target: under 5 ms): as a copy, as the shared snapshot, and the
// parse that the first read after a change costs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "demo_series.h"
#include "orrery/ai/assistant/draft_backtest.h"
#include "orrery/ai/assistant/draft_ledger.h"
#include "orrery/ai/assistant/equity_facts.h"
#include "orrery/support/install_root.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/pyjson.h"

namespace orrery::bench {
namespace {

// A result over the long series: equity following the close, a trade every 150 bars.
const backtest::BacktestResult& long_result() {
    static const backtest::BacktestResult result = [] {
        const frame::BarFrame& df = minute_series();
        const auto& close = df.numbers("close");
        backtest::BacktestResult r;
        r.equity.index = df.times();
        r.equity.values.reserve(close.size());
        for (const double c : close) r.equity.values.push_back(500000.0 + (c - close.front()) * 10.0);
        for (std::size_t i = 150; i < close.size(); i += 150) {
            backtest::Trade t;
            t.entry_time = df.times()[i - 150];
            t.exit_time = df.times()[i];
            t.direction = (i / 150) % 3 == 0 ? "空" : "多";
            t.entry_price = close[i - 150];
            t.exit_price = close[i];
            t.pnl = (close[i] - close[i - 150]) * 10.0 * (t.direction == "多" ? 1.0 : -1.0);
            t.bars = 150;
            r.trades.push_back(t);
        }
        return r;
    }();
    return result;
}

void BM_EquityFactsText(benchmark::State& state) {
    const backtest::BacktestResult& result = long_result();
    for (auto _ : state) {
        std::string text = ai::assistant::equity_facts_text(result, "均线金叉", "螺纹钢", "1分钟", "4", "fast=10, slow=30");
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bars"] = static_cast<double>(result.equity.size());
    state.counters["trades"] = static_cast<double>(result.trades.size());
}
BENCHMARK(BM_EquityFactsText)->Unit(benchmark::kMillisecond);

// A private installation folder holding one ledger of 50 versions, each with 3 KB of code and a
// score whose equity is thinned from the long series (about 430 points).
const std::string& ledger_id() {
    static const std::string id = [] {
        char pattern[] = "/tmp/orrery-bench-assistant.XXXXXX";
        const char* dir = mkdtemp(pattern);
        setenv("OR_PROJECT_DIR", dir, 1);
        support::reset_process_state();
        const Json score = ai::assistant::成绩打包(long_result());
        std::string code;
        while (code.size() < 3000) code += "    fast = close.rolling(10).mean()  # 均线\n";
        const std::string strategy = "custom_code@bench";
        for (int i = 0; i < 50; ++i) {
            const auto v = ai::assistant::存新版本(strategy, "def strategy(df, progress_callback=None):\n" + code, "ai",
                                                   "[自动驾驶] 第 " + std::to_string(i) + " 版");
            ai::assistant::记成绩(strategy, v.draft_id, score);
        }
        return strategy;
    }();
    return id;
}

void BM_ReadScoredLedger(benchmark::State& state) {
    const std::string& id = ledger_id();
    std::size_t versions = 0;
    for (auto _ : state) {
        const auto read = ai::assistant::读版本账(id);
        versions = read.size();
        benchmark::DoNotOptimize(read.data());
    }
    state.counters["versions"] = static_cast<double>(versions);
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(ai::assistant::账路径(id)));
}
BENCHMARK(BM_ReadScoredLedger)->Unit(benchmark::kMillisecond);

// The redraw path: the shared snapshot, parsed again only when the file's bytes changed.
void BM_ReadScoredLedgerSnapshot(benchmark::State& state) {
    const std::string& id = ledger_id();
    for (auto _ : state) {
        const auto read = ai::assistant::读版本账快照(id);
        benchmark::DoNotOptimize(read.get());
    }
}
BENCHMARK(BM_ReadScoredLedgerSnapshot)->Unit(benchmark::kMillisecond);

// The first read after a change: the whole file parsed.
void BM_ParseScoredLedger(benchmark::State& state) {
    const std::string text = support::read_file(ai::assistant::账路径(ledger_id()));
    for (auto _ : state) {
        const auto versions = ai::assistant::解析版本账(support::json_loads(text));
        benchmark::DoNotOptimize(versions.data());
    }
}
BENCHMARK(BM_ParseScoredLedger)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orrery::bench
