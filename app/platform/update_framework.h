#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace tando::app {

// What the update framework reports to whoever drives it, on the main thread.
class UpdaterDelegate {
  public:
    using InstallAction = std::function<void()>;

    virtual ~UpdaterDelegate() = default;

    virtual void didFindValidUpdate() = 0;
    virtual void didNotFindUpdate() = 0;
    // A downloaded update would be installed when the application quits; installNow installs
    // it at once and relaunches. Answering true leaves the moment to the delegate.
    virtual bool willInstallUpdateOnQuit(InstallAction installNow) = 0;
    virtual void didAbortWithError(const QString& description) = 0;
};

// The updater the framework hands out: finds and downloads updates of this application.
class StandardUpdater {
  public:
    virtual ~StandardUpdater() = default;

    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool on) = 0;
    virtual void startUpdater() = 0;
    virtual bool sessionInProgress() const = 0;
    // Without any user interface.
    virtual void checkForUpdatesInBackground() = 0;
};

class UpdateFramework {
  public:
    virtual ~UpdateFramework() = default;

    // Created but not started; the delegate must outlive the updater.
    virtual std::unique_ptr<StandardUpdater> createStandardUpdater(UpdaterDelegate& delegate) = 0;
};

}  // namespace tando::app
