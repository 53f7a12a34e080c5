/*
 * Picks the Qt platform from environment variables and arguments alone, without contacting a
 * display server, and records the reason as text. Because the forced list may name a second
 * plug-in, logLine() later compares the list with the platform that was loaded to choose the
 * reason to print. The remaining functions derive window behaviour from the loaded platform's
 * name, not from the choice.
 */
#include "shell/display_platform.h"

namespace tando::app {

namespace {
const QLatin1String kWaylandOnly("the panel opens as an ordinary window, placed by the compositor");
}  // namespace

QString DisplayPlatformChoice::logLine(const QString& platformInUse) const {
    // With "xcb;wayland" forced, "xcb" in use prints the main reason and "wayland" the fallback
    // reason. The emptiness test comes first because an empty list would differ from whatever
    // platform Qt picked itself.
    const bool fellBack = !forced.isEmpty() && forced.split(';').constFirst() != platformInUse;
    return QStringLiteral("[APP] Display: %1 (%2)")
        .arg(platformInUse, fellBack ? fallbackReason : reason);
}

DisplayPlatformChoice chooseDisplayPlatform(const QProcessEnvironment& environment,
                                            const QStringList& arguments) {
    const auto value = [&environment](const char* name) {
        return environment.value(QLatin1String(name));
    };
    // Qt reads -platform (also spelled --platform) after the variable, so it wins.
    for (const QString& argument : arguments.mid(1)) {
        if (argument == QLatin1String("-platform") || argument == QLatin1String("--platform")) {
            return {{}, QStringLiteral("chosen with -platform"), {}};
        }
    }
    // A variable that is set but empty does not count as a choice.
    if (!value("QT_QPA_PLATFORM").isEmpty()) {
        return {{}, QStringLiteral("chosen by QT_QPA_PLATFORM"), {}};
    }
    const QString display = value("DISPLAY");
    const bool wayland = !value("WAYLAND_DISPLAY").isEmpty();
    if (!display.isEmpty()) {
        const QString viaX11 =
            QStringLiteral("X server at DISPLAY=%1: the panel opens next to the status item")
                .arg(display);
        // Without a Wayland display there is no second plug-in to list, and so no fallback reason
        // to give.
        if (!wayland) {
            return {QByteArrayLiteral("xcb"), viaX11, {}};
        }
        // Should the X server be gone, Qt goes on to the next plug-in in the list.
        return {QByteArrayLiteral("xcb;wayland"), viaX11 + QStringLiteral(", preferred to Wayland"),
                QStringLiteral("no X server answers at DISPLAY=%1: %2").arg(display, kWaylandOnly)};
    }
    if (wayland) {
        return {QByteArrayLiteral("wayland"),
                QStringLiteral("Wayland without an X server: ") + kWaylandOnly,
                {}};
    }
    return {QByteArrayLiteral("offscreen"),
            QStringLiteral("no X11 or Wayland display: the status goes to standard output"),
            {}};
}

bool hasDesktopSession(const QString& platformName) {
    return platformName != QLatin1String("offscreen") && platformName != QLatin1String("minimal");
}

// The prefix test also covers variants such as "wayland-egl"; all other names, "offscreen" among
// them, get the popup.
StatusMenuPanel::Presentation panelPresentation(const QString& platformName) {
    return platformName.startsWith(QLatin1String("wayland"))
               ? StatusMenuPanel::Presentation::OrdinaryWindow
               : StatusMenuPanel::Presentation::PopupAtStatusItem;
}

}  // namespace tando::app
