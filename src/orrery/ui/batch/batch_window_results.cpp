// The result side of the batch window: the curve checks, the equity plot with its aggregate and cap
// notice, range following and y fit, the cost change, the result filters, the cost overlay, saving
// and the hand-off to simulated trading.
#include <algorithm>
#include <exception>
#include <numeric>

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QDateTime>
#include <QInputDialog>
#include <QLineEdit>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include "orrery/batch/batch_run.h"
#include "orrery/batch/result_book.h"
#include "orrery/batch/save_import.h"
#include "orrery/backtest/strategy_params.h"
#include "orrery/support/clock.h"
#include "orrery/ui/batch/batch_window.h"
#include "orrery/ui/batch/step_curve_plot.h"
#include "orrery/ui/result_viewer/cost_info_overlay.h"

namespace orrery::ui::batch {

namespace core = orrery::batch;

namespace {
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }
constexpr int kProgressThreshold = 8;  // more curves than this to recompute open the dialog
}  // namespace

// ---- result list ------------------------------------------------------------------------------------

void BatchBacktestWindow::add_result_check(int row) {
    const core::BatchResult* result = book().result(row);
    if (!result) return;
    // Complete before it enters the list: adding it emits no change and schedules no redraw.
    auto* item = new QListWidgetItem(QString::fromStdString(result->task.label));
    item->setData(Qt::UserRole, row);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setForeground(QColor(row_color(row)));
    item->setCheckState(Qt::Unchecked);
    result_list_->addItem(item);
    result_items_.push_back(item);
}

QString BatchBacktestWindow::row_color(int row) { return q(book().color(row)); }

std::vector<int> BatchBacktestWindow::checked_rows() const {
    std::vector<int> rows;
    const auto& results = run_->book().results();
    for (const QListWidgetItem* item : result_items_) {
        if (item->checkState() != Qt::Checked) continue;
        const int row = item->data(Qt::UserRole).toInt();
        if (results.count(row)) rows.push_back(row);
    }
    return rows;
}

void BatchBacktestWindow::set_all_results_checked(bool checked) {
    const Qt::CheckState state = checked ? Qt::Checked : Qt::Unchecked;
    {
        const QSignalBlocker block(result_list_);
        for (QListWidgetItem* item : result_items_) {
            if (!item->isHidden()) item->setCheckState(state);
        }
    }
    result_list_->viewport()->update();
    refresh_equity_plot();
}

void BatchBacktestWindow::drop_drawn_arrays() {
    row_xy_cache_.clear();
    axis_positions_.reset();
}

void BatchBacktestWindow::clear_result_checks() {
    result_list_->clear();
    result_items_.clear();
    drop_drawn_arrays();
    equity_plot_->set_axis_times({});
    equity_plot_->clear_curves();
    set_curve_cap_notice(0, 0);
    cost_info_label_->hide();
}

// ---- plot -------------------------------------------------------------------------------------------

