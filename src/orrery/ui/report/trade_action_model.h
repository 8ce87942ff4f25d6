#pragma once
// The table model behind the report tab's trade-action table: one row per trade action, seven
// columns (序号 动作 方向 时间 价格 盈亏 原因) whose texts are made when a row is shown. Sorting
// reorders a list of action indices by each column's sort key (numbers as numbers, the trade number
// with its opening before its closing, the time with the trade number and the kind), so a table of
// many actions fills and sorts without one item object per cell.
#include <vector>

#include <QAbstractTableModel>

#include "orrery/ui/report/trade_actions.h"

namespace orrery::ui::report {

// Item data role under which every cell gives its row's action index.
inline constexpr int ACTION_INDEX_ROLE = Qt::UserRole;

class TradeActionModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TradeActionModel(QObject* parent = nullptr);

    // Shows the actions in list order; the model keeps its own copy.
    void set_actions(std::vector<TradeAction> actions);
    const std::vector<TradeAction>& actions() const { return actions_; }
    // The action index shown in `row`; -1 outside the rows.
    int action_index(int row) const;
    // The row showing an action index; -1 when none does.
    int row_of(int action_index) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    std::vector<TradeAction> actions_;
    std::vector<int> order_;  // row → action index
    std::vector<int> row_;    // action index → row
};

}  // namespace orrery::ui::report
