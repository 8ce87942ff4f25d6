#pragma once
// The symbol check tree of the batch setup panel: one root "全部品种", the five sector groups and
// "其他" (always present, also when empty), the listed symbols under the group of their product
// root in the order of the symbol list. Symbol items hold their code under Qt::UserRole; the root
// and the groups hold none and only push their state down when the user ticks them. Nothing is
// carried upwards except by a tier selection, which reconciles the group boxes from their symbols.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QString>
#include <QTreeWidget>

#include "orrery/ui/batch/margin_tiers.h"

namespace orrery::ui::batch {

struct SectorGroup {
    QString name;
    std::vector<std::string> symbols;  // in the order of the symbol list
};

// The six groups of the tree for a symbol list: the sectors in their fixed order, then "其他" with
// every symbol whose product root stands in no sector.
std::vector<SectorGroup> sector_groups(const std::vector<std::string>& symbols);

class SymbolTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit SymbolTree(QWidget* parent = nullptr);

    // Clears and fills the tree, every box unchecked, every item expanded.
    void populate(const std::vector<std::string>& symbols);
    // Codes of the checked symbol items, ascending.
    std::vector<std::string> selected_symbols() const;
    // Every box of the tree, root included, to one state; no push-down handler runs.
    void set_all_checked(bool checked);
    // Exactly the symbols whose product tier is in `wanted` checked, the others unchecked (a root
    // missing from the table is unchecked); groups and root then reconciled from their children.
    void select_by_tier(const std::set<std::string>& wanted, const TierMap& tiers);

    // Bottom-up: a parent becomes Checked when all children are, Unchecked when none is, else
    // PartiallyChecked; a leaf keeps its own state. Returns the item's state (Unchecked for none).
    static Qt::CheckState reconcile_group_check_states(QTreeWidgetItem* item);

private:
    void on_item_changed(QTreeWidgetItem* item, int column);
};

}  // namespace orrery::ui::batch
