#pragma once

#include <QObject>
#include <QStringList>
#include <functional>

#include "platform/update_framework.h"

namespace tando::app {

// Updates of a bundle that the package manager owns: the package manager replaces the files
// on disk while this process keeps running the old code. A check compares the version this
// process runs with the bundle information on disk; installing means starting the application
// on disk and ending this one. Nothing is downloaded and nothing is written.
class InstalledPackageUpdater final : public StandardUpdater {
  public:
    struct Setup {
        QString bundlePath;
        QString runningVersion;
        QStringList launchArguments;
        std::function<void()> quit;  // ends this process once the new one has started
    };

    InstalledPackageUpdater(UpdaterDelegate& delegate, Setup setup);

    // The package manager alone decides when files change, so there is nothing to schedule
    // and nothing to fetch: checks happen when asked for.
    void setAutomaticallyChecksForUpdates(bool) override {}
    void setAutomaticallyDownloadsUpdates(bool) override {}
    void startUpdater() override {}
    bool sessionInProgress() const override { return checking_; }
    void checkForUpdatesInBackground() override;

  private:
    void handleVersionOnDisk(const std::optional<QString>& version);
    void installNow();

    UpdaterDelegate& delegate_;
    Setup setup_;
    bool checking_ = false;
    QObject context_;  // ends a pending answer together with the updater
};

}  // namespace tando::app
