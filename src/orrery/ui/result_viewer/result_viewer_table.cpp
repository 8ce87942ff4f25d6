// The result viewer's runs table: the filter pass, filling, checks, the row menu, deletion and the
// hand-off to simulated trading, and the window-figures worker generations.
#include <array>

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressDialog>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <QtConcurrent/QtConcurrentRun>

#include "orrery/backtest/report_metrics.h"
#include "orrery/market/products.h"
#include "orrery/support/pytext.h"
#include "orrery/support/sqlite.h"
#include "orrery/support/paths.h"
#include "orrery/ui/kit/styled_dialog.h"
#include "orrery/ui/result_viewer/result_viewer.h"

namespace orrery::ui::result_viewer {

namespace {

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string s(const QString& text) { return text.toStdString(); }

std::string cell(const backtest::RunRow& run, const char* key) {
    const auto found = run.find(key);
    if (found == run.end() || found->is_null()) return {};
    if (found->is_string()) return found->get<std::string>();
    return support::py_str_json(*found);
}

const QColor kProfit("#ff5a4f");
const QColor kLoss("#00e060");
const QColor kPlain("#dce7ee");
const QColor kPending("#6f7f88");
const QColor kWarn("#e8a33d");

// The curve colours as colours, and the row marks drawn in them (parsed once, not once a row).
struct CurveColour {
    QColor colour;
    QColor mark;
};
const std::vector<CurveColour>& curve_colours() {
    static const std::vector<CurveColour> colours = [] {
        std::vector<CurveColour> out;
        for (const std::string_view name : research::CURVE_COLORS) {
            const QColor colour(q(name));
            out.push_back({colour, QColor(colour.red(), colour.green(), colour.blue(), 70)});
        }
        return out;
    }();
    return colours;
}

// The one-lot margin reference is read from the database; a failure of the read itself (a locked
// file) is no answer and must not be remembered as "no margin".
struct MarginAnswer {
    std::optional<double> margin;
    bool failed = false;
};

}  // namespace

// ---- the filter pass -------------------------------------------------------------------------------

void BacktestResultViewer::apply_filters() {
    if (in_filter_pass_) {
        // A timer fired while the pass processes events: run once more when it is done.
        filter_rerun_ = true;
        return;
    }
    in_filter_pass_ = true;
    const bool local = !progress_dialog_;
    struct Finish {
        BacktestResultViewer* self;
        bool local;
        ~Finish() {
            if (local) self->end_progress();
            self->in_filter_pass_ = false;
        }
    };
    {
        Finish finish{this, local};
        if (local) begin_progress(QStringLiteral("正在整理列表与曲线..."), 6);
        set_progress(1, QStringLiteral("正在筛选与排序…"));
        apply_filters_body();
    }
    if (filter_rerun_) {
        filter_rerun_ = false;
        apply_filters();
    }
}

const research::WindowMetrics* BacktestResultViewer::known_window_metrics(const backtest::RunRow& run) const {
    return known_window_metrics(cell(run, "id"));
}

research::WindowLookup BacktestResultViewer::sort_lookup() const {
    return [this](const backtest::RunRow& run) -> const research::WindowMetrics* {
        // The sorted rows are those of runs_: the row's place finds its id and saved figures,
        // made once per database read, without reading the row again.
        if (runs_.empty() || &run < runs_.data() || &run >= runs_.data() + runs_.size()) return known_window_metrics(run);
        const RunTexts& texts = run_texts_[static_cast<std::size_t>(&run - runs_.data())];
        const research::WindowMetrics* known = known_window_metrics(texts.id);
        return known != nullptr ? known : &texts.saved;
    };
}

const research::WindowMetrics* BacktestResultViewer::known_window_metrics(const std::string& id) const {
    if (const auto found = visible_window_metrics_.find(id); found != visible_window_metrics_.end()) return &found->second;
    if (const auto key = visible_metric_keys_.find(id); key != visible_metric_keys_.end()) {
        if (const auto cached = window_metric_cache_.find(key->second); cached != window_metric_cache_.end()) {
            return &cached->second;
        }
    }
    return nullptr;
}

void BacktestResultViewer::summary(const QString& tail) {
    summary_label_->setText(QStringLiteral("数据库 %1 条，当前显示 %2 条").arg(runs_.size()).arg(visible_.size()) + tail);
}

void BacktestResultViewer::apply_filters_body() {
    stop_metric_worker();
    const int generation = ++metric_generation_;
    research::RunFilter filter;
    if (const research::TextSet all = leaf_values(strategy_tree_); !all.empty()) filter.strategies = checked_values(strategy_tree_);
    if (const research::TextSet all = leaf_values(product_tree_); !all.empty()) filter.symbols = checked_values(product_tree_);
    if (!period_checks_.empty()) {
        research::TextSet periods;
        for (const auto& [period, box] : period_checks_) {
            if (box->isChecked()) periods.insert(period);
        }
        filter.periods = periods;
    }
    filter.query = s(search_edit_->text());

    visible_window_metrics_.clear();
    visible_metric_keys_.clear();
    visible_metric_keys_.reserve(runs_.size());
    pending_metric_jobs_.clear();
    const std::string range = range_value();
    if (run_jobs_.size() != runs_.size() || run_jobs_range_ != range) {
        run_jobs_.clear();
        run_jobs_.reserve(runs_.size());
        for (std::size_t i = 0; i < runs_.size(); ++i) {
            try {
                run_jobs_.push_back(research::metric_job_for_run(runs_[i], range));
            } catch (const std::exception&) {
                run_jobs_.push_back({run_texts_[i].id, "", ""});
            }
        }
        run_jobs_range_ = range;
    }
    // Jobs go in list order (newest saved first), before the sort by figure.
    std::vector<std::size_t> order = research::filter_runs(runs_, filter);
    for (const std::size_t i : order) {
        const std::string& id = run_texts_[i].id;
        const research::MetricJob& key = run_jobs_[i];
        visible_metric_keys_[id] = key;
        if (const auto cached = window_metric_cache_.find(key); cached != window_metric_cache_.end()) {
            visible_window_metrics_[id] = cached->second;
        } else {
            pending_metric_jobs_.push_back(key);
        }
    }
    const research::WindowLookup lookup = sort_lookup();
    research::sort_runs(runs_, order, sort_key_, lookup);
    visible_ = std::move(order);
    fill_table(true);
    save_state();
    summary();
    QTimer::singleShot(std::max(0, ctx_.metric_start_delay_ms), this, [this, generation] { start_metric_worker(generation); });
}

// ---- filling ---------------------------------------------------------------------------------------

void BacktestResultViewer::fill_table(bool refresh_equity) {
    filling_table_ = true;
    const std::string previous = selected_run_id_;
    std::set<std::string> checked = checked_run_ids();
    if (checked.empty()) checked.insert(state_.checked_run_ids.begin(), state_.checked_run_ids.end());
    run_row_by_id_.clear();
    run_row_by_id_.reserve(visible_.size());
    std::string target;
    table_->setUpdatesEnabled(false);
    try {
        table_->setRowCount(static_cast<int>(visible_.size()));
        // The cells are written with the model quiet (one repaint at the end, not one signal per
        // cell); a cell left from the previous fill is rewritten in place.
        {
        const QSignalBlocker quiet(table_->model());
        const auto cell_at = [this](int row, int column) {
            QTableWidgetItem* item = table_->item(row, column);
            if (item == nullptr) {
                item = new QTableWidgetItem;
                table_->setItem(row, column, item);
            }
            return item;
        };
        for (std::size_t row_index = 0; row_index < visible_.size(); ++row_index) {
            const int row = static_cast<int>(row_index);
            const RunTexts& texts = run_texts_[visible_[row_index]];
            const std::string& id = texts.id;
            run_row_by_id_[id] = row;
            const CurveColour& colour = curve_colours()[row_index % curve_colours().size()];
            QTableWidgetItem* check = cell_at(row, 0);
            check->setText(QString());
            check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
            check->setCheckState(checked.contains(id) ? Qt::Checked : Qt::Unchecked);
            check->setData(Qt::UserRole, texts.qid);
            check->setForeground(colour.colour);
            // The colour mark names the curve drawn in this colour.
            check->setBackground(colour.mark);
            QTableWidgetItem* number = cell_at(row, 1);
            number->setText(QString::number(row + 1));
            number->setData(Qt::UserRole, texts.qid);
            number->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            const std::pair<int, const QString*> columns[] = {
                {2, &texts.strategy}, {3, &texts.symbol}, {4, &texts.period}, {13, &texts.saved_at}};
            for (const auto& [column, text] : columns) {
                QTableWidgetItem* item = cell_at(row, column);
                item->setText(*text);
                item->setData(Qt::UserRole, texts.qid);
            }
            const auto metrics = visible_window_metrics_.find(id);
            set_row_metric_values(row, texts.qid, metrics == visible_window_metrics_.end() ? nullptr : &metrics->second);
        }
        }
        update_runs_header();
        if (run_row_by_id_.contains(previous)) {
            target = previous;
        } else if (!visible_.empty()) {
            target = cell(runs_[visible_.front()], "id");
        }
        if (!target.empty()) {
            table_->clearSelection();
            const auto row = run_row_by_id_.find(target);
            table_->selectRow(row == run_row_by_id_.end() ? 0 : row->second);
        } else {
            selected_run_id_.clear();
            clear_detail_view();
        }
    } catch (...) {
        table_->setUpdatesEnabled(true);
        filling_table_ = false;
        throw;
    }
    table_->setUpdatesEnabled(true);
    table_->viewport()->update();
    filling_table_ = false;
    if (!target.empty() && (target != previous || refresh_equity)) load_run_detail(target);
    if (refresh_equity) refresh_equity_plot();
}

void BacktestResultViewer::set_row_metric_values(int row, const std::string& run_id, const research::WindowMetrics* m) {
    set_row_metric_values(row, q(run_id), m);
}

void BacktestResultViewer::set_row_metric_values(int row, const QString& run_id, const research::WindowMetrics* m) {
    // A row still waiting for its figures shares one set of texts (no formatting, no allocation).
    static const std::array<QString, 8> kPendingTexts = {QStringLiteral("计算中"), QStringLiteral("..."), QStringLiteral("..."),
                                                         QStringLiteral("..."),   QStringLiteral("..."), QStringLiteral("..."),
                                                         QStringLiteral("..."),   QStringLiteral("...")};
    std::array<QString, 8> figures;
    if (m != nullptr) {
        figures = {q(support::py_format_fixed(m->research_score, 2)),
                   QString::number(m->trades),
                   q(support::py_format_grouped(m->total_pnl, 2)),
                   q(research::pad_text(m->pad5)),
                   q(research::pad_text(m->pad10)),
                   q(support::py_format_grouped(m->max_drawdown, 2)),
                   q(support::py_format_fixed(m->win_rate * 100.0, 2)) + "%",
                   q(support::py_format_fixed(m->profit_loss_ratio, 2))};
    }
    const std::array<QString, 8>& texts = m != nullptr ? figures : kPendingTexts;
    for (int column = 5; column <= 12; ++column) {
        QTableWidgetItem* item = table_->item(row, column);
        if (item == nullptr) {
            item = new QTableWidgetItem;
            table_->setItem(row, column, item);
        }
        item->setData(Qt::UserRole, run_id);
        item->setText(texts[static_cast<std::size_t>(column - 5)]);
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        if (m == nullptr) {
            item->setForeground(kPending);
            // A cell reused for another run never keeps the tooltip of the run it showed before.
            if (column == 8 || column == 9) item->setToolTip(QString());
            continue;
        }
        if (column == 7) {
            item->setForeground(m->total_pnl >= 0 ? kProfit : kLoss);
        } else if (column == 8 || column == 9) {
            const std::optional<research::PadInfo>& info = column == 8 ? m->pad5 : m->pad10;
            item->setToolTip(q(research::pad_tooltip(info, column == 8 ? 5 : 10)));
            if (!info) {
                item->setForeground(kPending);
            } else {
                item->setForeground(info->warn ? kWarn : (info->rate >= 0 ? kProfit : kLoss));
            }
        } else {
            item->setForeground(kPlain);
        }
    }
}

void BacktestResultViewer::update_runs_header() {
    if (runs_header_ == nullptr) return;
    runs_header_->setText(QStringLiteral("已保存回测结果 - %1/%2").arg(checked_run_ids().size()).arg(visible_.size()));
}

std::set<std::string> BacktestResultViewer::checked_run_ids() const {
    std::set<std::string> out;
    for (const std::string& id : checked_run_ids_in_table_order()) out.insert(id);
    return out;
}

std::vector<std::string> BacktestResultViewer::checked_run_ids_in_table_order() const {
    std::vector<std::string> out;
    if (table_ == nullptr) return out;
    for (int row = 0; row < table_->rowCount(); ++row) {
        const QTableWidgetItem* item = table_->item(row, 0);
        if (item != nullptr && item->checkState() == Qt::Checked) out.push_back(s(item->data(Qt::UserRole).toString()));
    }
    return out;
}

std::string BacktestResultViewer::run_id_for_row(int row) const {
    if (row < 0) return {};
    const QTableWidgetItem* item = table_->item(row, 0);
    return item == nullptr ? std::string() : s(item->data(Qt::UserRole).toString());
}

// ---- checks and selection --------------------------------------------------------------------------

void BacktestResultViewer::on_table_item_changed(QTableWidgetItem* item) {
    if (filling_table_ || item == nullptr || item->column() != 0) return;
    curves_debounce_->start();
}

void BacktestResultViewer::refresh_curves_after_check() {
    const bool local = !progress_dialog_;
    if (local) begin_progress(QStringLiteral("正在更新收益曲线..."), 6);
    try {
        refresh_equity_plot();
        save_state();
        update_runs_header();
    } catch (...) {
        if (local) end_progress();
        throw;
    }
    if (local) end_progress();
}

void BacktestResultViewer::on_table_selection_changed() {
    if (filling_table_) return;
    const QList<QTableWidgetItem*> selected = table_->selectedItems();
    if (selected.isEmpty()) return;
    const std::string id = s(selected.front()->data(Qt::UserRole).toString());
    if (!id.empty() && id != selected_run_id_) load_run_detail(id);
}

void BacktestResultViewer::set_all_table_checks(bool checked) {
    filling_table_ = true;
    for (int row = 0; row < table_->rowCount(); ++row) {
        if (QTableWidgetItem* item = table_->item(row, 0)) item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
    filling_table_ = false;
    refresh_equity_plot();
    save_state();
    update_runs_header();
}

void BacktestResultViewer::set_selected_rows_checked(bool checked) {
    std::set<int> rows;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) rows.insert(index.row());
    if (rows.empty()) return;
    filling_table_ = true;
    for (const int row : rows) {
        if (QTableWidgetItem* item = table_->item(row, 0)) item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
    filling_table_ = false;
    refresh_equity_plot();
    save_state();
    update_runs_header();
}

void BacktestResultViewer::show_table_context_menu(const QPoint& pos) {
    const int row = table_->rowAt(pos.y());
    if (row >= 0) {
        std::set<int> selected;
        for (const QModelIndex& index : table_->selectionModel()->selectedRows()) selected.insert(index.row());
        if (!selected.contains(row)) table_->selectRow(row);
    }
    QMenu menu(this);
    style_context_menu(&menu);
    QAction* check_selected = menu.addAction(QStringLiteral("勾选选中行"));
    QAction* check_all = menu.addAction(QStringLiteral("全选"));
    QAction* uncheck_all = menu.addAction(QStringLiteral("取消全选"));
    menu.addSeparator();
    QAction* to_sim = menu.addAction(QStringLiteral("装入仿真交易（已勾选）"));
    menu.addSeparator();
    QAction* delete_one = menu.addAction(QStringLiteral("删除当前结果"));
    QAction* delete_checked = menu.addAction(QStringLiteral("批量删除已勾选"));
    QAction* delete_all = menu.addAction(QStringLiteral("清空整库（删除全部结果）..."));
    QAction* chosen = menu.exec(table_->viewport()->mapToGlobal(pos));
    if (chosen == check_selected) {
        set_selected_rows_checked(true);
    } else if (chosen == check_all) {
        set_all_table_checks(true);
    } else if (chosen == uncheck_all) {
        set_all_table_checks(false);
    } else if (chosen == to_sim) {
        import_checked_to_sim();
    } else if (chosen == delete_one) {
        if (const std::string id = run_id_for_row(row); !id.empty()) delete_runs({id});
    } else if (chosen == delete_checked) {
        const std::set<std::string> ids = checked_run_ids();
        delete_runs(std::vector<std::string>(ids.begin(), ids.end()));
    } else if (chosen == delete_all) {
        delete_entire_database();
    }
}

// ---- deletion --------------------------------------------------------------------------------------

// Runs the deletion and the compaction on a pool thread while the progress dialog keeps the window
// painted; true when the database reported the deletion. A failure shows its Chinese message and
// leaves every cache and the table as they were.
bool BacktestResultViewer::run_deletion(const std::vector<std::string>& ids, bool whole_database) {
    deleting_ = true;
    const bool local = !progress_dialog_;
    if (local) begin_progress(QStringLiteral("正在删除回测结果..."), 2);
    set_progress(1, QStringLiteral("正在删除并回收磁盘空间…"));
    QFutureWatcher<backtest::DeletionOutcome> watcher;
    QEventLoop loop;
    connect(&watcher, &QFutureWatcher<backtest::DeletionOutcome>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run([ids] { return backtest::delete_backtest_runs(ids); }));
    if (!watcher.isFinished()) loop.exec();
    std::optional<backtest::DeletionOutcome> outcome;
    QString failure;
    try {
        outcome = watcher.result();
    } catch (const std::exception& error) {
        failure = q(error.what());
    }
    if (local) end_progress();
    deleting_ = false;
    if (!outcome) {
        ask_or_tell(true, whole_database ? QStringLiteral("清空整库") : QStringLiteral("删除回测结果"),
                    failure.isEmpty() ? QStringLiteral("删除失败") : failure);
        return false;
    }
    for (const std::string& id : ids) {
        equity_cache_.erase(id);
        pad_denom_cache_.erase(id);
    }
    if (std::find(ids.begin(), ids.end(), selected_run_id_) != ids.end()) {
        selected_run_id_.clear();
        clear_detail_view();
    }
    try {
        refresh_database();
    } catch (const std::exception& error) {
        ask_or_tell(true, QStringLiteral("读取回测结果失败"), q(error.what()));
    }
    // The space is said to be reclaimed only when the compaction succeeded.
    ask_or_tell(false, whole_database ? QStringLiteral("清空完成") : QStringLiteral("删除完成"),
                q(backtest::deletion_report_text(*outcome, whole_database)));
    return true;
}

void BacktestResultViewer::delete_runs(const std::vector<std::string>& given) {
    std::set<std::string> distinct;
    for (const std::string& id : given) {
        if (!id.empty()) distinct.insert(id);
    }
    const std::vector<std::string> ids(distinct.begin(), distinct.end());
    if (ids.empty()) {
        ask_or_tell(false, QStringLiteral("删除回测结果"), QStringLiteral("请先选择要删除的回测结果。"));
        return;
    }
    if (!ask(QStringLiteral("删除回测结果"),
             QStringLiteral("确定删除 %1 条回测结果吗？该操作会同时删除收益曲线和交易明细。").arg(ids.size()))) {
        return;
    }
    run_deletion(ids, false);
}

void BacktestResultViewer::delete_entire_database() {
    std::vector<std::string> ids;
    try {
        const std::filesystem::path path = support::paths().BACKTEST_DB_PATH;
        if (std::filesystem::exists(path)) {
            support::Database db = support::Database::open(path);
            support::Statement stmt(db, "SELECT id FROM backtest_runs");
            while (stmt.step()) ids.push_back(stmt.column_text(0));
        }
    } catch (const std::exception&) {
        ids.clear();
    }
    if (ids.empty()) {
        ask_or_tell(false, QStringLiteral("清空整库"), QStringLiteral("库里已经没有任何回测结果。"));
        return;
    }
    if (!ask(QStringLiteral("清空整库"),
             QStringLiteral("整库共 %1 条回测结果（包括被筛选隐藏的），将全部删除且不可恢复。\n确定清空？").arg(ids.size()))) {
        return;
    }
    run_deletion(ids, true);
}

// ---- hand-off --------------------------------------------------------------------------------------

void BacktestResultViewer::import_checked_to_sim() {
    const std::set<std::string> ids = checked_run_ids();
    if (ids.empty()) {
        ask_or_tell(false, QStringLiteral("装入仿真交易"), QStringLiteral("请先勾选要装入的回测结果。"));
        return;
    }
    if (!ask(QStringLiteral("装入仿真交易"),
             QStringLiteral("将把已勾选的 %1 条结果对应的品种/周期/策略加入仿真交易工作台，加入后按信号自动（仿真）下单。确认装入？")
                 .arg(ids.size()))) {
        return;
    }
    std::vector<SimHandoff> payloads;
    QStringList failures;
    for (const std::string& id : ids) {
        try {
            backtest::LoadedRun loaded = backtest::load_backtest_result(id);
            payloads.push_back(SimHandoff{cell(loaded.run, "strategy_id"), cell(loaded.run, "strategy_name"),
                                          cell(loaded.run, "symbol"), cell(loaded.run, "period"),
                                          std::make_shared<const backtest::BacktestResult>(std::move(loaded.result))});
        } catch (const std::exception& error) {
            failures << q(id.substr(0, 8)) + ": " + q(error.what());
        }
    }
    if (!failures.isEmpty()) {
        ask_or_tell(true, QStringLiteral("装入仿真交易"), QStringLiteral("部分结果读取失败：\n") + failures.mid(0, 6).join('\n'));
    }
    if (!payloads.empty()) emit import_to_sim_requested(payloads);
}

// ---- window-figures worker -------------------------------------------------------------------------

void BacktestResultViewer::start_metric_worker(int generation) {
    if (generation != metric_generation_) return;
    std::vector<research::MetricJob> jobs;
    for (const research::MetricJob& job : pending_metric_jobs_) {
        if (!window_metric_cache_.contains(job)) jobs.push_back(job);
    }
    pending_metric_jobs_.clear();
    if (jobs.empty()) {
        summary();
        return;
    }
    auto* thread = new QThread(this);
    const std::size_t count = jobs.size();
    auto* worker = new WindowMetricsWorker(generation, std::move(jobs), range_value(), ctx_.metric_pause_ms, ctx_.compute_job);
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &WindowMetricsWorker::run);
    connect(worker, &WindowMetricsWorker::metric_ready, this, &BacktestResultViewer::on_window_metric_ready);
    connect(worker, &WindowMetricsWorker::progress, this, &BacktestResultViewer::on_window_metric_progress);
    connect(worker, &WindowMetricsWorker::finished, this, &BacktestResultViewer::on_window_metric_finished);
    connect(worker, &WindowMetricsWorker::finished, thread, [thread](int, bool) { thread->quit(); }, Qt::DirectConnection);
    // The pair is freed here, on the window's thread, once its thread has ended; a pair already
    // freed by wait_metric_threads leaves null guards behind.
    connect(thread, &QThread::finished, this, [this, t = QPointer<QThread>(thread), w = QPointer<WindowMetricsWorker>(worker)] {
        if (!t) return;
        cleanup_metric_worker(t, w);
        t->wait();
        delete w.data();
        delete t.data();
    });
    metric_thread_ = thread;
    metric_worker_ = worker;
    metric_threads_.push_back(thread);
    metric_workers_.push_back(worker);
    summary(QStringLiteral("，列表指标后台计算 0/%1").arg(count));
    thread->start();
}

void BacktestResultViewer::stop_metric_worker() {
    const std::vector<WindowMetricsWorker*> workers = metric_workers_;
    for (WindowMetricsWorker* worker : workers) worker->cancel();
    metric_worker_ = nullptr;
    metric_thread_ = nullptr;
}

// Waits for every metrics thread to end and frees the pairs; after it no thread of this window runs.
void BacktestResultViewer::wait_metric_threads() {
    const std::vector<QThread*> threads = metric_threads_;
    const std::vector<WindowMetricsWorker*> workers = metric_workers_;
    for (QThread* thread : threads) {
        thread->quit();
        thread->wait();
    }
    for (std::size_t i = 0; i < threads.size(); ++i) {
        cleanup_metric_worker(threads[i], i < workers.size() ? workers[i] : nullptr);
    }
    for (WindowMetricsWorker* worker : workers) delete worker;
    for (QThread* thread : threads) delete thread;
}

void BacktestResultViewer::cleanup_metric_worker(QThread* thread, WindowMetricsWorker* worker) {
    metric_threads_.erase(std::remove(metric_threads_.begin(), metric_threads_.end(), thread), metric_threads_.end());
    metric_workers_.erase(std::remove(metric_workers_.begin(), metric_workers_.end(), worker), metric_workers_.end());
    if (metric_thread_ == thread) metric_thread_ = nullptr;
    if (metric_worker_ == worker) metric_worker_ = nullptr;
}

void BacktestResultViewer::on_window_metric_ready(int generation, const QString& run_id, const QVariant& metrics) {
    if (generation != metric_generation_ || !metrics.canConvert<research::WindowMetrics>()) return;
    const std::string id = s(run_id);
    const research::WindowMetrics record = metrics.value<research::WindowMetrics>();
    if (const auto key = visible_metric_keys_.find(id); key != visible_metric_keys_.end()) window_metric_cache_[key->second] = record;
    visible_window_metrics_[id] = record;
}

void BacktestResultViewer::on_window_metric_progress(int generation, int done, int total) {
    if (generation != metric_generation_) return;
    summary(QStringLiteral("，列表指标后台计算 %1/%2").arg(done).arg(total));
}

void BacktestResultViewer::on_window_metric_finished(int generation, bool cancelled) {
    if (generation != metric_generation_ || cancelled) return;
    const research::WindowLookup lookup = sort_lookup();
    if (!research::resort_runs(runs_, visible_, sort_key_, lookup)) {
        refresh_metric_rows_chunk(0);
    } else {
        fill_table(false);
    }
    summary(QStringLiteral("，列表指标已完成"));
}

void BacktestResultViewer::refresh_metric_rows_chunk(int start, int chunk_size) {
    if (start >= table_->rowCount()) return;
    const int end = std::min(table_->rowCount(), start + chunk_size);
    table_->setUpdatesEnabled(false);
    try {
        for (int row = start; row < end; ++row) {
            const std::string id = run_id_for_row(row);
            if (id.empty()) continue;
            const auto found = visible_window_metrics_.find(id);
            if (found == visible_window_metrics_.end()) continue;
            set_row_metric_values(row, id, &found->second);
        }
    } catch (...) {
        table_->setUpdatesEnabled(true);
        throw;
    }
    table_->setUpdatesEnabled(true);
    if (end < table_->rowCount()) {
        QTimer::singleShot(16, this, [this, end, chunk_size] { refresh_metric_rows_chunk(end, chunk_size); });
    }
}

std::optional<double> BacktestResultViewer::pad_denom_for_run(const std::string& run_id, const std::string& symbol, int pad) {
    auto found = pad_denom_cache_.find(run_id);
    if (found == pad_denom_cache_.end()) {
        MarginAnswer answer;
        try {
            answer.margin = backtest::一手保证金参考(symbol, backtest::load_backtest_max_entry_price(run_id));
        } catch (const std::exception&) {
            answer.failed = true;
        }
        // A read that failed (a locked file) is asked again at the next redraw.
        if (answer.failed) return std::nullopt;
        found = pad_denom_cache_.emplace(run_id, answer.margin).first;
    }
    if (!found->second || *found->second == 0.0 || pad == 0) return std::nullopt;
    return *found->second * pad;
}

}  // namespace orrery::ui::result_viewer
