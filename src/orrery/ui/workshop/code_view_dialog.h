#pragma once
// Shows, read-only, the strategy source the workshop compiler generates for one combo.
#include <QString>

#include "orrery/ui/kit/styled_dialog.h"

class QPlainTextEdit;

namespace orrery::ui::workshop {

class CodeViewDialog : public StyledDialog {
    Q_OBJECT
public:
    CodeViewDialog(const QString& title, const QString& source, QWidget* parent = nullptr);

    QPlainTextEdit* editor = nullptr;
};

}  // namespace orrery::ui::workshop
