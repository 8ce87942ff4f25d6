#pragma once
#include <QDir>

class QWidget;

// The research centre over a ledger holding every cell state (research_center.png) and the detail
// dialog of one run cell after its background re-run on demo bars (research_detail.png).
bool shoot_research_center(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&));
