// The batch backtest window. Targets: building and showing the task table of 46 symbols x 6
// periods x 40 strategies (11,040 tasks) within 300 ms; a light redraw (the slider-drag redraw: rows
// picked, the 400 best drawn as step curves, no aggregate) over a shared axis of 200,000 positions,
// painted, under 16 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QListWidget>
#include <QPainter>

#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "orrery/batch/batch_run.h"
#include "orrery/batch/result_book.h"
#include "orrery/market/products.h"
#include "orrery/ui/batch/batch_window.h"
#include "orrery/ui/batch/step_curve_plot.h"
#include "orrery/ui/batch/symbol_tree.h"
#include "orrery/ui/batch/task_table_model.h"

namespace orrery::ui::batch {

// The benchmark's look inside the window.
class BatchWindowProbe {
public:
    explicit BatchWindowProbe(BatchBacktestWindow& w) : w_(w) {}
    void choose_everything() {
        w_.symbol_tree_->set_all_checked(true);
        for (auto& [period, box] : w_.period_checks_) box->setChecked(true);
        for (int i = 0; i < w_.strategy_list_->count(); ++i) w_.strategy_list_->item(i)->setCheckState(Qt::Checked);
    }
    int task_rows() const { return w_.task_model_->rowCount(); }
    void add_result(int row, orrery::batch::BatchResultPtr result) {
        w_.run_->book().add(row, std::move(result));
        w_.on_result_added(row);
    }
    void check_all() { w_.set_all_results_checked(true); }
    void light_redraw(const std::vector<int>& rows) { w_.refresh_equity_plot(false, &rows, true); }
    StepCurvePlot* plot() { return w_.equity_plot_; }

private:
    BatchBacktestWindow& w_;
};

}  // namespace orrery::ui::batch

namespace {

using namespace orrery;
using support::NaiveTime;
using ui::batch::BatchBacktestWindow;
using ui::batch::BatchWindowProbe;

void ensure_app() {
    static QApplication* app = nullptr;
    if (app != nullptr) return;
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "bench_batch_window";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
}

Json forty_strategies() {
    Json strategies = Json::array();
    for (int i = 0; i < 40; ++i) {
        strategies.push_back({{"instance_id", "s" + std::to_string(i)}, {"name", "策略" + std::to_string(i)}, {"builtin", true}});
    }
    Json state;
    state["groups"] = Json::array({Json{{"name", "全部"}, {"strategies", strategies}}});
    return state;
}

ui::batch::BatchWindowContext context() {
    ui::batch::BatchWindowContext c;
    c.list_symbols = [] {
        std::vector<std::string> out;
        for (std::string_view s : market::LIQUID_SYMBOLS) out.emplace_back(s);
        return out;
    };
    static const Json tree = forty_strategies();
    c.load_tree_state = [] { return tree; };
    c.inform = [](QWidget*, const QString&, const QString&) {};
    c.warn = c.inform;
    return c;
}

void BM_BuildAndShowTasks(benchmark::State& state) {
    ensure_app();
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<BatchBacktestWindow>(context());
        BatchWindowProbe probe(*window);
        probe.choose_everything();
        state.ResumeTiming();
        window->build_tasks();
        window->show();
        QApplication::processEvents();  // layout and the first paint of the table
        state.PauseTiming();
        if (probe.task_rows() != 46 * 6 * 40) state.SkipWithError("wrong task count");
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BuildAndShowTasks)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// 1,000 results of 200 trades each, every exit at its own minute: 200,000 axis positions.
struct Results {
    std::unique_ptr<BatchBacktestWindow> window;
    std::vector<int> rows;
};

Results& results() {
    static Results r = [] {
        Results out;
        out.window = std::make_unique<BatchBacktestWindow>(context());
        out.window->resize(1320, 820);
        BatchWindowProbe probe(*out.window);
        const NaiveTime start = NaiveTime::parse("2020-01-01 09:00:00");
        const int64_t minute = 60LL * 1000 * 1000 * 1000;
        constexpr int kRows = 1000;
        constexpr int kTrades = 200;
        for (int row = 0; row < kRows; ++row) {
            auto result = std::make_shared<orrery::batch::BatchResult>();
            result->task = orrery::batch::make_task("RB9999", "1", "s", "s");
            std::vector<NaiveTime> times = {start, start.add_nanos(minute * (kRows * kTrades + 1))};
            frame::BarFrame bars;
            bars.set_texts("symbol", {"RB9999", "RB9999"});
            bars.set_times(times);
            for (const char* col : {"open", "high", "low", "close"}) bars.set_numbers(col, {3500.0, 3500.0});
            result->bars = orrery::batch::share_bars(std::move(bars));
            for (int k = 0; k < kTrades; ++k) {
                backtest::Trade t;
                const int64_t slot = static_cast<int64_t>(k) * kRows + row + 1;
                t.entry_time = start.add_nanos(minute * (slot - 1));
                t.exit_time = start.add_nanos(minute * slot);
                t.direction = "多";
                t.entry_price = 3500.0;
                t.exit_price = 3500.0 + ((k * 7 + row) % 11 - 5);
                t.pnl = (t.exit_price - t.entry_price) * 10.0;
                result->result.trades.push_back(t);
            }
            probe.add_result(row, std::move(result));
            out.rows.push_back(row);
        }
        probe.check_all();
        return out;
    }();
    return r;
}

void BM_LightRedraw400StepCurves(benchmark::State& state) {
    ensure_app();
    Results& r = results();
    BatchWindowProbe probe(*r.window);
    ui::batch::StepCurvePlot* plot = probe.plot();
    QImage image(980, 720, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        probe.light_redraw(r.rows);
        QPainter painter(&image);
        plot->paint_into(painter, QRectF(0, 0, image.width(), image.height()));
    }
    state.counters["curves"] = static_cast<double>(plot->curves().size());
    state.counters["axis"] = plot->axis_times() ? static_cast<double>(plot->axis_times()->size()) : 0.0;
}
BENCHMARK(BM_LightRedraw400StepCurves)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
