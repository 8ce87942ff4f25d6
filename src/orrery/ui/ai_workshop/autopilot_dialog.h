#pragma once
// The autopilot's start dialog: a goal in free text and a budget (most versions to try, most
// minutes to run). It only collects the three values; the window starts the autopilot.
#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QSpinBox;

namespace orrery::ui::ai_workshop {

struct AutopilotRequest {
    QString goal;  // trimmed
    int versions = 4;
    int minutes = 10;
};

class AutopilotDialog : public QDialog {
    Q_OBJECT
public:
    explicit AutopilotDialog(const QString& strategy_name, QWidget* parent = nullptr);

    AutopilotRequest values() const;
    // Accepts with a goal; with none, asks for one in the placeholder and stays open.
    void go();

    QPlainTextEdit* goal_edit = nullptr;
    QSpinBox* versions_spin = nullptr;
    QSpinBox* minutes_spin = nullptr;
};

}  // namespace orrery::ui::ai_workshop
