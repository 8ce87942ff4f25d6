// The AI research tools' hot paths: the whole factor check of a composite factor on the 345,000-bar
// demo series, the future-function gate on the 1,200-bar sample frame, and the duplicate check of
// an idea against 1,000 strategies (with the bare similarity ratios beside it). tools/bench/
// ai_baseline.py measures python3 on the same work (formula runtime over pandas, difflib).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "demo_series.h"
#include "orrery/ai/tools/factor.h"
#include "orrery/ai/tools/library.h"
#include "orrery/strategy_tree_model.h"
#include "orrery/support/difflib.h"
#include "orrery/support/install_root.h"
#include "orrery/support/utf8.h"

namespace orrery::bench {
namespace {

constexpr const char* kComposite = "(C > MA(C, 20)) & (V > MA(V, 20) * 1.5) & (C > REF(HHV(H, 10), 1))";

// A private installation folder: an empty factor library, the benchmark's own strategy tree.
const std::filesystem::path& install() {
    static const std::filesystem::path root = [] {
        char pattern[] = "/tmp/orrery-bench-ai.XXXXXX";
        const char* dir = mkdtemp(pattern);
        setenv("OR_PROJECT_DIR", dir, 1);
        support::reset_process_state();
        return std::filesystem::path(dir);
    }();
    return root;
}

// The texts of the duplicate check, made the same way as in ai_baseline.py.
const char* const kWords[] = {"均线", "金叉", "死叉", "突破", "回调", "放量", "缩量", "通道", "布林", "海龟", "趋势",
                              "震荡", "止损", "止盈", "跟踪", "日内", "隔夜", "螺纹", "铁矿", "焦炭", "动量", "反转",
                              "波动", "过滤", "确认", "高点", "低点", "开盘", "收盘", "缺口"};
constexpr int kWordCount = sizeof(kWords) / sizeof(kWords[0]);

std::string entry_name(int i) { return std::string(kWords[(i * 7) % kWordCount]) + kWords[(i * 13 + 3) % kWordCount]; }
std::string entry_note(int i) {
    std::string note;
    for (int k = 1; k <= 6; ++k) note += kWords[(i * (k + 2) + k * 5) % kWordCount];
    return note;
}
constexpr const char* kIdea = "均线金叉配合放量突破";

void write_tree() {
    install();
    Json state = strategy_tree_model::default_tree_state();
    for (Json& group : state["groups"]) {
        for (Json& e : group["strategies"]) e["hidden"] = true;
    }
    Json strategies = Json::array();
    for (int i = 0; i < 1000; ++i) {
        strategies.push_back(Json{{"instance_id", "custom_code@b" + std::to_string(i)}, {"base_id", "custom_code"},
                                  {"name", entry_name(i)}, {"builtin", false}, {"hidden", false}, {"note", entry_note(i)},
                                  {"parent_instance_id", ""}, {"iteration_note", ""}});
    }
    state["groups"].push_back(Json{{"name", "基准组"}, {"strategies", strategies}});
    strategy_tree_model::save_tree_state(state);
}

void BM_CheckFactorComposite(benchmark::State& state) {
    install();
    const frame::BarFrame& df = minute_series();
    // One run first, as the python3 side warms up: the figure is the steady cost, not the first
    // touch of fresh memory.
    benchmark::DoNotOptimize(ai::tools::check_factor(kComposite, Json(), &df).通过);
    for (auto _ : state) {
        const ai::tools::FactorCheck check = ai::tools::check_factor(kComposite, Json(), &df);
        benchmark::DoNotOptimize(check.通过);
    }
    report_bars(state, df);
}
BENCHMARK(BM_CheckFactorComposite)->Unit(benchmark::kMillisecond);

void BM_FutureGateSample(benchmark::State& state) {
    const frame::BarFrame df = ai::tools::sample_df();
    for (auto _ : state) benchmark::DoNotOptimize(ai::tools::check_no_future_function(kComposite, df).通过);
}
BENCHMARK(BM_FutureGateSample)->Unit(benchmark::kMillisecond);

void BM_FindSimilarStrategies1000(benchmark::State& state) {
    write_tree();
    for (auto _ : state) benchmark::DoNotOptimize(ai::tools::find_similar_strategies(kIdea, 5).size());
}
BENCHMARK(BM_FindSimilarStrategies1000)->Unit(benchmark::kMillisecond);

void BM_SimilarityRatios1000(benchmark::State& state) {
    std::vector<std::u32string> texts;
    for (int i = 0; i < 1000; ++i) texts.push_back(support::utf8_decode(entry_name(i) + " " + entry_note(i)));
    const std::u32string idea = support::utf8_decode(kIdea);
    for (auto _ : state) {
        double total = 0.0;
        for (const std::u32string& t : texts) total += support::sequence_ratio(idea, t);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_SimilarityRatios1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orrery::bench
