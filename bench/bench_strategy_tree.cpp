// The strategy tree with 1,000 user strategies in 40 groups (20 families of two groups, every fifth
// strategy forked from the one before it, every tenth tagged), all with badges: a full rebuild, and
// one search keystroke over the built tree. Targets: a rebuild under 100 ms, a keystroke under 30 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orrery/support/paths.h"
#include "orrery/strategy_tree_model.h"
#include "orrery/support/pyjson.h"
#include "orrery/ui/tree/strategy_tree.h"

namespace {

using namespace orrery;
using ui::tree::StrategyTree;

void ensure_app() {
    static QApplication* app = nullptr;
    if (app != nullptr) return;
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "bench_strategy_tree";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
}

Json big_state() {
    Json groups = Json::array();
    int n = 0;
    for (int g = 0; g < 40; ++g) {
        Json strategies = Json::array();
        for (int i = 0; i < 25; ++i, ++n) {
            Json e = {{"instance_id", fmt::format("custom_code@c{}", n + 1)},
                      {"base_id", "turtle_breakout"},
                      {"name", fmt::format("策略 {} 趋势{}", n + 1, n % 7)},
                      {"builtin", false},
                      {"hidden", false},
                      {"note", ""},
                      {"parent_instance_id", i % 5 == 0 ? "" : fmt::format("custom_code@c{}", n)},
                      {"iteration_note", n % 3 == 0 ? "收紧止损" : ""}};
            if (n % 10 == 0) e["tags"] = Json::array({fmt::format("标签{}", n % 4)});
            strategies.push_back(std::move(e));
        }
        groups.push_back({{"name", fmt::format("家族{}·组{}", g / 2, g % 2)}, {"builtin", false}, {"note", ""},
                          {"strategies", std::move(strategies)}});
    }
    return {{"version", 1}, {"groups", std::move(groups)}};
}

struct Fixture {
    Fixture() {
        ensure_app();
        // Only the first fixture's folder counts: the installation root is read once per process.
        static QTemporaryDir root;
        qputenv("OR_PROJECT_DIR", root.path().toLocal8Bit());
        const std::filesystem::path file = strategy_tree_model::TREE_STATE_PATH();
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << support::json_dumps(big_state());
        tree = std::make_unique<StrategyTree>(nullptr, [](const std::vector<std::string>& ids) {
            ui::tree::BadgeMap badges;
            for (const std::string& id : ids) badges[id] = "+9.2% 46%";
            return badges;
        });
        tree->resize(360, 900);
        while (tree->badges_loading()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    std::unique_ptr<StrategyTree> tree;
};

void BM_PopulateWithBadges(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        f.tree->populate();
        benchmark::DoNotOptimize(f.tree->topLevelItemCount());
    }
    state.counters["badges"] = static_cast<double>(f.tree->badges().size());
}
BENCHMARK(BM_PopulateWithBadges)->Unit(benchmark::kMillisecond);

void BM_SearchKeystroke(benchmark::State& state) {
    Fixture f;
    const QString words[] = {QStringLiteral("趋势3"), QStringLiteral("止损"), QStringLiteral("策略 12"),
                             QStringLiteral("nothing")};
    size_t i = 0;
    for (auto _ : state) {
        f.tree->search_edit()->setText(words[i++ % 4]);
    }
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace
