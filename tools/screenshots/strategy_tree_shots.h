#pragma once
#include <QDir>

class QWidget;

// The strategy tree over a small library with families, forks, tags, a default strategy and
// badges: the family view with a hover card showing (strategy_tree_family.png) and the tag view
// (strategy_tree_tags.png). Needs the installation root pointed at a temporary folder first.
bool shoot_strategy_tree(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&));
