#pragma once
#include <QDir>

class QWidget;

// The backtest result viewer over runs of built-in strategies on demo bars: filters, the runs table
// with window figures and the single curve (result_viewer.png), and the compare plot of several
// checked runs re-costed to 1 tick and 1.5 × commission with the aggregate and the cost overlay
// (result_viewer_compare.png).
bool shoot_result_viewer(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&));
