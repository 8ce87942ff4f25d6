#include "orrery/ui/batch/symbol_tree.h"

#include <algorithm>
#include <array>
#include <set>

#include <QSignalBlocker>

#include "orrery/market/products.h"

namespace orrery::ui::batch {

namespace {

struct Sector {
    const char* name;
    std::vector<const char*> roots;
};

const std::array<Sector, 5>& sectors() {
    static const std::array<Sector, 5> table = {{
        {"黑色/建材", {"RB", "HC", "I", "J", "JM", "FG", "SA", "SF", "SM"}},
        {"有色/贵金属", {"AU", "AG", "CU", "AL", "ZN", "PB", "NI", "SN", "SS"}},
        {"能源化工", {"SC", "FU", "BU", "RU", "L", "PP", "V", "TA", "MA", "EG", "EB", "PF", "PG"}},
        {"农产品", {"C", "M", "Y", "P", "OI", "RM", "CF", "SR", "JD", "LH"}},
        {"股指", {"IF", "IH", "IC", "IM"}},
    }};
    return table;
}

QTreeWidgetItem* checkable_item(const QString& text) {
    auto* item = new QTreeWidgetItem(QStringList{text});
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    return item;
}

bool is_symbol_item(const QTreeWidgetItem* item) { return !item->data(0, Qt::UserRole).toString().isEmpty(); }

}  // namespace

std::vector<SectorGroup> sector_groups(const std::vector<std::string>& symbols) {
    std::vector<SectorGroup> groups;
    std::set<std::size_t> placed;
    for (const Sector& sector : sectors()) {
        SectorGroup group{QString::fromUtf8(sector.name), {}};
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            const std::string root = market::symbol_root(symbols[i]);
            const bool member = std::any_of(sector.roots.begin(), sector.roots.end(),
                                            [&](const char* r) { return root == r; });
            if (member) {
                group.symbols.push_back(symbols[i]);
                placed.insert(i);
            }
        }
        groups.push_back(std::move(group));
    }
    SectorGroup other{QStringLiteral("其他"), {}};
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        if (!placed.count(i)) other.symbols.push_back(symbols[i]);
    }
    groups.push_back(std::move(other));
    return groups;
}

SymbolTree::SymbolTree(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::NoSelection);
    connect(this, &QTreeWidget::itemChanged, this, &SymbolTree::on_item_changed);
}

void SymbolTree::populate(const std::vector<std::string>& symbols) {
    const QSignalBlocker block(this);
    clear();
    auto* root = checkable_item(QStringLiteral("全部品种"));
    addTopLevelItem(root);
    for (const SectorGroup& group : sector_groups(symbols)) {
        auto* group_item = checkable_item(group.name);
        root->addChild(group_item);
        for (const std::string& symbol : group.symbols) {
            auto* item = checkable_item(QString::fromStdString(market::symbol_display_name(symbol)));
            item->setData(0, Qt::UserRole, QString::fromStdString(symbol));
            group_item->addChild(item);
        }
    }
    expandAll();
}

std::vector<std::string> SymbolTree::selected_symbols() const {
    std::vector<std::string> out;
    if (topLevelItemCount() == 0) return out;
    std::vector<QTreeWidgetItem*> stack{topLevelItem(0)};
    while (!stack.empty()) {
        QTreeWidgetItem* item = stack.back();
        stack.pop_back();
        const QString code = item->data(0, Qt::UserRole).toString();
        if (!code.isEmpty() && item->checkState(0) == Qt::Checked) out.push_back(code.toStdString());
        for (int i = 0; i < item->childCount(); ++i) stack.push_back(item->child(i));
    }
    std::sort(out.begin(), out.end());
    return out;
}

void SymbolTree::set_all_checked(bool checked) {
    const Qt::CheckState state = checked ? Qt::Checked : Qt::Unchecked;
    const QSignalBlocker block(this);
    if (topLevelItemCount() == 0) return;
    std::vector<QTreeWidgetItem*> stack{topLevelItem(0)};
    while (!stack.empty()) {
        QTreeWidgetItem* item = stack.back();
        stack.pop_back();
        item->setCheckState(0, state);
        for (int i = 0; i < item->childCount(); ++i) stack.push_back(item->child(i));
    }
    viewport()->update();
}

void SymbolTree::select_by_tier(const std::set<std::string>& wanted, const TierMap& tiers) {
    if (topLevelItemCount() == 0) return;
    const QSignalBlocker block(this);
    std::vector<QTreeWidgetItem*> stack{topLevelItem(0)};
    while (!stack.empty()) {
        QTreeWidgetItem* item = stack.back();
        stack.pop_back();
        if (is_symbol_item(item)) {
            const auto it = tiers.find(market::symbol_root(item->data(0, Qt::UserRole).toString().toStdString()));
            const bool on = it != tiers.end() && wanted.count(it->second);
            item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
        }
        for (int i = 0; i < item->childCount(); ++i) stack.push_back(item->child(i));
    }
    reconcile_group_check_states(topLevelItem(0));
    viewport()->update();
}

Qt::CheckState SymbolTree::reconcile_group_check_states(QTreeWidgetItem* item) {
    if (!item) return Qt::Unchecked;
    if (item->childCount() == 0) return item->checkState(0);
    bool all_checked = true;
    bool all_unchecked = true;
    for (int i = 0; i < item->childCount(); ++i) {
        const Qt::CheckState s = reconcile_group_check_states(item->child(i));
        all_checked = all_checked && s == Qt::Checked;
        all_unchecked = all_unchecked && s == Qt::Unchecked;
    }
    const Qt::CheckState state = all_checked ? Qt::Checked : (all_unchecked ? Qt::Unchecked : Qt::PartiallyChecked);
    item->setCheckState(0, state);
    return state;
}

void SymbolTree::on_item_changed(QTreeWidgetItem* item, int column) {
    if (!item || item->childCount() == 0) return;
    const Qt::CheckState state = item->checkState(column);
    const QSignalBlocker block(this);
    std::vector<QTreeWidgetItem*> stack;
    for (int i = 0; i < item->childCount(); ++i) stack.push_back(item->child(i));
    while (!stack.empty()) {
        QTreeWidgetItem* child = stack.back();
        stack.pop_back();
        child->setCheckState(0, state);
        for (int i = 0; i < child->childCount(); ++i) stack.push_back(child->child(i));
    }
    viewport()->update();
}

}  // namespace orrery::ui::batch
