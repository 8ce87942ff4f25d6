#pragma once
#include <QDir>

class QWidget;

// The batch backtest window over demo bars: the setup panel with the task tab during a run
// (batch_tasks_running.png), and the result tab after the run, re-costed to 1 tick and 1.5 ×
// commission, with the curves, the white aggregate and the cost overlay (batch_results.png).
bool shoot_batch_window(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&));
