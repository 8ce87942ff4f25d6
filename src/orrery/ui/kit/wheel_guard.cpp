#include "orrery/ui/kit/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QVariant>
#include <QWidget>

namespace orrery::ui {
namespace {

bool is_wheel_control(const QWidget* widget) {
    return qobject_cast<const QAbstractSpinBox*>(widget) != nullptr || qobject_cast<const QComboBox*>(widget) != nullptr;
}

}  // namespace

QWidget* wheel_target(QObject* obj) {
    auto* widget = qobject_cast<QWidget*>(obj);
    if (widget == nullptr) return nullptr;
    if (is_wheel_control(widget)) return widget;
    QWidget* parent = widget->parentWidget();
    if (parent != nullptr && is_wheel_control(parent)) return parent;
    return nullptr;
}

bool WheelGuard::eventFilter(QObject* obj, QEvent* event) {
    if (event->type() != QEvent::Wheel) return false;
    QWidget* target = wheel_target(obj);
    if (target == nullptr || target->hasFocus()) return false;
    for (QWidget* up = target->parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) {
            QApplication::sendEvent(area->viewport(), event);
            break;
        }
    }
    return true;
}

WheelGuard* install_wheel_guard(QApplication& app) {
    auto* guard = new WheelGuard(&app);
    guard->setObjectName(QStringLiteral("wheel_guard"));
    app.installEventFilter(guard);
    app.setProperty("wheel_guard", QVariant::fromValue<QObject*>(guard));
    return guard;
}

}  // namespace orrery::ui
