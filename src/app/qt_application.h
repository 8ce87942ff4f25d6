#pragma once
// The Qt application object of the user interface. An error escaping an event handler reaches
// the uncaught-error handler (crash log, then standard error) and the event loop goes on.
#include <QApplication>

namespace orrery::app {

class OrreryApplication : public QApplication {
    Q_OBJECT
public:
    OrreryApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace orrery::app
