#pragma once

#include "integration/installation_location.h"
#include "integration/launch_at_login_controller.h"
#include "integration/updater_controller.h"
#include "ui/menu_bar_item.h"
#include "ui/status_menu.h"
#include "ui/welcome_window.h"

// Stand-ins for the parts that come later. Each keeps the start-up order intact and does the
// least that lets the application run; the real part replaces it in main().

namespace tando::app {

// Allows every location; the switch is kept so that the real check takes the same arguments.
class PassThroughInstallationLocation final : public InstallationLocation {
  public:
    explicit PassThroughInstallationLocation(bool allowOutsideApplications)
        : allowOutsideApplications_(allowOutsideApplications) {}

    bool isSupported() const override { return true; }
    bool requireApplicationsFolder() override { return true; }

  private:
    [[maybe_unused]] bool allowOutsideApplications_;
};

// Registers nothing.
class PassThroughLaunchAtLogin final : public LaunchAtLoginController {
    Q_OBJECT

  public:
    using LaunchAtLoginController::LaunchAtLoginController;

    void configureDefaultAndRefresh() override {}
    void refresh() override {}
    void setEnabled(bool) override {}
};

// Never finds an update, so it never asks to prepare an installation.
class PassThroughUpdater final : public UpdaterController {
    Q_OBJECT

  public:
    using UpdaterController::UpdaterController;

    void start() override {}
    void webActivity() override {}
    void checkForUpdates() override {}
};

// Writes every status change to standard output, in place of the menu-bar icon.
class TerminalStatusItem final : public MenuBarItem {
  public:
    void show(RunnerController& runner) override;
};

// No panel yet.
class PassThroughStatusMenu final : public StatusMenu {
  public:
    void attach(RunnerController&, LaunchAtLoginController&, UpdaterController&) override {}
};

// No welcome window yet.
class PassThroughWelcomeWindow final : public WelcomeWindow {
  public:
    void presentIfNeeded() override {}
};

}  // namespace tando::app
