/*
 * Prints title and detail on each status change; the runner is also the connection's context, so
 * the lambda never runs after it is destroyed.
 */
#include "shell/pass_through.h"

#include <QTextStream>

#include "core/runner_controller.h"

namespace tando::app {

void TerminalStatusItem::show(RunnerController& runner) {
    QObject::connect(&runner, &RunnerController::statusChanged, &runner, [&runner] {
        const CalibrationStatus status = runner.status();
        QTextStream(stdout) << "Status: " << status.title() << " - " << status.detail() << Qt::endl;
    });
}

}  // namespace tando::app