void BatchBacktestWindow::refresh_equity_plot(bool with_progress, const std::vector<int>* rows_override, bool light) {
    equity_plot_->clear_curves();
    if (!light) update_cost_info();
    core::ResultBook& results = book();
    std::vector<int> rows;
    if (rows_override) {
        for (int row : *rows_override) {
            if (results.result(row)) rows.push_back(row);
        }
    } else {
        rows = checked_rows();
    }
    if (rows.empty()) {
        equity_plot_->set_axis_times({});
        set_curve_cap_notice(0, 0);
        return;
    }

    // Curves missing under the current cost choice are computed here, behind a window-modal dialog
    // when there are many. A curve that fails is left out and named afterwards; the dialog closes
    // on every way out.
    const std::vector<int> pending = results.rows_without_curve(rows);
    std::vector<std::pair<int, QString>> failures;
    if (!pending.empty()) {
        std::unique_ptr<QProgressDialog> dialog;
        if (with_progress && static_cast<int>(pending.size()) > kProgressThreshold) {
            dialog = std::make_unique<QProgressDialog>(QStringLiteral("正在按新成本口径重算曲线…"), QString(), 0,
                                                       static_cast<int>(pending.size()), this);
            dialog->setWindowTitle(QStringLiteral("成本口径切换"));
            dialog->setCancelButton(nullptr);
            dialog->setWindowModality(Qt::WindowModal);
            dialog->setMinimumDuration(0);
            dialog->setValue(0);
        }
        int k = 0;
        for (int row : pending) {
            try {
                results.curve(row);
            } catch (const std::exception& e) {
                failures.emplace_back(row, QString::fromUtf8(e.what()));
            }
            if (dialog) {
                dialog->setValue(++k);
                QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            }
        }
        if (dialog) dialog->close();
        drop_drawn_arrays();
    }

    const core::SharedAxis* axis = results.axis();
    if (axis && !axis_positions_) {
        auto positions = std::make_shared<std::vector<double>>(axis->all_ns.size());
        std::iota(positions->begin(), positions->end(), 0.0);
        axis_positions_ = std::move(positions);
    }
    if (axis) {
        const core::DrawPlan plan = core::plan_drawn_rows(*axis, rows);
        if (plan.drawable.empty()) {
            set_curve_cap_notice(0, 0);
        } else {
            std::vector<StepCurvePlot::Curve> curves;
            curves.reserve(plan.drawn.size() + 1);
            const double pen = 1.35;
            for (int row : plan.drawn) {
                auto cached = row_xy_cache_.find(row);
                if (cached == row_xy_cache_.end()) {
                    auto [x, y] = core::row_step_xy(*axis, row);
                    cached = row_xy_cache_
                                 .emplace(row, std::make_pair(std::make_shared<const std::vector<double>>(std::move(x)),
                                                              std::make_shared<const std::vector<double>>(std::move(y))))
                                 .first;
                }
                curves.push_back({cached->second.first, cached->second.second, QColor(row_color(row)), pen, true});
            }
            if (show_aggregate_ && !light) {
                auto aggregate = std::make_shared<const std::vector<double>>(core::aggregate_on_axis(*axis, plan.drawable));
                curves.push_back({axis_positions_, aggregate, QColor(q(core::AGGREGATE_COLOR)), 3.2, false});
            }
            set_curve_cap_notice(static_cast<int>(plan.drawn.size()), static_cast<int>(plan.drawable.size()));
            equity_plot_->set_curves(std::move(curves));
            equity_plot_->set_axis_times(std::make_shared<const std::vector<support::NaiveTime>>(axis->common_index));
            const core::XLimits limits = core::x_limits(axis->all_ns.size());
            equity_plot_->set_x_limits(limits.x_min, limits.x_max, limits.min_x_range);
            updating_equity_range_ = true;
            try {
                equity_plot_->set_x_range(0.0, limits.view_x1);
                fit_equity_y_to_visible();
            } catch (...) {
                updating_equity_range_ = false;
                throw;
            }
            updating_equity_range_ = false;
        }
    } else {
        set_curve_cap_notice(0, 0);
    }

    if (!failures.empty()) {
        const int row = failures.front().first;
        const core::BatchResult* failed = results.result(row);
        const QString label = failed ? QString::fromStdString(failed->task.label) : QString::number(row);
        QString text = QStringLiteral("第 %1 行「%2」的曲线无法按当前成本重算：%3").arg(row + 1).arg(label, failures.front().second);
        if (failures.size() > 1) text += QStringLiteral("\n另有 %1 条曲线同样失败，未画出。").arg(failures.size() - 1);
        context_.warn(this, QStringLiteral("成本口径切换"), text);
    }
}

void BatchBacktestWindow::fit_equity_y_to_visible() {
    std::vector<core::DrawnCurve> drawn;
    for (const StepCurvePlot::Curve& curve : equity_plot_->curves()) {
        if (curve.x && curve.y) drawn.push_back({curve.x.get(), curve.y.get()});
    }
    const auto x = equity_plot_->x_range();
    const auto y = core::fit_visible_y(drawn, x.x0, x.x1);
    if (y) equity_plot_->set_y_range(y->first, y->second);
}

void BatchBacktestWindow::on_equity_range_changed() {
    if (updating_equity_range_) return;
    const auto& times = equity_plot_->axis_times();
    if (!times || times->empty()) return;
    const auto x = equity_plot_->x_range();
    const auto window = core::follow_x_range(x.x0, x.x1, times->size());
    if (!window) return;
    updating_equity_range_ = true;
    try {
        equity_plot_->set_x_range(window->first, window->second);
        fit_equity_y_to_visible();
    } catch (...) {
        updating_equity_range_ = false;
        throw;
    }
    updating_equity_range_ = false;
}

void BatchBacktestWindow::toggle_aggregate() {
    show_aggregate_ = !show_aggregate_;
    toggle_aggregate_btn_->setText(show_aggregate_ ? QStringLiteral("隐藏总曲线") : QStringLiteral("显示总曲线"));
    toggle_aggregate_btn_->adjustSize();
    position_floating();
    refresh_equity_plot();
}

void BatchBacktestWindow::set_curve_cap_notice(int drawn, int total) {
    if (!curve_cap_notice_) return;
    const std::string text = core::cap_notice_text(drawn, total);
    if (text.empty()) {
        curve_cap_notice_->hide();
        return;
    }
    curve_cap_notice_->setText(QString::fromStdString(text));
    curve_cap_notice_->adjustSize();
    position_floating();
    curve_cap_notice_->show();
    curve_cap_notice_->raise();
}

// ---- costs ------------------------------------------------------------------------------------------

void BatchBacktestWindow::on_cost_changed() {
    // Costs are applied to the stored cost-free trades with 套用成本: no strategy runs again.
    const core::CostChoice cost = selected_cost();
    if (!(cost == book().cost())) {
        book().set_cost(cost);
        drop_drawn_arrays();
    }
    if (!book().empty()) refresh_equity_plot(true);
}

void BatchBacktestWindow::update_cost_info() {
    const std::vector<int> rows = checked_rows();
    std::string text;
    try {
        text = book().cost_text(rows);
    } catch (const std::exception& e) {
        text = std::string("成本统计失败：") + e.what();
    }
    if (text.empty()) {
        cost_info_label_->hide();
        return;
    }
    cost_info_label_->set_content(QString::fromStdString(text));
    position_floating();
    cost_info_label_->show();
    cost_info_label_->raise();
}

