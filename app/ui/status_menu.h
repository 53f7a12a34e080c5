#pragma once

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
};

}  // namespace tando::app
