// The task matrix, group mode and the run control of the batch window.
#include <algorithm>
#include <exception>
#include <set>

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>

#include "orrery/batch/batch_run.h"
#include "orrery/batch/task_matrix.h"
#include "orrery/market/products.h"
#include "orrery/ui/batch/batch_window.h"
#include "orrery/ui/batch/symbol_tree.h"
#include "orrery/ui/batch/task_table_model.h"

namespace orrery::ui::batch {

namespace core = orrery::batch;

namespace {

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

}  // namespace

// ---- group mode -----------------------------------------------------------------------------------

void BatchBacktestWindow::set_strategy_group(const QString& group_name,
                                             const std::vector<std::pair<std::string, std::string>>& strategies) {
    const std::vector<std::pair<std::string, std::string>> taken = core::dedupe_group_strategies(strategies);
    group_strategies_ = taken;
    group_name_ = taken.empty() ? QString() : group_name;
    strategy_list_->setEnabled(taken.empty());
    if (!taken.empty()) {
        group_batch_label_->setText(QString::fromStdString(core::group_label_text(group_name_.toStdString(), taken)));
        group_batch_label_->show();
    } else {
        group_batch_label_->clear();
        group_batch_label_->hide();
    }
    set_tasks({});
}

void BatchBacktestWindow::clear_strategy_group() {
    if (!group_strategies_.empty()) set_strategy_group(QString(), {});
}

// ---- task matrix ----------------------------------------------------------------------------------

std::vector<core::BatchTask> BatchBacktestWindow::build_tasks() {
    const std::vector<std::string> symbols = symbol_tree_->selected_symbols();
    const std::vector<std::string> periods = selected_periods();
    const std::vector<std::pair<std::string, std::string>> strategies =
        group_strategies_.empty() ? checked_strategies() : group_strategies_;
    if (symbols.empty() || periods.empty() || strategies.empty()) {
        context_.inform(this, q(core::BUILD_TASKS_TITLE), q(core::BUILD_TASKS_REFUSAL));
        return {};
    }
    const std::vector<core::BatchTask> tasks = core::build_task_matrix(symbols, periods, strategies);
    set_tasks(tasks);
    return tasks;
}

void BatchBacktestWindow::set_tasks(const std::vector<core::BatchTask>& tasks) {
    current_tasks_ = tasks;
    // Display names are looked up once per symbol and period, not once per row.
    std::map<std::string, QString> symbol_names;
    std::map<std::string, QString> period_names;
    std::vector<TaskRow> rows;
    rows.reserve(tasks.size());
    for (const core::BatchTask& task : tasks) {
        auto s = symbol_names.find(task.symbol);
        if (s == symbol_names.end()) {
            s = symbol_names.emplace(task.symbol, QString::fromStdString(market::symbol_display_name(task.symbol))).first;
        }
        auto p = period_names.find(task.period);
        if (p == period_names.end()) {
            p = period_names.emplace(task.period, QString::fromStdString(market::period_display_name(task.period))).first;
        }
        rows.push_back(TaskRow{QString::fromStdString(task.label), s->second, p->second, q(core::STATUS_WAITING), 0});
    }
    task_model_->set_rows(std::move(rows));
    task_summary_->setText(QStringLiteral("任务"));
    batch_progress_->setRange(0, std::max<int>(1, static_cast<int>(tasks.size())));
    batch_progress_->setValue(0);
    batch_progress_->show();
}

// ---- run control ----------------------------------------------------------------------------------

void BatchBacktestWindow::start_batch() {
    if (run_->running()) return;
    std::vector<core::BatchTask> tasks = current_tasks_;
    if (tasks.empty()) tasks = build_tasks();
    if (tasks.empty()) return;
    clear_result_checks();
    // The range and dates are read now; later changes of the setup do not reach the running batch.
    if (!run_->start(std::move(tasks), range_combo_->currentText(), start_date_->date(), end_date_->date())) return;
    // Every row of the run starts from "等待" and 0 %: no row keeps an earlier run's "完成 N笔".
    task_model_->reset_progress();
    batch_progress_->setValue(0);
    tabs_->setCurrentIndex(0);
    start_btn_->setEnabled(false);
    build_tasks_btn_->setEnabled(false);
    stop_btn_->setEnabled(true);
    save_results_btn_->setEnabled(false);
    import_sim_btn_->setEnabled(false);
}

void BatchBacktestWindow::stop_batch() {
    run_->stop();
    stop_btn_->setEnabled(false);
    task_summary_->setText(q(core::SUMMARY_STOPPING));
}

void BatchBacktestWindow::on_row_changed(int row) {
    // The table may have been emptied or rebuilt while the batch went on: rows it lacks are skipped.
    if (row < 0 || static_cast<std::size_t>(row) >= run_->rows().size() || !task_model_->has_row(row)) return;
    const core::RowState& state = run_->rows()[static_cast<std::size_t>(row)];
    task_model_->set_status(row, QString::fromStdString(state.status));
    task_model_->set_progress(row, state.progress);
}

void BatchBacktestWindow::on_result_added(int row) {
    drop_drawn_arrays();
    add_result_check(row);
}

void BatchBacktestWindow::on_batch_finished() {
    start_btn_->setEnabled(true);
    build_tasks_btn_->setEnabled(true);
    stop_btn_->setEnabled(false);
    save_results_btn_->setEnabled(!book().empty());
    import_sim_btn_->setEnabled(!book().empty());
    batch_progress_->setValue(std::min(batch_progress_->maximum(), run_->ended_count()));
    task_summary_->setText(q(core::SUMMARY_DONE));
    tabs_->setCurrentIndex(1);
    set_all_results_checked(true);
}

}  // namespace orrery::ui::batch
