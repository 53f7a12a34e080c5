#include "core/runner_controller.h"

#include <QFileInfo>
#include <utility>

#include "core/diagnostics_text.h"
#include "core/log_sink.h"
#include "core/runner_event.h"
#include "platform/bundle.h"
#include "platform/clipboard.h"
#include "platform/file_browser.h"
#include "platform/monotonic_clock.h"
#include "platform/wall_clock.h"

namespace tando::app {

namespace {

constexpr int kMaximumQuickFailures = 4;
const QString kWebActivityLine = QStringLiteral("TANDO_WEB_ACTIVITY");
// The runner's answer to a reapply when it has no camera it configured itself.
const QString kReapplyRejected = QStringLiteral("REAPPLY_REJECTED");
const QByteArray kReapplyCommand = QByteArrayLiteral("reapply\n");

}  // namespace

RunnerController::RunnerController(RunnerServices services, RunnerTiming timing, QObject* parent)
    : QObject(parent), services_(services), timing_(timing) {
    restartTimer_.setSingleShot(true);
    // Precise, so the runner never comes back before its delay is over.
    restartTimer_.setTimerType(Qt::PreciseTimer);
    connect(&restartTimer_, &QTimer::timeout, this, &RunnerController::start);
    killTimer_.setSingleShot(true);
    connect(&killTimer_, &QTimer::timeout, this, &RunnerController::killUnresponsiveRunner);
}

RunnerController::~RunnerController() {
    restartTimer_.stop();
    killTimer_.stop();
    if (!runnerRunning()) {
        return;
    }
    shouldRun_ = false;
    sendStopRequests();
    // The event loop has ended: wait here. The exit handler runs from inside the wait.
    if (!process_->waitForFinished(int(timing_.stopGrace.count()))) {
        killUnresponsiveRunner();
        process_->waitForFinished(int(timing_.stopGrace.count()));
    }
}

void RunnerController::start() {
    if (process_) {
        return;
    }
    shouldRun_ = true;
    startedAt_ = services_.clock.now();

    const std::optional<QString> sharedSupport = services_.bundle.sharedSupportPath();
    if (!sharedSupport) {
        setStatus(CalibrationStatus::runnerUnavailable(
            QStringLiteral("The embedded camera service could not be found.")));
        return;
    }
    const QString path = *sharedSupport + u'/' + QLatin1String(kRunnerFileName);
    const QFileInfo file(path);
    if (!file.isFile() || !file.isExecutable()) {
        const QString message = QStringLiteral(
            "The embedded camera service is missing or cannot run. Reinstall the application.");
        setStatus(CalibrationStatus::runnerUnavailable(message));
        setLatestDiagnostic(message);
        services_.log.append(QStringLiteral("[APP] ") + message + QStringLiteral(" path=") + path);
        return;
    }

    process_ = new QProcess(this);
    process_->setProgram(path);
    // One stream, interleaved as the runner writes, like a terminal would show it.
    process_->setProcessChannelMode(QProcess::MergedChannels);
    connect(process_, &QProcess::started, this, &RunnerController::handleRunnerStarted);
    connect(process_, &QProcess::readyReadStandardOutput, this,
            &RunnerController::handleOutputReady);
    connect(process_, &QProcess::finished, this, &RunnerController::handleRunnerFinished);
    connect(process_, &QProcess::errorOccurred, this, &RunnerController::handleRunnerError);
    decoder_.reset();
    inputOpen_ = true;
    process_->start(QIODevice::ReadWrite);
}

void RunnerController::stop(Completion completion) {
    shouldRun_ = false;
    onStopped_ = std::move(completion);
    restartTimer_.stop();
    if (process_) {
        if (runnerRunning()) {
            // The output is still read until the exit: the runner's last lines belong in the
            // log. The exit handler completes the stop.
            sendStopRequests();
            if (!killTimer_.isActive()) {
                killTimer_.start(timing_.stopGrace);
            }
            return;
        }
        dropProcess();
    }
    finishStop();
}

void RunnerController::sendStopRequests() {
    // Either the end of input or the terminate signal alone makes the runner shut down in
    // order; both are sent so that one lost on the way does not matter.
    if (inputOpen_) {
        process_->closeWriteChannel();
        inputOpen_ = false;
    }
    process_->terminate();
}

void RunnerController::killUnresponsiveRunner() {
    if (!runnerRunning()) {
        return;
    }
    services_.log.append(
        QStringLiteral("[APP] Camera calibration service did not stop within %1 ms; killing pid=%2")
            .arg(timing_.stopGrace.count())
            .arg(process_->processId()));
    process_->kill();
}

void RunnerController::reapply() {
    services_.log.append(QStringLiteral("[APP] User requested camera settings reapply"));
    const bool live = process_ && process_->state() == QProcess::Running && inputOpen_;
    if (status_.kind() == CalibrationStatus::Case::Configured && live) {
        if (process_->write(kReapplyCommand) == kReapplyCommand.size()) {
            statusBeforeReapply_ = status_;
            setStatus(CalibrationStatus::configuring());
            setLatestDiagnostic(QStringLiteral("Reapplying camera settings\u2026"));
        } else {
            reapplyFailed(process_->errorString());
        }
        return;
    }
    setLatestDiagnostic(QStringLiteral(
        "Settings can only be reapplied to a camera configured during this USB session."));
    services_.log.append(
        QStringLiteral("[APP] Reapply ignored because no configured live camera is available"));
}

void RunnerController::copyDiagnostics() {
    services_.clipboard.setText(diagnosticsText(status_, latestDiagnostic_, services_.bundle,
                                                services_.log.currentLogPath()));
}

void RunnerController::revealLogs() {
    services_.fileBrowser.revealFile(services_.log.currentLogPath());
}

void RunnerController::handleRunnerStarted() {
    setLatestDiagnostic(QStringLiteral("Calibration service is running."));
    services_.log.append(QStringLiteral("[APP] Camera calibration service started pid=") +
                         QString::number(process_->processId()));
    emit runnerStarted();
}

void RunnerController::handleOutputReady() {
    const QByteArray bytes = process_->readAllStandardOutput();
    if (!bytes.isEmpty()) {
        consume(decoder_.decode(bytes));
    }
}

void RunnerController::handleRunnerFinished(int exitCode) {
    handleOutputReady();
    // A last line without its line end is still the runner's line; kept, it would be glued to
    // the next runner's first line.
    if (const QString rest = lines_.takeRest(); !rest.isEmpty()) {
        consumeLine(rest);
    }
    // For a runner killed by a signal, QProcess reports the signal number as the exit code.
    runnerTerminated(exitCode);
}

void RunnerController::handleRunnerError(QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) {
        launchFailed(process_->errorString());
    } else if (error == QProcess::WriteError) {
        // The only thing ever written is the reapply command.
        inputOpen_ = false;
        reapplyFailed(process_->errorString());
    }
}

