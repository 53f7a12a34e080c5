#pragma once

#include <QObject>
#include <functional>

namespace tando::app {

// Finds and installs application updates, deferring installation while the web inspection
// application is busy with the cameras.
class UpdaterController : public QObject {
    Q_OBJECT

  public:
    using Completion = std::function<void()>;

    using QObject::QObject;

    virtual void start() = 0;
    // The web application just used the camera bridge.
    virtual void webActivity() = 0;
    // Looks for an update in the background, without any user interface.
    virtual void checkForUpdates() = 0;

  signals:
    // An installation is about to begin; whoever listens frees what the update replaces and
    // then calls the completion exactly once.
    void prepareToInstall(tando::app::UpdaterController::Completion completion);
    // The installation failed; whatever was stopped for it should run again.
    void installationFailed();
};

}  // namespace tando::app
