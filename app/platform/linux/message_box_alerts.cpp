/*
 * Builds a message box from the alert, runs it in a nested event loop and returns the text of the
 * chosen button.
 */
#include "platform/linux/message_box_alerts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace tando::app {

QString MessageBoxAlerts::ask(const Alert& alert) {
    QMessageBox box(
        alert.style == Alert::Style::Warning ? QMessageBox::Warning : QMessageBox::Information,
        QApplication::applicationDisplayName(), alert.message);
    box.setInformativeText(alert.informativeText);
    // Our own roles keep the buttons in the given order on every desktop.
    QList<QPushButton*> buttons;
    for (const QString& text : alert.buttons) {
        buttons.append(box.addButton(text, QMessageBox::ActionRole));
    }
    if (!buttons.isEmpty()) {
        box.setDefaultButton(buttons.first());
        // Escape or closing the window counts as the last button, so the order of the texts
        // decides what a dismissal means.
        box.setEscapeButton(buttons.last());
    }
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
    const QAbstractButton* chosen = box.clickedButton();
    // Without a clicked button the first text stands in; value(0) also copes with an empty list.
    return chosen ? chosen->text() : alert.buttons.value(0);
}

}  // namespace tando::app
