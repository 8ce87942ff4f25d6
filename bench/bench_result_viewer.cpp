// The backtest result viewer over a results database of 10,000 small runs and 80 runs of 5,000
// trades each. Targets: a filter pass (filter, stable sort, refill, state saved) under 100 ms; the
// window figures of 10,000 runs at 2,000 runs per second or more without the designed pauses; a
// compare redraw of 80 runs of 5,000 points each (re-costed, aligned, summed, painted) under 16 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "orrery/backtest/database.h"
#include "orrery/support/paths.h"
#include "orrery/support/sqlite.h"
#include "orrery/ui/result_viewer/cost_info_overlay.h"
#include "orrery/ui/result_viewer/curve_plot.h"
#include "orrery/ui/result_viewer/result_viewer.h"
#include "orrery/ui/result_viewer/window_metrics_worker.h"

namespace {

using namespace orrery;
using support::NaiveTime;
using ui::result_viewer::BacktestResultViewer;

constexpr int kSmallRuns = 10000;
constexpr int kBigRuns = 80;
constexpr int kBigTrades = 5000;

struct Library {
    QTemporaryDir dir;
    std::vector<std::string> small_ids;

    Library() {
        const std::filesystem::path root(dir.path().toStdString());
        for (const char* sub : {"runtime", "config", "数据库"}) std::filesystem::create_directories(root / sub);
        ::setenv("OR_PROJECT_DIR", root.c_str(), 1);
        backtest::ensure_backtest_database();
        support::Database db = support::Database::open(support::paths().BACKTEST_DB_PATH);
        db.exec("BEGIN");
        support::Statement run(db,
                               "INSERT INTO backtest_runs (id, saved_at, symbol, symbol_name, period, strategy_id, "
                               "strategy_name, parameters_json, data_start, data_end, bars, trades, initial_cash, total_pnl, "
                               "return_rate, max_drawdown, win_rate, profit_loss_ratio) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, '{}', ?, ?, 100, ?, 500000.0, ?, 0.0, ?, 0.5, 1.2)");
        support::Statement trade(db,
                                 "INSERT INTO backtest_trades (run_id, trade_no, entry_time, exit_time, direction, "
                                 "entry_price, exit_price, pnl, bars, reason) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 2, '止盈')");
        support::Statement score(db,
                                 "INSERT INTO backtest_research_scores (run_id, batch_id, score, profit_drawdown, "
                                 "ulcer_index, positive_year_ratio, longest_underwater_bars, config_json) "
                                 "VALUES (?, 'auto_composite', ?, 1.0, 1.0, 0.5, 3, '{}')");
        const char* symbols[] = {"RB9999", "NI9999", "CU9999", "I9999", "M9999", "TA9999", "AU9999", "IF9999"};
        const char* periods[] = {"1", "5", "15", "30", "1小时", "1交易日"};
        const auto add_run = [&](const std::string& id, const std::string& saved_at, const char* symbol, const char* period,
                                 const std::string& strategy, int trades, int day_step) {
            const NaiveTime first = NaiveTime::parse("2010-01-04 09:00:00");
            const NaiveTime last = first.add_days(int64_t(trades + 1) * day_step);
            run.reset();
            run.bind(1, id);
            run.bind(2, saved_at);
            run.bind(3, symbol);
            run.bind(4, symbol);
            run.bind(5, period);
            run.bind(6, strategy);
            run.bind(7, strategy + "名");
            run.bind(8, first.to_string());
            run.bind(9, last.to_string());
            run.bind(10, trades);
            run.bind(11, 100.0 * trades);
            run.bind(12, 50.0);
            run.step();
            for (int k = 0; k < trades; ++k) {
                const NaiveTime entry = first.add_days(int64_t(k) * day_step);
                trade.reset();
                trade.bind(1, id);
                trade.bind(2, k + 1);
                trade.bind(3, entry.to_string());
                trade.bind(4, entry.add_days(day_step).add_seconds(-3600).to_string());
                trade.bind(5, k % 3 == 0 ? "空" : "多");
                trade.bind(6, 3500.0 + k % 50);
                trade.bind(7, 3510.0 + k % 50);
                trade.bind(8, k % 4 == 0 ? -60.0 : 100.0);
                trade.step();
            }
            score.reset();
            score.bind(1, id);
            score.bind(2, double(id.size() % 97));
            score.step();
        };
        for (int i = 0; i < kSmallRuns; ++i) {
            const std::string id = fmt::format("s{:05}", i);
            small_ids.push_back(id);
            add_run(id, fmt::format("2024-{:02}-{:02} 10:00:00", 1 + i % 12, 1 + i % 28), symbols[i % 8], periods[i % 6],
                    fmt::format("strategy_{:02}", i % 40), 3 + i % 4, 120);
        }
        for (int i = 0; i < kBigRuns; ++i) {
            add_run(fmt::format("b{:02}", i), fmt::format("2026-01-01 10:{:02}:00", i), symbols[i % 8], "1交易日",
                    fmt::format("big_{:02}", i % 5), kBigTrades, 1);
        }
        db.exec("COMMIT");
    }
};

Library& library() {
    static Library lib;
    return lib;
}

void ensure_app() {
    static QApplication* app = nullptr;
    if (app != nullptr) return;
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "bench_result_viewer";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
}

ui::result_viewer::ResultViewerContext context() {
    ui::result_viewer::ResultViewerContext ctx;
    ctx.state_path = support::runtime_dir() / "bench-viewer-state.json";
    ctx.metric_start_delay_ms = 10 * 60 * 1000;  // the worker never starts during a measurement
    ctx.ask = [](QWidget*, const QString&, const QString&) { return true; };
    ctx.tell = [](QWidget*, const QString&, const QString&) {};
    ctx.warn = ctx.tell;
    return ctx;
}

void BM_FilterPass(benchmark::State& state) {
    ensure_app();
    library();
    BacktestResultViewer viewer(context());
    QLineEdit* search = viewer.findChild<QLineEdit*>();
    QTableWidget* table = viewer.findChild<QTableWidget*>();
    bool flip = false;
    for (auto _ : state) {
        search->setText(flip ? QStringLiteral(" ") : QString());  // the same runs, one whole pass each
        flip = !flip;
        benchmark::DoNotOptimize(table->rowCount());
    }
    state.counters["rows"] = table->rowCount();
}
BENCHMARK(BM_FilterPass)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_WindowMetrics(benchmark::State& state) {
    ensure_app();
    Library& lib = library();
    std::vector<research::MetricJob> jobs;
    for (const std::string& id : lib.small_ids) jobs.push_back({id, "2012-01-01 00:00:00", "2014-12-31 00:00:00"});
    int64_t done = 0;
    for (auto _ : state) {
        ui::result_viewer::WindowMetricsWorker worker(1, jobs, "3y", 0);
        QObject::connect(&worker, &ui::result_viewer::WindowMetricsWorker::metric_ready, [&](int, const QString&, const QVariant&) { ++done; });
        worker.run();
    }
    state.SetItemsProcessed(done);
}
BENCHMARK(BM_WindowMetrics)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CompareRedraw(benchmark::State& state) {
    ensure_app();
    library();
    BacktestResultViewer viewer(context());
    viewer.resize(1580, 920);
    for (QPushButton* button : viewer.findChildren<QPushButton*>("sortButton")) {
        if (button->text() == QStringLiteral("时间")) button->click();  // the 80 long runs are the newest
    }
    QTableWidget* table = viewer.findChild<QTableWidget*>();
    for (int row = 0; row < kBigRuns; ++row) table->item(row, 0)->setCheckState(Qt::Checked);
    // The whole span of the long runs: 5,000 trades, one a day.
    QComboBox* range = viewer.findChild<QComboBox*>();
    range->setCurrentIndex(range->count() - 1);
    auto* plot = qobject_cast<ui::result_viewer::CurvePlot*>(
        viewer.findChild<ui::result_viewer::CostInfoOverlay*>()->parentWidget());
    QButtonGroup* slip = nullptr;
    for (QButtonGroup* group : viewer.findChildren<QButtonGroup*>()) {
        if (group->buttons().size() == 3 && group->button(0)->text() == "0") slip = group;
    }
    slip->button(1)->click();  // the first redraw loads the curves and cost bases into the caches
    QImage image(plot->size(), QImage::Format_ARGB32_Premultiplied);
    int choice = 0;
    for (auto _ : state) {
        slip->button(choice)->click();  // re-cost, align, sum and draw again
        choice = (choice + 1) % 3;
        QPainter painter(&image);
        plot->render(&painter);
    }
    state.counters["lines"] = static_cast<double>(plot->lines().size());
    state.counters["points"] = plot->lines().empty() ? 0.0 : static_cast<double>(plot->lines().front().values->size());
}
BENCHMARK(BM_CompareRedraw)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
