// The task matrix, group mode and the run control of the batch window.
#include <algorithm>
#include <exception>
#include <set>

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

#include "orrery/batch/cost_text.h"
#include "orrery/batch/save_import.h"
#include "orrery/market/products.h"
#include "orrery/ui/batch/batch_window.h"
#include "orrery/ui/batch/symbol_tree.h"
#include "orrery/ui/batch/task_table_model.h"

namespace orrery::ui::batch {

namespace core = orrery::batch;

namespace {

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// "失败：" and the first 40 characters (code points) of the error.
QString failure_text(const QString& message) {
    const std::u32string all = message.toStdU32String();
    return q(core::STATUS_FAILED_PREFIX) +
           QString::fromStdU32String(all.substr(0, std::min(all.size(), core::STATUS_ERROR_CHARS)));
}

QString grouped(long long n) {
    QString digits = QString::number(n);
    for (int i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, QLatin1Char(','));
    return digits;
}

}  // namespace

// ---- group mode -----------------------------------------------------------------------------------

void BatchBacktestWindow::set_strategy_group(const QString& group_name,
                                             const std::vector<std::pair<std::string, std::string>>& strategies) {
    std::vector<std::pair<std::string, std::string>> taken;
    std::set<std::string> seen;
    for (const auto& pair : strategies) {
        if (pair.first.empty() || !seen.insert(pair.first).second) continue;
        taken.push_back(pair);
    }
    group_strategies_ = taken;
    group_name_ = taken.empty() ? QString() : group_name;
    strategy_list_->setEnabled(taken.empty());
    if (!taken.empty()) {
        QStringList names;
        for (const auto& [id, name] : taken) names << QString::fromStdString(name);
        group_batch_label_->setText(QStringLiteral("本组批量：") + group_name_ + QStringLiteral("（") +
                                    QString::number(taken.size()) + QStringLiteral("个策略）\n") +
                                    names.join(QStringLiteral("、")));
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
        context_.inform(this, QStringLiteral("批量回测"), QStringLiteral("请先选择品种、周期和策略。"));
        return {};
    }
    std::vector<core::BatchTask> tasks;
    tasks.reserve(symbols.size() * periods.size() * strategies.size());
    for (const std::string& symbol : symbols) {
        for (const std::string& period : periods) {
            for (const auto& [id, name] : strategies) tasks.push_back(core::make_task(symbol, period, id, name));
        }
    }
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
    batch_failed_count_ = 0;
    batch_progress_->setRange(0, std::max<int>(1, static_cast<int>(tasks.size())));
    batch_progress_->setValue(0);
    batch_progress_->show();
}

// ---- run control ----------------------------------------------------------------------------------

void BatchBacktestWindow::start_batch() {
    if (worker_thread_) return;
    std::vector<core::BatchTask> tasks = current_tasks_;
    if (tasks.empty()) tasks = build_tasks();
    if (tasks.empty()) return;

    results_.clear();
    result_curve_cache_.clear();
    axis_cache_.reset();
    batch_failed_count_ = 0;
    clear_result_checks();
    // Every row of the run starts from "等待" and 0 %: no row keeps an earlier run's "完成 N笔".
    task_model_->reset_progress();
    batch_progress_->setValue(0);
    tabs_->setCurrentIndex(0);
    start_btn_->setEnabled(false);
    build_tasks_btn_->setEnabled(false);
    stop_btn_->setEnabled(true);
    save_results_btn_->setEnabled(false);
    import_sim_btn_->setEnabled(false);

    const QString mode = range_combo_->currentText();
    batch_window_years_ = core::preset_years(mode.toStdString());
    worker_thread_ = new QThread(this);
    worker_ = context_.make_worker(std::move(tasks), mode, start_date_->date(), end_date_->date()).release();
    worker_->moveToThread(worker_thread_);
    connect(worker_thread_, &QThread::started, worker_, &core::BatchWorker::run);
    connect(worker_, &core::BatchWorker::task_started, this, &BatchBacktestWindow::on_task_started);
    connect(worker_, &core::BatchWorker::task_progress, this, &BatchBacktestWindow::on_task_progress);
    connect(worker_, &core::BatchWorker::task_finished, this, &BatchBacktestWindow::on_task_finished);
    connect(worker_, &core::BatchWorker::task_failed, this, &BatchBacktestWindow::on_task_failed);
    connect(worker_, &core::BatchWorker::all_finished, worker_thread_, &QThread::quit);
    connect(worker_thread_, &QThread::finished, this, &BatchBacktestWindow::on_batch_finished);
    worker_thread_->start();
}

void BatchBacktestWindow::stop_batch() {
    if (worker_) worker_->stop();
    stop_btn_->setEnabled(false);
    task_summary_->setText(QStringLiteral("正在停止，当前任务结束后停止..."));
}

void BatchBacktestWindow::on_task_started(int row) {
    task_model_->set_status(row, q(core::STATUS_RUNNING));
    task_model_->set_progress(row, 1);
}

void BatchBacktestWindow::on_task_progress(int row, int value) { task_model_->set_progress(row, value); }

void BatchBacktestWindow::on_task_finished(int row, const core::BatchResultPtr& result) {
    if (!result) {
        on_task_failed(row, QStringLiteral("结果缺失"));
        return;
    }
    // The row's curve under the cost choice of this moment. A curve that cannot be computed (an
    // unregistered product, an unknown direction) fails the row: no result is kept without it.
    core::EventCurve curve;
    try {
        curve = core::event_pnl_curve(*result, selected_cost());
    } catch (const std::exception& e) {
        on_task_failed(row, QString::fromUtf8(e.what()));
        return;
    }
    results_[row] = result;
    result_curve_cache_[row] = std::move(curve);
    axis_cache_.reset();
    try {
        cost_caches_->row_stats(row, *result, selected_cost());
        cost_caches_->span_days(*result);
    } catch (const std::exception&) {
        // Only the cost overlay's cache misses this row; it is computed again when drawn.
    }
    task_model_->set_status(row, QStringLiteral("完成 ") + QString::number(result->result.trades.size()) +
                                     QStringLiteral("笔"));
    task_model_->set_progress(row, 100);
    batch_progress_tick();
    add_result_check(row, *result);
}

void BatchBacktestWindow::on_task_failed(int row, const QString& message) {
    task_model_->set_status(row, failure_text(message));
    task_model_->set_progress(row, 0);
    ++batch_failed_count_;
    batch_progress_tick();
}

void BatchBacktestWindow::batch_progress_tick() {
    batch_progress_->setValue(
        std::min(batch_progress_->maximum(), static_cast<int>(results_.size()) + batch_failed_count_));
}

void BatchBacktestWindow::on_batch_finished() {
    // The thread has ended: the worker and the thread are deleted once control is back in the loop.
    if (worker_) worker_->deleteLater();
    if (worker_thread_) worker_thread_->deleteLater();
    worker_ = nullptr;
    worker_thread_ = nullptr;
    start_btn_->setEnabled(true);
    build_tasks_btn_->setEnabled(true);
    stop_btn_->setEnabled(false);
    save_results_btn_->setEnabled(!results_.empty());
    import_sim_btn_->setEnabled(!results_.empty());
    batch_progress_tick();
    task_summary_->setText(QStringLiteral("完成"));
    tabs_->setCurrentIndex(1);
    set_all_results_checked(true);
}

}  // namespace orrery::ui::batch
