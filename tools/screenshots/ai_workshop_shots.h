#pragma once
#include <QDir>

class QWidget;

// The AI workshop's dialogs over a scripted draft ledger: the code diff (ai_workshop_diff.png), the
// version history (ai_workshop_history.png), the large comparison (ai_workshop_compare.png) and the
// AI settings after a refused address (ai_workshop_settings.png), and the verify bar
// (ai_workshop_verify_bar.png).
bool shoot_ai_workshop(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&));
