#pragma once

#include <QObject>
#include <functional>
#include <utility>

namespace tando::app {

// Finds and installs application updates, deferring installation while the web inspection
// application is busy with the cameras.
class UpdaterController : public QObject {
    Q_OBJECT

  public:
    using Completion = std::function<void()>;
    // Frees what the update replaces, then calls the completion exactly once.
    using PrepareToInstall = std::function<void(Completion)>;

    using QObject::QObject;

    virtual void start() = 0;
    // The web application just used the camera bridge.
    virtual void webActivity() = 0;
    // Looks for an update in the background, without any user interface.
    virtual void checkForUpdates() = 0;

    // Replaces the hook run before an installation; an empty hook restores the default, which
    // lets the installation go on at once.
    void setPrepareToInstall(PrepareToInstall hook) { prepareToInstall_ = std::move(hook); }
    // Runs the hook; the installation continues when the completion is called.
    void prepareToInstall(Completion completion) const {
        if (prepareToInstall_) {
            prepareToInstall_(std::move(completion));
        } else if (completion) {
            completion();
        }
    }

  signals:
    // The installation failed; whatever was stopped for it should run again.
    void installationFailed();

  private:
    PrepareToInstall prepareToInstall_;
};

}  // namespace tando::app
