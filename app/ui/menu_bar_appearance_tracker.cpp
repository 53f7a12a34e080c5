/*
 * Keeps the current bar appearance up to date from two triggers, a portal report and an
 * application palette change. Both lead to report(), which resolves the last portal value against
 * the palette and queues update().
 */
#include "ui/menu_bar_appearance_tracker.h"

#include <QEvent>
#include <QGuiApplication>

#include "platform/color_scheme_source.h"

namespace tando::app {

MenuBarAppearanceTracker::MenuBarAppearanceTracker(ColorSchemeSource& source, QObject* parent)
    : QObject(parent), appearance_(MenuBarIconAppearance::resolve({}, QGuiApplication::palette())) {
    connect(&source, &ColorSchemeSource::reported, this, [this](const QVariant& colorScheme) {
        portalColorScheme_ = colorScheme;
        report();
    });
    // Without a portal answer the theme palette decides, so follow its changes too.
    QGuiApplication::instance()->installEventFilter(this);
    // Requested after connecting, so an answer that arrives at once is not missed.
    source.request();
}

bool MenuBarAppearanceTracker::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application object sees events for its other objects too, hence the check on
    // watched.
    if (watched == QGuiApplication::instance() &&
        event->type() == QEvent::ApplicationPaletteChange) {
        report();
    }
    return QObject::eventFilter(watched, event);
}

void MenuBarAppearanceTracker::report() {
    const MenuBarIconAppearance resolved =
        MenuBarIconAppearance::resolve(portalColorScheme_, QGuiApplication::palette());
    // The queued call is dropped if this object is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, resolved] { update(resolved); }, Qt::QueuedConnection);
}

void MenuBarAppearanceTracker::update(MenuBarIconAppearance appearance) {
    if (appearance == appearance_) {
        return;
    }
    appearance_ = appearance;
    emit appearanceChanged();
}

}  // namespace tando::app
