#include "orrery/ui/ai_workshop/workshop_dialog_style.h"

#include "orrery/ui/kit/styled_dialog.h"

namespace orrery::ui::ai_workshop {

const QString& workshop_dialog_qss() {
    static const QString qss = orrery::ui::DIALOG_QSS() +
                               QStringLiteral("QWidget { background:#0e151a; color:#dce7ee; }"
                                              "QLabel { background:transparent; }"
                                              "QTableWidget { background:#0b1216; gridline-color:#1e2830; border:1px solid #2e3f4a; }"
                                              "QHeaderView::section { background:#16212b; color:#8fa8b8; border:1px solid #223039; padding:3px 6px; }");
    return qss;
}

}  // namespace orrery::ui::ai_workshop
