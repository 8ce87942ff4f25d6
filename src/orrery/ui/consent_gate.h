#pragma once
// The user-agreement gate passed at start-up before the main window is shown.
class QWidget;

namespace orrery::ui {

// True when the user agreement of the current version is (or has just been) accepted, false when
// the user refuses (the caller then ends the process). Until the agreement dialog and its consent
// record exist, every start counts as accepted.
bool ensure_user_agreement(QWidget* parent = nullptr);

}  // namespace orrery::ui
