#pragma once

#include <QRect>

namespace tando::app {

class LaunchAtLoginController;
class RunnerController;
class UpdaterController;

// The panel the menu-bar extra opens: status, reapply, diagnostics, logs, updates, login item
// and quit.
class StatusMenu {
  public:
    virtual ~StatusMenu() = default;

    virtual void attach(RunnerController& runner, LaunchAtLoginController& launchAtLogin,
                        UpdaterController& updater) = 0;
    // Shows the panel next to the icon at iconGeometry (global coordinates), or near the
    // pointer when the icon's place is unknown (an empty rectangle); hides it when it is open.
    virtual void toggle(const QRect& iconGeometry) = 0;
};

}  // namespace tando::app
