#include "orrery/ui/auxiliary/branch_compare_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include "orrery/frame/bar_frame.h"
#include "orrery/market/products.h"
#include "orrery/support/utf8.h"

namespace orrery::ui {
namespace {

const QString INDENT = QStringLiteral("    ");
const QString STATUS_WAITING = QStringLiteral("等待");
const QString STATUS_RUNNING = QStringLiteral("进行中");
const QString STATUS_DONE = QStringLiteral("完成");
constexpr int STOP_WAIT_MS = 5000;

const QString& WINDOW_QSS() {
    static const QString qss = QStringLiteral(
        "QMainWindow, QWidget { background: #0e151a; color: #dce7ee; font-family: \"Microsoft YaHei\", \"Segoe UI\"; "
        "font-size: 13px; }"
        "QLabel, QCheckBox, QRadioButton { background: transparent; }"
        "QLabel#contextLabel { color: #7fd7ff; font-weight: bold; }"
        "QLabel#progressLabel { color: #93a7b3; }"
        "QTableWidget { background: #0b1216; color: #dce7ee; gridline-color: #33414a; border: 1px solid #2e3f4a; "
        "selection-background-color: #125d96; }"
        "QHeaderView::section { background: #14202a; color: #7fd7ff; border: 1px solid #2e3f4a; padding: 3px 6px; }"
        "QScrollBar:vertical { background: #0b1216; width: 10px; }"
        "QScrollBar::handle:vertical { background: #2e4552; border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }");
    return qss;
}

QTableWidgetItem* fixed_item(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

}  // namespace

BranchCompareWindow::BranchCompareWindow(QWidget* parent, auxiliary::BranchRunner runner)
    : QMainWindow(parent), runner_(std::move(runner)) {
    setWindowTitle(QStringLiteral("分支对比"));
    resize(880, 520);
    build_ui();
    setStyleSheet(WINDOW_QSS());
}

BranchCompareWindow::~BranchCompareWindow() {
    stop_worker();
    // No worker thread may outlive its parent: wait for every one still finishing a row.
    for (const QPointer<QThread>& thread : retiring_) {
        if (!thread.isNull()) thread->wait();
    }
}

void BranchCompareWindow::build_ui() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(10, 8, 10, 10);
    layout->setSpacing(8);
    auto* header = new QHBoxLayout;
    context_label = new QLabel(central);
    context_label->setObjectName(QStringLiteral("contextLabel"));
    progress_label = new QLabel(central);
    progress_label->setObjectName(QStringLiteral("progressLabel"));
    header->addWidget(context_label);
    header->addStretch(1);
    header->addWidget(progress_label);
    layout->addLayout(header);

    table = new QTableWidget(0, static_cast<int>(BRANCH_COLUMN_TITLES().size()), central);
    table->setHorizontalHeaderLabels(BRANCH_COLUMN_TITLES());
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->setVisible(false);
    table->setSortingEnabled(false);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column : BRANCH_METRIC_COLS) table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(BRANCH_STATUS_COL, QHeaderView::ResizeToContents);
    connect(table, &QTableWidget::itemDoubleClicked, this, &BranchCompareWindow::on_item_double_clicked);
    layout->addWidget(table, 1);
    setCentralWidget(central);
}

void BranchCompareWindow::compare_branch(const Json& state, const QString& root_instance_id, const QString& symbol,
                                         const QString& symbol_name, const QString& period, const QString& years_text,
                                         const frame::BarFrame& df) {
    compare_branch(state, root_instance_id, symbol, symbol_name, period, years_text,
                   std::make_shared<const frame::BarFrame>(df));
}

