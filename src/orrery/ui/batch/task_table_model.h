#pragma once
// The model behind the task table: one row per batch task with the columns "任务", "品种", "周期",
// "状态" and "进度". The progress column carries no text, only the row's whole percentage under
// Qt::UserRole, which RowProgressDelegate paints. Rows are plain values in one vector, so setting
// tens of thousands of tasks is one model reset and a progress update is one changed cell.
#include <vector>

#include <QAbstractTableModel>
#include <QString>

namespace orrery::ui::batch {

struct TaskRow {
    QString label;    // "任务": the task's label
    QString symbol;   // "品种": the symbol's display name
    QString period;   // "周期": the period's display name
    QString status = QStringLiteral("等待");
    int progress = 0;  // 0..100
};

class TaskTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kTask = 0, kSymbol = 1, kPeriod = 2, kStatus = 3, kProgress = 4, kColumnCount = 5 };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Replaces every row (one reset).
    void set_rows(std::vector<TaskRow> rows);
    // Every row back to "等待" and 0 %, as a new run starts (one change signal for the table).
    void reset_progress();
    // Row updates; a row outside the table is ignored (the table may have been emptied while a run
    // went on). The progress value is cut toward zero and clamped to 0..100.
    void set_status(int row, const QString& status);
    void set_progress(int row, double value);

    const TaskRow& row(int r) const { return rows_[static_cast<std::size_t>(r)]; }
    bool has_row(int r) const { return r >= 0 && static_cast<std::size_t>(r) < rows_.size(); }

private:
    std::vector<TaskRow> rows_;
};

}  // namespace orrery::ui::batch
