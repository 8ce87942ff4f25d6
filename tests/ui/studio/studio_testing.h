#pragma once
// Helpers of the studio tests: answering the modal box the next event-loop turn finds open.
#include <functional>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace orrery::ui::studio::testing {

// Runs `act` on the modal widget that the next event-loop turn finds open (fails when none is).
inline void when_modal(std::function<void(QWidget*)> act) {
    QTimer::singleShot(0, qApp, [act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            ADD_FAILURE() << "no modal widget open";
            return;
        }
        act(modal);
    });
}

// Closes the next message box and hands over its title and text.
inline void close_next_box(QString* title, QString* text) {
    when_modal([title, text](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box == nullptr) {
            ADD_FAILURE() << "the modal widget is no message box";
            if (auto* dialog = qobject_cast<QDialog*>(widget)) dialog->reject();
            return;
        }
        if (title) *title = box->windowTitle();
        if (text) *text = box->text();
        box->done(0);
    });
}

}  // namespace orrery::ui::studio::testing
