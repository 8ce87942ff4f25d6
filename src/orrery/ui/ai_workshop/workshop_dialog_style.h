#pragma once
// The shared style sheet of the AI workshop's dialogs: the dialog kit's sheet followed by the
// workshop's darker background, transparent labels, and its table and header colours (later rules
// win over the kit's equally specific ones).
#include <QString>

namespace orrery::ui::ai_workshop {

const QString& workshop_dialog_qss();

}  // namespace orrery::ui::ai_workshop
