/*
 * Builds the welcome view as a top-level window when first needed and ties its OK button to a
 * stored completion flag. Only presentIfNeeded reads that flag; show() ignores it, so the guide
 * can be reopened after completion.
 */
#include "ui/welcome_window_controller.h"

#include <QGuiApplication>
#include <QScreen>

#include "platform/settings_keys.h"
#include "platform/settings_store.h"
#include "ui/theme.h"
#include "ui/welcome_view.h"

namespace tando::app {

WelcomeWindowController::WelcomeWindowController(SettingsStore& settings, QObject* parent)
    : QObject(parent), settings_(settings) {}

WelcomeWindowController::~WelcomeWindowController() {
    // The window has no parent to delete it. The QPointer is null if it is already gone, and
    // deleting null does nothing.
    delete window_.data();
}

void WelcomeWindowController::presentIfNeeded() {
    if (!settings_.value(settings_keys::kCompletedWelcome).toBool()) {
        show();
    }
}

void WelcomeWindowController::show() {
    if (window_ == nullptr) {
        auto* view = new WelcomeView([controller = QPointer(this)] {
            if (controller) {
                controller->complete();
            }
        });
        // Set before the first show(), because changing the flags of a visible window hides it.
        view->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                             Qt::CustomizeWindowHint);
        view->setWindowTitle(QStringLiteral("Tando Camera Helper"));
        // Applies an appearance that was set before the window existed.
        theme::setAppearance(view, appearance_);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = view->geometry();
            frame.moveCenter(screen->availableGeometry().center());
            view->move(frame.topLeft());
        }
        window_ = view;
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void WelcomeWindowController::setAppearance(MenuBarIconAppearance appearance) {
    appearance_ = appearance;
    if (window_ != nullptr) {
        theme::setAppearance(window_, appearance);
    }
}

void WelcomeWindowController::complete() {
    // Recorded first, so it holds even if there is no window left to close.
    settings_.setValue(settings_keys::kCompletedWelcome, true);
    if (window_ != nullptr) {
        // Closing only hides the view, as WA_DeleteOnClose is not set, so window_ stays valid for
        // the next show().
        window_->close();
    }
}

}  // namespace tando::app