// ---- filters ----------------------------------------------------------------------------------------

void BatchBacktestWindow::on_filter_slider_moved() {
    const auto topn = core::current_topn(result_items_.size(), score_topn_slider_->value());
    score_topn_label_->setText(QString::fromStdString(core::topn_label(topn)));
    min_trades_label_->setText(QString::fromStdString(core::min_trades_label(min_trades_slider_->value())));
    if (filter_slider_guard_) return;
    filter_debounce_->start();
}

void BatchBacktestWindow::apply_slider_filter(bool final) {
    filter_debounce_->stop();
    std::vector<int> candidates;
    for (const QListWidgetItem* item : result_items_) {
        const int row = item->data(Qt::UserRole).toInt();
        if (book().result(row)) candidates.push_back(row);
    }
    const auto topn = core::current_topn(candidates.size(), score_topn_slider_->value());
    const int min_trades = min_trades_slider_->value();
    const std::vector<int> shown = book().filter_rows(candidates, topn, min_trades);
    filter_count_label_->setText(
        QString::fromStdString(core::filter_count_label(shown.size(), topn, min_trades, candidates.size())));
    if (!final) {
        refresh_equity_plot(false, &shown, true);
        return;
    }
    const std::set<int> pass(shown.begin(), shown.end());
    {
        const QSignalBlocker block(result_list_);
        for (QListWidgetItem* item : result_items_) {
            const bool on = pass.count(item->data(Qt::UserRole).toInt()) > 0;
            item->setHidden(!on);
            item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        }
    }
    result_list_->viewport()->update();
    refresh_equity_plot();
}

void BatchBacktestWindow::clear_result_filter() {
    filter_debounce_->stop();
    filter_slider_guard_ = true;
    score_topn_slider_->setValue(core::TOPN_SLIDER_MAX);
    min_trades_slider_->setValue(0);
    filter_slider_guard_ = false;
    score_topn_label_->setText(QString::fromStdString(core::topn_label(std::nullopt)));
    min_trades_label_->setText(QString::fromStdString(core::min_trades_label(0)));
    filter_count_label_->clear();
    {
        const QSignalBlocker block(result_list_);
        for (QListWidgetItem* item : result_items_) {
            item->setHidden(false);
            item->setCheckState(Qt::Checked);
        }
    }
    result_list_->viewport()->update();
    refresh_equity_plot();
}

// ---- save and hand-off ------------------------------------------------------------------------------

void BatchBacktestWindow::save_batch_results() {
    const QString title = q(core::SAVE_TITLE);
    if (book().empty()) {
        context_.inform(this, title, q(core::SAVE_NOTHING_FINISHED));
        return;
    }
    std::vector<int> rows = checked_rows();
    if (rows.empty()) {
        context_.inform(this, title, q(core::SAVE_NOTHING_CHECKED));
        return;
    }
    std::sort(rows.begin(), rows.end());
    const std::string fallback = core::default_save_prefix(support::now_of(nullptr));
    bool ok = false;
    const QString entered = QInputDialog::getText(this, title, QString::fromStdString(core::save_prompt_label(rows.size())),
                                                  QLineEdit::Normal, QString::fromStdString(fallback), &ok);
    if (!ok) return;
    const std::string prefix = core::save_prefix(entered.toStdString(), fallback);
    QProgressDialog dialog(q(core::SAVE_PROGRESS_LABEL), QString(), 0, static_cast<int>(rows.size()), this);
    dialog.setWindowTitle(title);
    dialog.setCancelButton(nullptr);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(0);
    core::SaveOutcome outcome;
    try {
        outcome = core::save_batch_rows(rows, book().results(), selected_cost(), prefix, backtest::load_runtime_parameter_store(),
                                        [&dialog](int done) {
                                            dialog.setValue(done);
                                            QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                                        });
    } catch (const std::exception& e) {
        dialog.close();
        context_.warn(this, title, QString::fromUtf8(e.what()));
        return;
    }
    dialog.close();
    const auto [report_title, report_text] = core::save_report(outcome, prefix);
    context_.inform(this, QString::fromStdString(report_title), QString::fromStdString(report_text));
}

void BatchBacktestWindow::import_selected_to_sim() {
    const QString title = q(core::IMPORT_TITLE);
    const std::vector<int> rows = checked_rows();
    if (rows.empty()) {
        context_.inform(this, title, q(core::IMPORT_NOTHING_CHECKED));
        return;
    }
    if (QMessageBox::question(this, title, QString::fromStdString(core::import_question(rows.size()))) !=
        QMessageBox::Yes) {
        return;
    }
    std::vector<core::ImportPayload> payloads;
    try {
        payloads = core::build_import_payloads(rows, book().results(), selected_cost(), run_->data_window_years());
    } catch (const std::exception& e) {
        context_.warn(this, title, QString::fromUtf8(e.what()));
        return;
    }
    emit import_to_sim_requested(payloads);
}

}  // namespace orrery::ui::batch
