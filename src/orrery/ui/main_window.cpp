#include "orrery/ui/main_window.h"

#include <QLabel>

#include "orrery/support/identity.h"
#include "orrery/support/utf8.h"

namespace orrery::ui {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(support::to_qstring(support::APP_TITLE));
    auto* label = new QLabel(support::to_qstring(support::APP_NAME), this);
    label->setAlignment(Qt::AlignCenter);
    setCentralWidget(label);
    resize(1024, 640);
}

}  // namespace orrery::ui
