// The AI workshop window's refresh after a draft backtest result landed: the ledger of 50 scored
// versions read afresh (its bytes changed with the new score), the version strip rebuilt, the tree's
// draft nodes, the dirty mark and the verify bar with the journey line. Target: under 16 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <QApplication>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include "orrery/ai/assistant/draft_ledger.h"
#include "orrery/ui/ai_workshop/ai_workshop_window.h"
#include "qt_bench_main.h"

namespace {

using namespace orrery;

Json score(int i, double shift) {
    Json equity = Json::array();
    for (int k = 0; k < 400; ++k)
        equity.push_back(Json::array({"2020-01-01 09:00:00", 500000.0 + k * (10.0 + i) + shift}));
    return Json{{"收益率", 0.01 * i + shift}, {"最大回撤", 0.05}, {"笔数", 20 + i}, {"胜率", 0.4}, {"稳定度", 0.5},
                {"总盈亏", 1000.0 * i}, {"equity", equity}};
}

enum Part { kWhole, kLedgerOnly, kVersionsOnly, kVerifyOnly };

void refresh(benchmark::State& state, Part part) {
    const std::string id = "custom_code@bench" + std::to_string(static_cast<int>(part));
    std::string last;
    for (int i = 0; i < 50; ++i) {
        std::string code = "def strategy(df, progress_callback=None):\n    # version " + std::to_string(i) + "\n";
        for (int line = 0; line < 120; ++line) code += "    x" + std::to_string(line) + " = df['close'].rolling(" + std::to_string(line + 2) + ").mean()\n";
        code += "    return []\n";
        const auto v = ai::assistant::存新版本(id, code, "ai", "第 " + std::to_string(i) + " 版");
        ai::assistant::记成绩(id, v.draft_id, score(i, 0.0));
        last = v.draft_id;
    }
    ui::ai_workshop::AIWorkshopContext context;
    context.list_symbols = [] { return std::vector<std::string>{"RB9999"}; };
    context.modal_dialogs = false;
    ui::ai_workshop::AIWorkshopWindow window(context);
    window.load_strategy(QString::fromStdString(id), QStringLiteral("基准测试"));
    window.show();
    QApplication::processEvents();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ai::assistant::记成绩(id, last, score(49, 0.001 * (++round % 7)));  // the landing's write
        state.ResumeTiming();
        if (part == kLedgerOnly) benchmark::DoNotOptimize(ai::assistant::读版本账快照(id));
        if (part == kWhole || part == kVersionsOnly) window.refresh_versions();
        if (part == kWhole || part == kVerifyOnly) window.refresh_verify();
        QApplication::processEvents();
    }
}

void BM_RefreshAfterLanding(benchmark::State& state) { refresh(state, kWhole); }
BENCHMARK(BM_RefreshAfterLanding)->Unit(benchmark::kMillisecond);
// The parts, to see where the time goes.
void BM_LedgerReadAfterWrite(benchmark::State& state) { refresh(state, kLedgerOnly); }
BENCHMARK(BM_LedgerReadAfterWrite)->Unit(benchmark::kMillisecond);
void BM_StripAndTreeNodes(benchmark::State& state) { refresh(state, kVersionsOnly); }
BENCHMARK(BM_StripAndTreeNodes)->Unit(benchmark::kMillisecond);
void BM_VerifyBar(benchmark::State& state) { refresh(state, kVerifyOnly); }
BENCHMARK(BM_VerifyBar)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir root;
    ::setenv("OR_PROJECT_DIR", root.path().toLocal8Bit().constData(), 1);
    return orrery::bench::run_with_qt<QApplication>(argc, argv);
}
