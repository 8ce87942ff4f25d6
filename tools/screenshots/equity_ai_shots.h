#pragma once
#include <QDir>

class QWidget;

// The equity-curve AI window after its first answer from a scripted chat client (equity_ai_window.png).
bool shoot_equity_ai(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&));
