#pragma once

#include <QObject>
#include <memory>

#include "core/runner_controller.h"
#include "integration/installation_location.h"
#include "integration/launch_at_login_controller.h"
#include "integration/updater_controller.h"
#include "ui/menu_bar_item.h"
#include "ui/status_menu.h"
#include "ui/welcome_window.h"

namespace tando::app {

// The parts of the application that other modules provide.
struct AppParts {
    std::unique_ptr<InstallationLocation> installationLocation;
    std::unique_ptr<LaunchAtLoginController> launchAtLogin;
    std::unique_ptr<UpdaterController> updater;
    std::unique_ptr<MenuBarItem> menuBarItem;
    std::unique_ptr<StatusMenu> statusMenu;
    std::unique_ptr<WelcomeWindow> welcomeWindow;
};

// The application: creates the runner supervisor, connects it with the login item and the
// update controller, shows the menu-bar item, and once the event loop runs, performs the
// start-up sequence. It owns no logic beyond this order and these connections.
class TandoCameraCalibrationApp : public QObject {
    Q_OBJECT

  public:
    TandoCameraCalibrationApp(RunnerServices runnerServices, RunnerTiming runnerTiming,
                              AppParts parts, QObject* parent = nullptr);
    ~TandoCameraCalibrationApp() override;

    RunnerController& runner() { return *runner_; }

  private slots:
    void handleEventLoopStarted();

  private:
    void startUp();

    std::unique_ptr<RunnerController> runner_;
    AppParts parts_;
};

}  // namespace tando::app
