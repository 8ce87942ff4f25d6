#pragma once
// The batch window's own dark theme: one style sheet set on the window, cascading to every child
// that has no sheet of its own. Check boxes and the check indicators of trees and lists share one
// look: a 14 px square, yellow with a check mark when checked, grey-filled when partly checked.
#include <QString>

namespace orrery::ui::batch {

// The URL of the check-mark picture compiled into the library (forward slashes only).
QString checkmark_url();
// The theme sheet with the check-mark URL filled in.
QString batch_theme_sheet();

}  // namespace orrery::ui::batch
