// The AI workshop's diff dialog over two strategy texts of 1,200 lines each: the whole diff, its
// capped rich text and the view's layout of it. Target: under 50 ms per dialog.
#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QString>
#include <QTextBrowser>
#include <QTextDocument>

#include "orrery/ui/ai_workshop/diff_dialog.h"
#include "qt_bench_main.h"

namespace {

// 1,200 lines of strategy-like code; `variant` changes every `every`-th line (0: none).
QString strategy_text(int variant, int every) {
    QString text;
    for (int i = 0; i < 1200; ++i) {
        const bool changed = every > 0 && i % every == 0;
        text += QStringLiteral("    ma_%1 = df['close'].rolling(%2).mean()  # 均线 <%3> & 'x'\n")
                    .arg(i)
                    .arg(changed ? 20 + variant : 20)
                    .arg(i % 7);
    }
    return text;
}

void run(benchmark::State& state, const QString& old_text, const QString& new_text) {
    for (auto _ : state) {
        orrery::ui::ai_workshop::DiffDialog dialog(old_text, new_text);
        const QSizeF size = dialog.view()->document()->documentLayout()->documentSize();
        benchmark::DoNotOptimize(size);
    }
}

// Scattered edits, every 10th line: a diff of about 1,400 lines, cut to 1,200 for the view.
void BM_DiffDialogScatteredEdits(benchmark::State& state) {
    run(state, strategy_text(0, 10), strategy_text(1, 10));
}
BENCHMARK(BM_DiffDialogScatteredEdits)->Unit(benchmark::kMillisecond);

// Every line differs: 2,400 changed lines, the worst case of the line matcher.
void BM_DiffDialogAllLinesChanged(benchmark::State& state) {
    run(state, strategy_text(0, 1), strategy_text(1, 1));
}
BENCHMARK(BM_DiffDialogAllLinesChanged)->Unit(benchmark::kMillisecond);

// Equal texts: the comparison alone and the one-line note.
void BM_DiffDialogEqualTexts(benchmark::State& state) {
    const QString text = strategy_text(0, 0);
    run(state, text, text);
}
BENCHMARK(BM_DiffDialogEqualTexts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orrery::bench::run_with_qt<QApplication>(argc, argv); }
