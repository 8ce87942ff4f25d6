#pragma once
#include <QDir>

class QWidget;

// The backtest report tab (report_tab.png), the strategy profile tab (profile_tab.png) and two
// chapters of the detailed report (detailed_report_costs.png, detailed_report_months.png) for a
// turtle breakout run on demo RB9999 15-minute bars.
bool shoot_report_tabs(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&));
