#pragma once
#include <QDir>

class QWidget;

// The main window after its first backtest on demo L9999 15-minute bars: with the report tab
// (main_window.png) and with the profile tab (main_window_profile.png).
bool shoot_main_window(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&));
