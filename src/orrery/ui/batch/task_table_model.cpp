#include "orrery/ui/batch/task_table_model.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace orrery::ui::batch {

namespace {
const std::array<const char*, 5> kHeaders = {"任务", "品种", "周期", "状态", "进度"};
}

int TaskTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TaskTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant TaskTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !has_row(index.row())) return {};
    const TaskRow& r = rows_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
            case kTask: return r.label;
            case kSymbol: return r.symbol;
            case kPeriod: return r.period;
            case kStatus: return r.status;
            default: return {};
        }
    }
    if (role == Qt::UserRole && index.column() == kProgress) return r.progress;
    return {};
}

QVariant TaskTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kColumnCount) {
        return QString::fromUtf8(kHeaders[static_cast<std::size_t>(section)]);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags TaskTableModel::flags(const QModelIndex& index) const {
    return index.isValid() ? (Qt::ItemIsEnabled | Qt::ItemIsSelectable) : Qt::NoItemFlags;
}

void TaskTableModel::set_rows(std::vector<TaskRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void TaskTableModel::reset_progress() {
    if (rows_.empty()) return;
    for (TaskRow& r : rows_) {
        r.status = QStringLiteral("等待");
        r.progress = 0;
    }
    emit dataChanged(index(0, kStatus), index(static_cast<int>(rows_.size()) - 1, kProgress));
}

void TaskTableModel::set_status(int row, const QString& status) {
    if (!has_row(row)) return;
    rows_[static_cast<std::size_t>(row)].status = status;
    const QModelIndex cell = index(row, kStatus);
    emit dataChanged(cell, cell, {Qt::DisplayRole});
}

void TaskTableModel::set_progress(int row, double value) {
    if (!has_row(row)) return;
    const double cut = std::isfinite(value) ? std::trunc(value) : 0.0;
    const int pct = static_cast<int>(std::clamp(cut, 0.0, 100.0));
    int& slot = rows_[static_cast<std::size_t>(row)].progress;
    if (slot == pct) return;
    slot = pct;
    const QModelIndex cell = index(row, kProgress);
    emit dataChanged(cell, cell, {Qt::UserRole});
}

}  // namespace orrery::ui::batch