void RunnerController::setStatus(const CalibrationStatus& status) {
    status_ = status;
    emit statusChanged();
}

void RunnerController::setLatestDiagnostic(const QString& text) {
    latestDiagnostic_ = text;
    emit latestDiagnosticChanged();
}

void RunnerController::consume(const QString& chunk) {
    for (const QString& line : lines_.feed(chunk)) {
        consumeLine(line);
    }
}

void RunnerController::consumeLine(const QString& line) {
    if (line.isEmpty()) {
        return;
    }
    if (line == kWebActivityLine) {
        emit webActivityReported();
        return;
    }
    services_.log.append(kRunnerLogTag + line);
    // A runner that was asked to stop only says goodbye; what it reports no longer counts.
    if (shouldRun_) {
        interpret(line);
    }
}

void RunnerController::interpret(const QString& line) {
    // A runner log line reads "<time> [LEVEL] message"; the message is the event.
    const qsizetype bracket = line.indexOf(u']');
    const QString eventText = bracket < 0 ? line : line.mid(bracket + 1).trimmed();
    setLatestDiagnostic(eventText);

    const std::optional<RunnerEvent> event = RunnerEventParser::parse(line);
    if (!event) {
        // A rejected reapply changes nothing on the camera, so neither does it on screen.
        if (statusBeforeReapply_ && eventText.startsWith(kReapplyRejected)) {
            setStatus(*std::exchange(statusBeforeReapply_, std::nullopt));
        }
        return;
    }
    statusBeforeReapply_.reset();
    emit stateReported();
    switch (event->kind) {
        case RunnerEvent::Kind::Configuring:
            setStatus(CalibrationStatus::configuring());
            break;
        case RunnerEvent::Kind::Configured:
            setStatus(CalibrationStatus::configured(services_.wallClock.now()));
            break;
        case RunnerEvent::Kind::Disconnected:
            setStatus(CalibrationStatus::waiting());
            break;
        case RunnerEvent::Kind::ReconnectRequired:
            setStatus(CalibrationStatus::reconnectRequired(QStringLiteral(
                "Disconnect and reconnect the camera for correct color calibration.")));
            break;
        case RunnerEvent::Kind::Failed:
            setStatus(CalibrationStatus::failed(event->text));
            break;
    }
}

