#pragma once
// Wheel guard: a spin box or combo box without keyboard focus takes no wheel turns; the turn
// scrolls the nearest enclosing scroll area instead, so scrolling a page never changes a value in
// passing. A click or Tab gives the control focus, and from then on the wheel works as usual.
#include <QObject>

class QApplication;
class QEvent;
class QWidget;

namespace orrery::ui {

class WheelGuard : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* obj, QEvent* event) override;
};

// The widget a wheel turn over `obj` would adjust: `obj` itself when it is a spin box
// (QAbstractSpinBox) or combo box, its direct parent when that is one (the inner line edit), or null.
QWidget* wheel_target(QObject* obj);

// Makes one guard owned by `app` (object name "wheel_guard"), installs it as an event filter on the
// whole application and returns it.
WheelGuard* install_wheel_guard(QApplication& app);

}  // namespace orrery::ui