void BranchCompareWindow::compare_branch(const Json& state, const QString& root_instance_id, const QString& symbol,
                                         const QString& symbol_name, const QString& period, const QString& years_text,
                                         std::shared_ptr<const frame::BarFrame> df) {
    stop_worker();
    std::vector<auxiliary::BranchRow> rows = auxiliary::branch_compare_rows(state, root_instance_id.toStdString());
    rows_ = rows;
    summaries_.clear();
    failures_.clear();
    QString shown_symbol = symbol_name.trimmed();
    if (shown_symbol.isEmpty()) shown_symbol = QString::fromStdString(market::symbol_display_name(symbol.toStdString()));
    context_label->setText(shown_symbol + QStringLiteral("  ") +
                           QString::fromStdString(market::period_display_name(period.toStdString())) +
                           QStringLiteral("  ") + years_text);
    fill_table(rows);
    if (rows.empty()) {
        progress_label->setText(QStringLiteral("未找到该策略的血缘分支"));
    } else {
        progress_label->setText(QStringLiteral("0 / %1").arg(rows.size()));
        start_worker(rows, std::move(df));
    }
    show();
    raise();
    activateWindow();
}

void BranchCompareWindow::fill_table(const std::vector<auxiliary::BranchRow>& rows) {
    table->clearContents();
    table->setRowCount(static_cast<int>(rows.size()));
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const auxiliary::BranchRow& row = rows[static_cast<std::size_t>(i)];
        auto* name = fixed_item(INDENT.repeated(row.depth) + QString::fromStdString(row.name));
        if (!row.iteration_note.empty()) {
            name->setToolTip(QStringLiteral("迭代说明：") + QString::fromStdString(row.iteration_note));
        }
        table->setItem(i, 0, name);
        for (int column : BRANCH_METRIC_COLS) {
            auto* metric = fixed_item(QStringLiteral("-"));
            metric->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table->setItem(i, column, metric);
        }
        table->setItem(i, BRANCH_STATUS_COL, fixed_item(STATUS_WAITING));
        table->setRowHeight(i, BRANCH_ROW_HEIGHT);
    }
}

void BranchCompareWindow::start_worker(const std::vector<auxiliary::BranchRow>& rows,
                                       std::shared_ptr<const frame::BarFrame> df) {
    std::vector<auxiliary::BranchJob> jobs;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        jobs.push_back({i, rows[static_cast<std::size_t>(i)].instance_id, rows[static_cast<std::size_t>(i)].name});
    }
    const int run = ++last_run_;
    auto* thread = new QThread(this);
    auto* worker = new auxiliary::BranchCompareWorker(run, std::move(jobs), std::move(df), runner_);
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &auxiliary::BranchCompareWorker::run);
    connect(worker, &auxiliary::BranchCompareWorker::row_started, this, &BranchCompareWindow::on_row_started);
    connect(worker, &auxiliary::BranchCompareWorker::row_finished, this, &BranchCompareWindow::on_row_finished);
    connect(worker, &auxiliary::BranchCompareWorker::row_failed, this, &BranchCompareWindow::on_row_failed);
    connect(worker, &auxiliary::BranchCompareWorker::all_finished, this, &BranchCompareWindow::on_all_finished);
    connect(worker, &auxiliary::BranchCompareWorker::all_finished, thread, &QThread::quit);
    connect(thread, &QThread::finished, this, [this, run] { on_thread_finished(run); });
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    stop_flag_ = worker->stop_flag();
    worker_thread_ = thread;
    run_ = run;
    thread->start();
}

void BranchCompareWindow::stop_worker() {
    const std::shared_ptr<std::atomic<bool>> stop = std::move(stop_flag_);
    QThread* thread = worker_thread_;
    stop_flag_.reset();
    worker_thread_ = nullptr;
    run_ = 0;
    if (stop) *stop = true;
    if (thread != nullptr) {
        thread->quit();
        // A user strategy's child is cancelled by the stop; only a built-in row can still be
        // running. A thread not done within the bound finishes that row unheard and is waited for
        // when the window goes.
        if (!thread->wait(STOP_WAIT_MS)) retiring_.emplace_back(thread);
    }
    std::erase_if(retiring_, [](const QPointer<QThread>& t) { return t.isNull() || t->isFinished(); });
}

int BranchCompareWindow::live_threads() const {
    int count = worker_thread_ != nullptr && !worker_thread_->isFinished() ? 1 : 0;
    for (const QPointer<QThread>& thread : retiring_) count += !thread.isNull() && !thread->isFinished() ? 1 : 0;
    return count;
}

void BranchCompareWindow::closeEvent(QCloseEvent* event) {
    stop_worker();
    QMainWindow::closeEvent(event);
}

