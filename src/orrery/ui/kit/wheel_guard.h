#pragma once
// Wheel guard: a spin box or combo box without keyboard focus takes no wheel turns; the turn
// scrolls the nearest enclosing scroll area instead, so scrolling a page never changes a value in
// passing. A click or Tab gives the control focus, and from then on the wheel works as usual.
// Sliders, scroll bars, focused controls and all other widgets are not affected.
//
// install_wheel_guard puts one guard on the whole application; guard_wheel (styled_dialog.h) puts a
// shared guard directly on single controls and keeps the wheel from giving them focus.
#include <QObject>

class QApplication;
class QEvent;
class QWidget;

namespace orrery::ui {

// Stateless: one guard may filter any number of objects. A wheel turn for an unfocused spin box or
// combo box (or its inner line edit) is consumed; the same event is sent to the viewport of the
// nearest enclosing scroll area, if there is one. Every other event passes after one type test.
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
// whole application, keeps it on the application as the property "wheel_guard" and returns it.
// Widgets' focus policies stay as they are.
WheelGuard* install_wheel_guard(QApplication& app);

}  // namespace orrery::ui
