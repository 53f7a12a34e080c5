#pragma once

#include <QByteArray>
#include <QProcessEnvironment>

namespace tando::app {

// The Qt platform plug-in to force before the application object exists: "offscreen" when
// nobody chose one and there is no X11 or Wayland display, so the application also runs on a
// headless machine; empty to let Qt choose.
QByteArray forcedQpaPlatform(const QProcessEnvironment& environment);

// Whether the Qt platform in use shows windows to a person (not "offscreen" or "minimal").
bool hasDesktopSession(const QString& platformName);

}  // namespace tando::app
