#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>

#include "platform/update_framework.h"

namespace tando::app {

// Updates of a bundle that the package manager owns: the package manager replaces the files
// on disk while this process keeps running the old code. A check compares the version this
// process runs with the bundle information on disk; installing means starting the application
// on disk and ending this one; any version other than the running one counts, a downgrade too.
// Nothing is downloaded and nothing is written. The package manager may replace the files at
// any time, so a change of the bundle folders (or of the folder holding the bundle) starts a
// check by itself, once the changes have settled.
class InstalledPackageUpdater final : public StandardUpdater {
  public:
    struct Setup {
        QString bundlePath;
        QString runningVersion;
        QStringList launchArguments;
        std::function<void()> quit;  // ends this process once the new one has started
    };

    InstalledPackageUpdater(UpdaterDelegate& delegate, Setup setup);

    // Nothing is checked on a schedule and nothing is fetched: the package manager alone
    // decides when the files change.
    void setAutomaticallyChecksForUpdates(bool) override {}
    void setAutomaticallyDownloadsUpdates(bool) override {}
    // Starts watching the bundle's folders.
    void startUpdater() override;
    bool sessionInProgress() const override { return checking_; }
    void checkForUpdatesInBackground() override;

  private:
    void watchBundleFolders();
    void handleVersionOnDisk(const std::optional<QString>& version);
    void installNow();

    UpdaterDelegate& delegate_;
    Setup setup_;
    bool checking_ = false;
    QObject context_;  // ends a pending answer together with the updater
    QFileSystemWatcher watcher_;
    QTimer settle_;
};

}  // namespace tando::app
