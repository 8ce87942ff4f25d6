#include "app/qt_application.h"

#include "app/crash_capture.h"

namespace orrery::app {

bool OrreryApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        excepthook(std::current_exception());
        return false;
    }
}

}  // namespace orrery::app
