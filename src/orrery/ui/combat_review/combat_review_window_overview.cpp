// The overview table: one row per segment, its filters, selection, checks and menu, and the review
// figures written into a segment's row as they arrive. A row is always found by the task key its
// check cell carries, never by its position: a sort by any column moves rows at any moment.
#include <algorithm>
#include <limits>
#include <set>

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>

#include "orrery/support/error.h"
#include "orrery/ui/combat_review/combat_review_window.h"
#include "orrery/ui/combat_review/pane_numbers.h"
#include "orrery/ui/combat_review/review_cells.h"
#include "orrery/ui/combat_review/sparkline.h"
#include "orrery/ui/combat_review/table_cells.h"
#include "orrery/ui/kit/styled_dialog.h"

namespace orrery::ui::combat_review {
namespace {

constexpr double kNoFigure = std::numeric_limits<double>::infinity();  // sorts after every figure

QTableWidgetItem* plain(const QString& text, const QColor& foreground = QColor()) {
    auto* item = new QTableWidgetItem(text);
    if (foreground.isValid()) item->setForeground(foreground);
    return item;
}

// A figure cell of a review: keyed by its figure, or after every figure when it shows none.
QTableWidgetItem* figure_item(const ReviewCell& cell) {
    QTableWidgetItem* item = sort_item(cell.text, cell.sort_key.value_or(kNoFigure));
    if (cell.foreground.isValid()) item->setForeground(cell.foreground);
    if (cell.background) item->setBackground(*cell.background);
    if (!cell.tooltip.isEmpty()) item->setToolTip(cell.tooltip);
    return item;
}

// Sets a flag for the length of a scope, cleared on every way out.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
};

// Switches the table's sorting off for a scope and back on at its end (which re-sorts the rows).
class SortingPaused {
public:
    explicit SortingPaused(QTableWidget* table) : table_(table) { table_->setSortingEnabled(false); }
    ~SortingPaused() { table_->setSortingEnabled(true); }
    SortingPaused(const SortingPaused&) = delete;
    SortingPaused& operator=(const SortingPaused&) = delete;

private:
    QTableWidget* table_;
};

}  // namespace

// ---- rows ---------------------------------------------------------------------------------------

