#include "shell/tando_camera_calibration_app.h"

#include <QPointer>
#include <QTimer>

namespace tando::app {

TandoCameraCalibrationApp::TandoCameraCalibrationApp(RunnerServices runnerServices,
                                                     RunnerTiming runnerTiming, AppParts parts,
                                                     QObject* parent)
    : QObject(parent),
      runner_(std::make_unique<RunnerController>(runnerServices, runnerTiming)),
      parts_(std::move(parts)) {
    RunnerController* runner = runner_.get();
    UpdaterController* updater = parts_.updater.get();

    // Connections with a receiver context end when either side is destroyed, and the hook holds
    // the runner weakly, so none of them keeps its target alive.
    connect(runner, &RunnerController::webActivityReported, updater,
            &UpdaterController::webActivity);
    updater->setPrepareToInstall(
        [runner = QPointer(runner)](UpdaterController::Completion completion) {
            if (runner) {
                runner->stop(std::move(completion));
            } else if (completion) {
                completion();
            }
        });
    connect(updater, &UpdaterController::installationFailed, runner, &RunnerController::start);

    parts_.menuBarItem->show(*runner);
    parts_.statusMenu->attach(*runner, *parts_.launchAtLogin, *updater);

    QTimer::singleShot(0, this, &TandoCameraCalibrationApp::handleEventLoopStarted);
}

TandoCameraCalibrationApp::~TandoCameraCalibrationApp() = default;

void TandoCameraCalibrationApp::handleEventLoopStarted() {
    // Yield once more so the application has finished launching before any alert appears.
    QTimer::singleShot(0, this, &TandoCameraCalibrationApp::startUp);
}

void TandoCameraCalibrationApp::startUp() {
    if (!parts_.installationLocation->requireApplicationsFolder()) {
        return;
    }
    parts_.updater->start();
    runner_->start();
    parts_.launchAtLogin->configureDefaultAndRefresh();
    parts_.welcomeWindow->presentIfNeeded();
}

}  // namespace tando::app
