#include "orrery/ui/report/trade_action_model.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <tuple>

#include <QColor>

namespace orrery::ui::report {

namespace {

const QColor PNL_PROFIT_COLOR("#ff6e63");
const QColor PNL_LOSS_COLOR("#35d3c0");
constexpr std::array<Qt::Alignment::Int, 7> kAlign = {Qt::AlignRight, Qt::AlignLeft, Qt::AlignLeft, Qt::AlignLeft,
                                                      Qt::AlignRight, Qt::AlignRight, Qt::AlignLeft};

// Whether a sorts before b by the column's key.
bool less_by(const TradeAction& a, const TradeAction& b, int column) {
    switch (column) {
        case 0: return std::tuple(a.trade_no, a.is_close()) < std::tuple(b.trade_no, b.is_close());
        case 1: return QString::fromStdString(a.action) < QString::fromStdString(b.action);
        case 2: return QString::fromStdString(a.direction) < QString::fromStdString(b.direction);
        case 3: {
            const int64_t ta = a.datetime.valid() ? a.datetime.nanos() : 0;
            const int64_t tb = b.datetime.valid() ? b.datetime.nanos() : 0;
            return std::tuple(ta, a.trade_no, a.is_close()) < std::tuple(tb, b.trade_no, b.is_close());
        }
        case 4: return a.price < b.price;
        case 5: return a.pnl.value_or(0.0) < b.pnl.value_or(0.0);
        default: return QString::fromStdString(a.reason) < QString::fromStdString(b.reason);
    }
}

}  // namespace

TradeActionModel::TradeActionModel(QObject* parent) : QAbstractTableModel(parent) {}

void TradeActionModel::set_actions(std::vector<TradeAction> actions) {
    beginResetModel();
    actions_ = std::move(actions);
    order_.resize(actions_.size());
    std::iota(order_.begin(), order_.end(), 0);
    row_ = order_;
    endResetModel();
}

int TradeActionModel::action_index(int row) const {
    return row >= 0 && row < static_cast<int>(order_.size()) ? order_[row] : -1;
}

int TradeActionModel::row_of(int action_index) const {
    return action_index >= 0 && action_index < static_cast<int>(row_.size()) ? row_[action_index] : -1;
}

int TradeActionModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

int TradeActionModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 7; }

QVariant TradeActionModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= 7) return {};
    const int i = order_[index.row()];
    const TradeAction& a = actions_[i];
    switch (role) {
        case Qt::DisplayRole: return QString::fromStdString(trade_action_cells(a)[index.column()]);
        case Qt::TextAlignmentRole: return QVariant::fromValue(Qt::Alignment(kAlign[index.column()] | Qt::AlignVCenter));
        case Qt::ForegroundRole:
            if (index.column() == 5 && a.pnl) {
                if (*a.pnl > 0) return PNL_PROFIT_COLOR;
                if (*a.pnl < 0) return PNL_LOSS_COLOR;
            }
            return {};
        case ACTION_INDEX_ROLE: return i;
        default: return {};
    }
}

QVariant TradeActionModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const std::array<const char*, 7> heads = {"序号", "动作", "方向", "时间", "价格", "盈亏", "原因"};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 7)
        return QString::fromUtf8(heads[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

void TradeActionModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= 7) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList persistent = persistentIndexList();
    std::vector<int> kept;  // action index of each persistent index
    kept.reserve(persistent.size());
    for (const QModelIndex& idx : persistent) kept.push_back(action_index(idx.row()));
    std::stable_sort(order_.begin(), order_.end(), [&](int x, int y) {
        return order == Qt::AscendingOrder ? less_by(actions_[x], actions_[y], column)
                                           : less_by(actions_[y], actions_[x], column);
    });
    for (int row = 0; row < static_cast<int>(order_.size()); ++row) row_[order_[row]] = row;
    QModelIndexList moved;
    moved.reserve(persistent.size());
    for (int k = 0; k < persistent.size(); ++k)
        moved.push_back(kept[k] < 0 ? QModelIndex() : index(row_[kept[k]], persistent[k].column()));
    changePersistentIndexList(persistent, moved);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace orrery::ui::report
