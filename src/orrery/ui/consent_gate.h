#pragma once
// The user-agreement gate passed at every start before the main window is shown, over the consent
// log of orrery/auxiliary/consent_log.h.
#include "orrery/ui/kit/styled_dialog.h"

class QCheckBox;
class QPlainTextEdit;

namespace orrery::ui {

// The agreement dialog: the agreement text, a tick box and "同意并继续" (enabled only while the
// box is ticked) beside "不同意（退出）".
class AgreementDialog : public StyledDialog {
    Q_OBJECT
public:
    explicit AgreementDialog(QWidget* parent = nullptr);

    QPlainTextEdit* text_view = nullptr;
    QCheckBox* agree_box = nullptr;
};

// True when the user agreement of the current version is (or has just been) accepted and recorded,
// false when the user refuses or closes the dialog (the caller then ends the process with status 0).
// A consent that cannot be recorded is told to the user in a message box, and the process is ended
// with status 2 by raising env_guard::ExitRequest: the program never starts without the record.
bool ensure_user_agreement(QWidget* parent = nullptr);

// The status with which the process ends when the consent cannot be recorded.
inline constexpr int CONSENT_NOT_RECORDED_STATUS = 2;

}  // namespace orrery::ui
