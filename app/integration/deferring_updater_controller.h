#pragma once

#include <QDateTime>
#include <QTimer>
#include <memory>

#include "integration/update_policy.h"
#include "integration/updater_controller.h"
#include "platform/update_framework.h"

namespace tando::app {

class Bundle;
class InstallationLocation;
class LogSink;
class SettingsStore;
class SleepWakeSource;
class WallClock;

// The update controller: lets the update framework find and download updates, and installs
// a downloaded one only when the web application has been quiet for three minutes, or three
// hours after the update was first found at the latest. Lives on the main thread, and so must
// the framework's callbacks.
class DeferringUpdaterController final : public UpdaterController, private UpdaterDelegate {
    Q_OBJECT

  public:
    // Every reference must outlive the controller.
    struct Services {
        UpdateFramework& framework;
        const InstallationLocation& installation;
        const Bundle& bundle;
        SettingsStore& settings;
        const WallClock& clock;
        SleepWakeSource& sleepWake;
        LogSink& log;
        std::chrono::seconds quietPeriod = UpdatePolicy::disconnectGrace;
    };

    explicit DeferringUpdaterController(Services services, QObject* parent = nullptr);
    ~DeferringUpdaterController() override;

    void start() override;
    void webActivity() override;
    void checkForUpdates() override;

  private slots:
    void handleWillSleep();
    void handleDidWake();
    void handleTimerFired();

  private:
    void didFindValidUpdate() override;
    void didNotFindUpdate() override;
    bool willInstallUpdateOnQuit(InstallAction installNow) override;
    void didAbortWithError(const QString& description) override;

    void scheduleInstallation();

    Services services_;
    std::unique_ptr<StandardUpdater> updater_;
    UpdatePolicy policy_;
    QDateTime lastCheck_;
    InstallAction install_;
    // Active while an installation is planned; a child, so tests can find it and read its plan.
    QTimer timer_;
    bool sleeping_ = false;
    bool installing_ = false;
};

}  // namespace tando::app