void CombatReviewWindow::on_segments(const SegmentList& segments, int fresh_tasks) {
    segments_ = segments;
    const int total = static_cast<int>(segments_.size());
    const int running = static_cast<int>(std::count_if(segments_.begin(), segments_.end(),
                                                       [](const combat::CombatSegment& s) { return s.running; }));
    chips_[QStringLiteral("all")]->setText(QStringLiteral("全部 %1").arg(total));
    chips_[QStringLiteral("run")]->setText(QStringLiteral("在跑 %1").arg(running));
    chips_[QStringLiteral("stop")]->setText(QStringLiteral("历史 %1").arg(total - running));
    if (fresh_tasks >= 0) {
        const QString explanation =
            QStringLiteral("在跑 %1 = 工作台任务中已有成交的；另有 %2 个任务未开张（还没一笔成交，不成段）：%1+%2=工作台运行数。"
                           "历史=已移除任务的留档。")
                .arg(running)
                .arg(fresh_tasks);
        for (const auto& [mode, chip] : chips_) chip->setToolTip(explanation);
        chips_[QStringLiteral("run")]->setText(QStringLiteral("在跑 %1（另%2个未开张）").arg(running).arg(fresh_tasks));
    }

    {
        FlagScope building(building_);
        const std::map<std::string, std::string> numbers = pane_no_map();
        SortingPaused paused(table_);
        table_->setRowCount(total);
        for (int row = 0; row < total; ++row) {
            const combat::CombatSegment& s = segments_[static_cast<std::size_t>(row)];
            auto* check = new QTableWidgetItem;
            check->setData(ROLE_TASK_KEY, QString::fromStdString(s.task_key));
            check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
            check->setCheckState(Qt::Unchecked);
            table_->setItem(row, COL_CHECK, check);

            QTableWidgetItem* state = plain(QStringLiteral("●"), s.running ? QColor(0x58, 0xc5, 0x8e) : QColor(0x4a, 0x55, 0x60));
            state->setToolTip(s.running ? QStringLiteral("在跑") : QStringLiteral("已停"));
            table_->setItem(row, COL_STATE, state);

            const auto number = numbers.find(QString::fromStdString(s.task_key).toLower().toStdString());
            const QString window_number = number == numbers.end() ? QString() : QString::fromStdString(number->second);
            QTableWidgetItem* win = sort_item(window_number, window_number.isEmpty() ? 9999.0 : window_number.toDouble());
            win->setForeground(COLOR_MUTED());
            table_->setItem(row, COL_WIN, win);

            const QString name = QString::fromStdString(s.strategy_name.empty() ? s.strategy_id : s.strategy_name);
            QTableWidgetItem* strategy = plain(name);
            strategy->setToolTip(name + QStringLiteral("（") + QString::fromStdString(s.strategy_id) + QStringLiteral("）"));
            table_->setItem(row, COL_STRATEGY, strategy);
            table_->setItem(row, COL_SYMBOL, plain(QString::fromStdString(s.symbol_display())));
            table_->setItem(row, COL_PERIOD, plain(QString::fromStdString(s.period_display()), COLOR_MUTED()));
            table_->setItem(row, COL_SPAN, plain(span_text(s), COLOR_MUTED()));
            table_->setItem(row, COL_N, sort_item(QString::number(s.n_fills), s.n_fills));
            for (const int column : {COL_REAL, COL_THEORY, COL_DEV}) {
                table_->setItem(row, column, sort_item(QStringLiteral("…"), kNoFigure));
            }
            table_->setItem(row, COL_SPARK, plain(QString()));
        }
    }
    apply_filter();
    if (segments_.empty() || worker_ == nullptr) return;

    const combat::CombatSegment* first = &segments_.front();
    if (initial_task_key_ && !initial_task_key_->empty()) {
        for (const combat::CombatSegment& s : segments_) {
            if (s.task_key == *initial_task_key_) {
                first = &s;
                break;
            }
        }
    }
    const combat::CombatSegment chosen = *first;
    if (const int row = row_of(chosen.task_key); row >= 0) table_->selectRow(row);
    if (worker_ == nullptr) return;
    worker_->enqueue(chosen);
    for (const combat::CombatSegment& s : segments_) {
        if (s.task_key != chosen.task_key) worker_->enqueue(s);
    }
}

// ---- filters, selection, checks -----------------------------------------------------------------

QString CombatReviewWindow::row_key(int row) const {
    const QTableWidgetItem* item = table_->item(row, COL_CHECK);
    return item == nullptr ? QString() : item->data(ROLE_TASK_KEY).toString();
}

void CombatReviewWindow::set_filter(const QString& mode) {
    filter_ = mode;
    apply_filter();
}

void CombatReviewWindow::apply_filter() {
    std::map<QString, bool> running;
    for (const combat::CombatSegment& s : segments_) running[QString::fromStdString(s.task_key)] = s.running;
    for (int row = 0; row < table_->rowCount(); ++row) {
        const auto it = running.find(row_key(row));
        const bool is_running = it != running.end() && it->second;
        const bool visible = filter_ == "all" || (filter_ == "run" ? is_running : !is_running);
        table_->setRowHidden(row, !visible);
    }
}

const combat::CombatSegment* CombatReviewWindow::segment_at(int row) const {
    if (row < 0 || row >= table_->rowCount()) return nullptr;
    const std::string key = row_key(row).toStdString();
    for (const combat::CombatSegment& s : segments_) {
        if (s.task_key == key) return &s;
    }
    return nullptr;
}

void CombatReviewWindow::on_row_selected() {
    const combat::CombatSegment* segment = segment_at(table_->currentRow());
    if (segment == nullptr) return;
    selected_key_ = segment->task_key;
    if (worker_ != nullptr && !reviews_.contains(segment->task_key)) worker_->enqueue(*segment, true);
    render_detail();
}

int CombatReviewWindow::checked_count() const {
    int count = 0;
    for (int row = 0; row < table_->rowCount(); ++row) {
        const QTableWidgetItem* item = table_->item(row, COL_CHECK);
        if (item != nullptr && item->checkState() == Qt::Checked) ++count;
    }
    return count;
}

void CombatReviewWindow::update_checked_hint() {
    selected_hint_->setText(QStringLiteral("已勾选 %1 个").arg(checked_count()));
}

