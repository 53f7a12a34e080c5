/*
 * Turns two runner signals and a single-shot timer into one verdict: the first state report starts
 * the timer, its timeout means healthy, and a runner that ends sooner means failed.
 */
#include "shell/trial_health_watch.h"

#include "core/runner_controller.h"

namespace tando::app {

TrialHealthWatch::TrialHealthWatch(RunnerController& runner, std::chrono::milliseconds steadyFor,
                                   QObject* parent)
    : QObject(parent), steadyFor_(steadyFor) {
    steady_.setSingleShot(true);
    connect(&steady_, &QTimer::timeout, this, [this] {
        decided_ = true;
        emit healthy();
    });
    connect(&runner, &RunnerController::stateReported, this, &TrialHealthWatch::handleState);
    connect(&runner, &RunnerController::runnerEnded, this, &TrialHealthWatch::handleRunnerEnded);
}

void TrialHealthWatch::handleState() {
    // Later reports must not restart a running countdown, or a runner reporting often would never
    // become healthy.
    if (!decided_ && !steady_.isActive()) {
        steady_.start(steadyFor_);
    }
}

void TrialHealthWatch::handleRunnerEnded(const QString& description) {
    if (decided_) {
        return;
    }
    decided_ = true;
    steady_.stop();
    // Milliseconds are shown as seconds, so 1500 reads "1.5 s".
    emit failed(QStringLiteral("its camera service %1 before it had run for %2 s")
                    .arg(description)
                    .arg(steadyFor_.count() / 1000.0));
}

}  // namespace tando::app
