#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

#include "ui/status_menu_panel.h"

namespace tando::app {

// Which Qt platform plug-in to force before the application object exists, and why.
struct DisplayPlatformChoice {
    // Empty: leave the choice to Qt (the user made one, or there is nothing better).
    QByteArray forced;
    QString reason;
    // Why, when Qt had to go on to the second plug-in of the forced list.
    QString fallbackReason;

    // "[APP] Display: PLATFORM (REASON)", for the platform Qt actually loaded.
    QString logLine(const QString& platformInUse) const;
};

// A platform the user chose (QT_QPA_PLATFORM or -platform) is kept. Otherwise an X server
// wins over Wayland, since only X11 lets the panel open next to the status item; with no
// display at all "offscreen" keeps the application running on a headless machine.
DisplayPlatformChoice chooseDisplayPlatform(const QProcessEnvironment& environment,
                                            const QStringList& arguments);

// Whether the Qt platform in use shows windows to a person (not "offscreen" or "minimal").
bool hasDesktopSession(const QString& platformName);

// Wayland clients cannot place their windows, so there the panel is an ordinary window.
StatusMenuPanel::Presentation panelPresentation(const QString& platformName);

}  // namespace tando::app
