#pragma once
// A batch window over hand-made inputs: a fixed symbol list, a strategy tree state, bars at fixed
// times and a runner that makes trades from the strategy id, so runs are quick and exact.
//   "win<k>"  : k closed long trades of +100 each
//   "mix"     : -100, +300, -50
//   "baddir"  : one trade whose direction is unreadable (its curve cannot be computed)
//   "boom"    : the strategy raises
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QListWidget>
#include <QSignalSpy>

#include <nlohmann/json.hpp>

#include "orrery/batch/batch_run.h"
#include "orrery/batch/result_book.h"
#include "orrery/batch/worker.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/ui/batch/batch_window.h"
#include "orrery/ui/batch/step_curve_plot.h"
#include "orrery/ui/batch/symbol_tree.h"
#include "orrery/ui/batch/task_table_model.h"

namespace orrery::ui::batch {

// The tests' look inside the window.
class BatchWindowProbe {
public:
    explicit BatchWindowProbe(BatchBacktestWindow& w) : w_(w) {}
    SymbolTree* symbols() { return w_.symbol_tree_; }
    QListWidget* strategies() { return w_.strategy_list_; }
    QListWidget* results() { return w_.result_list_; }
    TaskTableModel* tasks() { return w_.task_model_; }
    StepCurvePlot* plot() { return w_.equity_plot_; }
    orrery::batch::BatchRun* run() { return w_.run_; }
    QWidget* cost_overlay() { return reinterpret_cast<QWidget*>(w_.cost_info_label_); }
    QWidget* cap_notice() { return reinterpret_cast<QWidget*>(w_.curve_cap_notice_); }
    QTabWidget* tabs() { return w_.tabs_; }
    QLabel* summary() { return w_.task_summary_; }
    QComboBox* range() { return w_.range_combo_; }
    QDateEdit* start_date() { return w_.start_date_; }
    QDateEdit* end_date() { return w_.end_date_; }
    QLabel* group_label() { return w_.group_batch_label_; }
    QPushButton* save_button() { return w_.save_results_btn_; }
    QPushButton* tier(const char* t) { return w_.tier_buttons_.at(QString::fromUtf8(t)); }
    std::vector<int> checked_rows() { return w_.checked_rows(); }
    void check_period(const std::string& period, bool on) {
        for (auto& [p, box] : w_.period_checks_) {
            if (p == period) box->setChecked(on);
        }
    }
    void check_strategy(const std::string& id, bool on) {
        for (int i = 0; i < w_.strategy_list_->count(); ++i) {
            QListWidgetItem* item = w_.strategy_list_->item(i);
            if (item->data(Qt::UserRole).toString().toStdString() == id) item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        }
    }
    void click_cost(int slippage_id, int commission_id);
    void refresh(bool with_progress = false, const std::vector<int>* rows = nullptr, bool light = false) {
        w_.refresh_equity_plot(with_progress, rows, light);
    }
    void set_all_results_checked(bool on) { w_.set_all_results_checked(on); }
    void populate_strategies() { w_.populate_strategies(); }
    // A finished row handed to the window as the run control would.
    void add_result(int row, orrery::batch::BatchResultPtr result) {
        w_.run_->book().add(row, std::move(result));
        w_.on_result_added(row);
    }

private:
    BatchBacktestWindow& w_;
};

struct Told {
    QString title;
    QString text;
};

frame::BarFrame fixture_bars(const std::string& symbol);
backtest::BacktestResult fixture_run(const orrery::batch::BatchTask& task, const frame::BarFrame& df);
Json fixture_tree_state();

// The window with fixture inputs; boxes shown to the user are recorded instead.
struct WindowFixture {
    std::vector<std::string> symbols = {"RB9999", "HC9999", "AU9999", "A9999"};
    Json tree;
    std::vector<Told> informed;
    std::vector<Told> warned;
    std::unique_ptr<BatchBacktestWindow> window;

    WindowFixture();
    BatchWindowProbe probe() { return BatchWindowProbe(*window); }
    // Runs the given tasks to the end (start, wait for the run's end).
    bool run_to_end(int timeout_ms = 20000);
};

}  // namespace orrery::ui::batch
