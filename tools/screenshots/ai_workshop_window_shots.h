#pragma once
#include <QDir>

class QWidget;

// The AI workshop window after an AI reply was written in and backtested, the verify bar filled
// (ai_workshop_window.png), and after an autopilot run with its report in the chat
// (ai_workshop_autopilot_report.png). The model is a scripted chat client.
bool shoot_ai_workshop_window(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&));