void RunnerController::runnerTerminated(int terminationStatus) {
    statusBeforeReapply_.reset();
    dropProcess();
    services_.log.append(QStringLiteral("[APP] Camera calibration service exited status=") +
                         QString::number(terminationStatus));
    if (!shouldRun_) {
        finishStop();
        return;
    }
    // Only an end that nobody asked for.
    emit runnerEnded(QStringLiteral("exited with status %1").arg(terminationStatus));
    setStatus(CalibrationStatus::runnerUnavailable(
        QStringLiteral("Camera service stopped. Restart pending.")));
    // An observer of that status may have stopped the runner already.
    if (shouldRun_) {
        scheduleRestart();
    }
}

void RunnerController::launchFailed(const QString& description) {
    dropProcess();
    if (!shouldRun_) {
        // A stop arrived while the launch was under way; there is nothing left to stop.
        finishStop();
        return;
    }
    const QString message = QStringLiteral("Could not start the camera service: ") + description;
    emit runnerEnded(QStringLiteral("could not be started: ") + description);
    setStatus(CalibrationStatus::runnerUnavailable(message));
    setLatestDiagnostic(message);
    services_.log.append(QStringLiteral("[APP] ") + message);
    if (shouldRun_) {
        scheduleRestart();
    }
}

void RunnerController::reapplyFailed(const QString& description) {
    // No restart: the runner keeps running and its next state line overwrites this status.
    const QString message = QStringLiteral("Could not send the reapply command: ") + description;
    setStatus(CalibrationStatus::runnerUnavailable(message));
    setLatestDiagnostic(message);
    services_.log.append(QStringLiteral("[APP] ") + message);
}

void RunnerController::scheduleRestart() {
    restartTimer_.stop();
    const bool livedLong =
        !startedAt_ || services_.clock.now() - *startedAt_ > timing_.quickFailureWindow;
    if (livedLong) {
        consecutiveFailures_ = 1;
    } else if (++consecutiveFailures_ > kMaximumQuickFailures) {
        // Hammering a runner that dies at once helps nobody; wait for the user.
        services_.log.append(
            QStringLiteral("[APP] Repeated camera service failures; restart the Camera Helper."));
        setStatus(
            CalibrationStatus::runnerUnavailable(QStringLiteral("Restart the Camera Helper.")));
        return;
    }
    restartTimer_.start(timing_.restartDelay);
}

void RunnerController::dropProcess() {
    if (!process_) {
        return;
    }
    killTimer_.stop();
    process_->disconnect(this);
    process_->deleteLater();
    process_ = nullptr;
    inputOpen_ = false;
}

bool RunnerController::runnerRunning() const {
    return process_ && process_->state() != QProcess::NotRunning;
}

void RunnerController::finishStop() {
    if (Completion completion = std::exchange(onStopped_, {})) {
        completion();
    }
}

}  // namespace tando::app
