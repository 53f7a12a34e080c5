#pragma once

#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

#include "platform/linux/updates/archive_verifier.h"
#include "platform/linux/updates/update_trial.h"
#include "platform/update_framework.h"

namespace tando::app {

class LogSink;
class SettingsStore;

// The update framework of a Linux bundle, chosen by where the bundle lives: a bundle in the
// user's own Applications folder updates itself from the signed feed; any other one (the
// Debian package's, under /opt) is updated by the package manager and only restarts into the
// version on disk.
class LinuxUpdateFramework final : public UpdateFramework {
  public:
    struct Setup {
        QString bundlePath;
        QString runningVersion;
        QString userApplicationsFolder;
        QUrl feedUrl;
        std::optional<UpdatePublicKey> key;
        QString cacheFolder;
        QStringList launchArguments;
        std::function<void()> quit;
        SettingsStore& settings;
        bool onTrial = false;  // a new version not yet reported healthy
        std::optional<RolledBackUpdate> rolledBack;
    };

    LinuxUpdateFramework(LogSink& log, Setup setup);

    std::unique_ptr<StandardUpdater> createStandardUpdater(UpdaterDelegate& delegate) override;

  private:
    LogSink& log_;
    Setup setup_;
};

}  // namespace tando::app