QTableWidgetItem* BranchCompareWindow::cell(int row, int column) const { return table->item(row, column); }

void BranchCompareWindow::on_row_started(int run, int row) {
    if (run != run_ || run == 0) return;
    if (QTableWidgetItem* status = cell(row, BRANCH_STATUS_COL)) status->setText(STATUS_RUNNING);
}

void BranchCompareWindow::on_row_finished(int run, int row, const auxiliary::BranchSummary& summary) {
    if (run != run_ || run == 0) return;
    summaries_[row] = summary;
    const std::vector<std::string> texts = auxiliary::summary_texts(summary);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (QTableWidgetItem* item = cell(row, BRANCH_METRIC_COLS[i])) item->setText(QString::fromStdString(texts[i]));
    }
    if (QTableWidgetItem* status = cell(row, BRANCH_STATUS_COL)) status->setText(STATUS_DONE);
    update_progress();
}

void BranchCompareWindow::on_row_failed(int run, int row, const QString& message) {
    if (run != run_ || run == 0) return;
    failures_[row] = message;
    if (QTableWidgetItem* status = cell(row, BRANCH_STATUS_COL)) {
        // 80 characters as code points, so no surrogate pair is cut in half.
        const std::string head = support::utf8_truncate(message.toStdString(), 80);
        status->setText(QStringLiteral("失败：") + QString::fromStdString(head));
        status->setToolTip(QStringLiteral("失败：") + message);
    }
    update_progress();
}

void BranchCompareWindow::update_progress() {
    progress_label->setText(QStringLiteral("%1 / %2").arg(summaries_.size() + failures_.size()).arg(table->rowCount()));
}

void BranchCompareWindow::on_all_finished(int run) {
    if (run != run_ || run == 0) return;
    progress_label->setText(QStringLiteral("完成：%1 成功 / %2 失败").arg(summaries_.size()).arg(failures_.size()));
    highlight_best_row();
    emit comparison_finished();
}

void BranchCompareWindow::on_thread_finished(int run) {
    if (run != run_ || run == 0) return;
    stop_flag_.reset();
    worker_thread_ = nullptr;
    run_ = 0;
}

void BranchCompareWindow::highlight_best_row() {
    int best_row = -1;
    double best_value = 0.0;
    for (int row = 0; row < static_cast<int>(rows_.size()); ++row) {
        const auto it = summaries_.find(row);
        if (it == summaries_.end()) continue;
        // Strictly greater: a tie keeps the upper row.
        if (best_row < 0 || it->second.return_rate > best_value) {
            best_row = row;
            best_value = it->second.return_rate;
        }
    }
    if (best_row < 0) return;
    for (int column = 0; column < table->columnCount(); ++column) {
        if (QTableWidgetItem* item = cell(best_row, column)) item->setBackground(QBrush(BEST_ROW_COLOR));
    }
    if (QTableWidgetItem* name = cell(best_row, 0)) {
        const QString hint = QStringLiteral("本分支最优：收益率最高");
        name->setToolTip(name->toolTip().isEmpty() ? hint : name->toolTip() + QStringLiteral("\n") + hint);
    }
}

void BranchCompareWindow::on_item_double_clicked(QTableWidgetItem* item) {
    if (item == nullptr) return;
    const int row = item->row();
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    emit load_strategy_requested(QString::fromStdString(rows_[static_cast<std::size_t>(row)].instance_id));
}

BranchCompareWindow* open_branch_compare(QWidget* owner, const Json& state, const QString& root_instance_id,
                                         const QString& symbol, const QString& symbol_name, const QString& period,
                                         const QString& years_text, std::shared_ptr<const frame::BarFrame> df) {
    if (df == nullptr || df->empty()) {
        QMessageBox::information(owner, QStringLiteral("分支对比"), QStringLiteral("主图K线尚未加载完成，请稍后再试。"));
        return nullptr;
    }
    auto* window = owner != nullptr ? owner->findChild<BranchCompareWindow*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (window == nullptr) window = new BranchCompareWindow(owner);
    window->compare_branch(state, root_instance_id, symbol, symbol_name, period, years_text, std::move(df));
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

}  // namespace orrery::ui
