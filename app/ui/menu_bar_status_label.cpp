#include "ui/menu_bar_status_label.h"

#include <QApplication>
#include <QMenu>
#include <QWidget>

#include "core/log_sink.h"
#include "core/runner_controller.h"
#include "ui/menu_bar_appearance_tracker.h"
#include "ui/menu_bar_icon_renderer.h"
#include "ui/status_menu.h"
#include "ui/status_texts.h"

namespace tando::app {

MenuBarStatusLabel::MenuBarStatusLabel(StatusMenu& menu, MenuBarAppearanceTracker& appearance,
                                       LogSink& log, QObject* parent)
    : QObject(parent), menu_(menu), appearance_(appearance), log_(log) {
    contextMenu_ = std::make_unique<QMenu>();
    contextMenu_->addAction(QStringLiteral("Open Camera Helper"), this,
                            [this] { menu_.toggle(tray_.geometry()); });
    contextMenu_->addAction(QStringLiteral("Quit"), this, &MenuBarStatusLabel::quitChosen);
    tray_.setContextMenu(contextMenu_.get());
    connect(&tray_, &QSystemTrayIcon::activated, this, &MenuBarStatusLabel::handleActivated);
    connect(&appearance_, &MenuBarAppearanceTracker::appearanceChanged, this,
            &MenuBarStatusLabel::render);
}

MenuBarStatusLabel::~MenuBarStatusLabel() = default;

void MenuBarStatusLabel::show(RunnerController& runner) {
    runner_ = &runner;
    connect(&runner, &RunnerController::statusChanged, this, &MenuBarStatusLabel::render);
    render();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        log_.append(QStringLiteral(
            "[APP] No system tray is available, so the status icon cannot be shown; launch Tando "
            "Camera Helper again to open its panel."));
    }
    tray_.show();
    nameTrayWindow();
}

void MenuBarStatusLabel::render() {
    const CalibrationStatus status = runner_ ? runner_->status() : CalibrationStatus::waiting();
    tray_.setIcon(MenuBarIconRenderer::image(status, appearance_.appearance()));
    // Read without opening the panel: a tray over D-Bus shows the tooltip and hands it to
    // assistive technology.
    tray_.setToolTip(statusSummary(status));
    accessibleName_ = status.title();
    nameTrayWindow();
}

void MenuBarStatusLabel::nameTrayWindow() {
    // On an X11 tray the icon is a small window of Qt's own; give it the status title as its
    // accessible name. Trays over D-Bus offer no such name.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->inherits("QSystemTrayIconSys")) {
            window->setAccessibleName(accessibleName_);
        }
    }
}

void MenuBarStatusLabel::handleActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
        menu_.toggle(tray_.geometry());
    }
}

}  // namespace tando::app
