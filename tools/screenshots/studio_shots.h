#pragma once
#include <QDir>

class QWidget;

// The strategy studio with two tabs (strategy_studio.png), the workshop tab holding a combo
// (workshop_panel.png), the combo library window (workshop_library.png), the slippage dialog (slippage_dialog.png) and the parameter dialog
// (strategy_parameter_dialog.png). Needs the installation root pointed at a temporary folder first.
bool shoot_studio(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&));
