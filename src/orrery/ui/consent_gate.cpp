#include "orrery/ui/consent_gate.h"

namespace orrery::ui {

bool ensure_user_agreement(QWidget* /*parent*/) { return true; }

}  // namespace orrery::ui