void CombatReviewWindow::on_item_changed(QTableWidgetItem* item) {
    if (building_ || item == nullptr || item->column() != COL_CHECK) return;
    update_checked_hint();
}

void CombatReviewWindow::sync_checked_hint() {
    update_checked_hint();
    if (!overlay_panel_->isHidden()) render_overlay();
}

int CombatReviewWindow::row_of(const std::string& task_key) const {
    const QString key = QString::fromStdString(task_key);
    for (int row = 0; row < table_->rowCount(); ++row) {
        if (table_->item(row, COL_CHECK) != nullptr && row_key(row) == key) return row;
    }
    return -1;
}

void CombatReviewWindow::on_table_menu(const QPoint& pos) {
    QMenu menu(this);
    style_context_menu(&menu);
    const QStringList choices = {QStringLiteral("勾选选中行"), QStringLiteral("取消选中行勾选"), QString(),
                                 QStringLiteral("全部勾选"), QStringLiteral("全部清空")};
    for (const QString& choice : choices) {
        if (choice.isEmpty()) {
            menu.addSeparator();
        } else {
            menu.addAction(choice);
        }
    }
    const QAction* chosen = menu.exec(table_->viewport()->mapToGlobal(pos));
    if (chosen != nullptr) apply_menu_choice(chosen->text());
}

void CombatReviewWindow::apply_menu_choice(const QString& choice) {
    std::set<int> rows;
    Qt::CheckState state = Qt::Checked;
    if (choice == QStringLiteral("勾选选中行") || choice == QStringLiteral("取消选中行勾选")) {
        for (const QModelIndex& index : table_->selectionModel()->selectedIndexes()) rows.insert(index.row());
        state = choice == QStringLiteral("勾选选中行") ? Qt::Checked : Qt::Unchecked;
    } else if (choice == QStringLiteral("全部勾选") || choice == QStringLiteral("全部清空")) {
        for (int row = 0; row < table_->rowCount(); ++row) rows.insert(row);
        state = choice == QStringLiteral("全部勾选") ? Qt::Checked : Qt::Unchecked;
    } else {
        return;
    }
    {
        FlagScope building(building_);
        for (const int row : rows) {
            if (table_->isRowHidden(row)) continue;
            if (QTableWidgetItem* item = table_->item(row, COL_CHECK)) item->setCheckState(state);
        }
    }
    sync_checked_hint();
}

// ---- review results ---------------------------------------------------------------------------------

void CombatReviewWindow::set_review_cells(int row, const combat::ReviewResult& review) {
    FlagScope building(building_);
    SortingPaused paused(table_);
    // Each cell is written into the row that carries the key at that moment; with sorting paused no
    // write moves the row.
    table_->setItem(row, COL_REAL, figure_item(real_cell(review)));
    table_->setItem(row, COL_THEORY, figure_item(theory_cell(review)));
    table_->setItem(row, COL_DEV, figure_item(deviation_cell(review)));
    auto* spark = new QTableWidgetItem;
    spark->setData(Qt::DecorationRole, make_sparkline(review.real.equity));
    table_->setItem(row, COL_SPARK, spark);
}

void CombatReviewWindow::on_review(const QString& task_key, const ReviewPtr& review) {
    if (!review) return;
    const std::string key = task_key.toStdString();
    reviews_[key] = review;
    if (const int row = row_of(key); row >= 0) set_review_cells(row, *review);
    if (selected_key_ && *selected_key_ == key) render_detail();
    if (!overlay_panel_->isHidden()) render_overlay();
}

void CombatReviewWindow::on_review_failed(const QString& task_key, const QString& message) {
    const std::string key = task_key.toStdString();
    if (const int row = row_of(key); row >= 0 && !key.empty()) {
        FlagScope building(building_);
        QTableWidgetItem* failed = sort_item(QStringLiteral("算不出"), kNoFigure);
        failed->setToolTip(message);
        failed->setForeground(COLOR_WARN());
        table_->setItem(row, COL_REAL, failed);
    }
    if (key.empty()) {
        // The listing itself failed: say so where the detail would stand.
        detail_range_->setText(message);
    } else if (selected_key_ && *selected_key_ == key) {
        detail_range_->setText(QStringLiteral("计算失败：") + message);
    }
}

}  // namespace orrery::ui::combat_review
