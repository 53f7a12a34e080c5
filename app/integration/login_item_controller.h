#pragma once

#include "integration/launch_at_login_controller.h"

namespace tando::app {

class Alerts;
class InstallationLocation;
class LogSink;
class LoginItem;
class SettingsStore;

// The launch-at-login controller over the desktop's login item: registers it silently on the
// first run, asks at every start while it is off after having been on (or after the user
// switched it off), warns before the user switches it off, and explains when it cannot be
// made active. Lives on the main thread; the alerts block it until answered.
class LoginItemController final : public LaunchAtLoginController {
    Q_OBJECT

  public:
    // Every reference must outlive the controller.
    struct Services {
        LoginItem& loginItem;
        const InstallationLocation& installation;
        Alerts& alerts;
        SettingsStore& settings;
        LogSink& log;
    };

    explicit LoginItemController(Services services, QObject* parent = nullptr);

    void configureDefaultAndRefresh() override;
    void refresh() override;
    void setEnabled(bool enabled) override;

  private:
    bool refuseOutsideApplications();
    void enable();
    void changeRegistration(bool enable);
    void presentRegistrationWarning();
    bool flag(const QString& key) const;
    void setFlag(const QString& key, bool value);

    Services services_;
};

}  // namespace tando::app
