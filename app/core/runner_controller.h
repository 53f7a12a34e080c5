#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

#include "core/calibration_status.h"
#include "core/line_splitter.h"
#include "core/utf8_stream_decoder.h"

namespace tando::app {

class Bundle;
class Clipboard;
class FileBrowser;
class LogSink;
class MonotonicClock;
class WallClock;

// What the supervisor needs from outside; every reference must outlive the controller.
struct RunnerServices {
    const Bundle& bundle;
    LogSink& log;
    Clipboard& clipboard;
    FileBrowser& fileBrowser;
    const MonotonicClock& clock;
    // For the moment a camera became configured.
    const WallClock& wallClock;
};

// Restart pacing. Production keeps the defaults; tests shorten them.
struct RunnerTiming {
    std::chrono::milliseconds restartDelay{2000};
    // A runner that lived longer than this was healthy; its exit starts a fresh failure count.
    std::chrono::milliseconds quickFailureWindow{60000};
    // How long a runner being stopped may take to end in order before it is killed.
    std::chrono::milliseconds stopGrace{5000};
};

// Keeps the embedded camera runner alive as a child process, turns its state lines into the
// published status, logs its other lines, restarts it after an exit (giving up after repeated
// quick failures), sends "reapply" on request and builds the diagnostics text.
// Lives on the main thread; all operations are called there.
class RunnerController : public QObject {
    Q_OBJECT
    Q_PROPERTY(tando::app::CalibrationStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString latestDiagnostic READ latestDiagnostic NOTIFY latestDiagnosticChanged)

  public:
    using Completion = std::function<void()>;

    static constexpr auto kRunnerFileName = "tando-camera-uvc-runner";

    explicit RunnerController(RunnerServices services, RunnerTiming timing = {},
                              QObject* parent = nullptr);
    // Stops a running runner and waits up to the stop grace for it to end in order, killing it
    // after that, so that its last lines and its exit reach the log before the application ends.
    ~RunnerController() override;

    CalibrationStatus status() const { return status_; }
    QString latestDiagnostic() const { return latestDiagnostic_; }

    // Starts the runner unless a runner process is still held.
    void start();
    // Stops the runner and forgets a pending restart. The completion runs once the runner
    // has exited (killed after the stop grace if it will not end), or at once when none is
    // running; a completion given earlier is dropped.
    void stop(Completion completion = {});
    // Asks the runner to calibrate again, only while it runs and the camera is configured.
    void reapply();
    void copyDiagnostics();
    void revealLogs();

  signals:
    void statusChanged();
    void latestDiagnosticChanged();
    // The web application used the bridge; whoever defers updates listens.
    void webActivityReported();
    // A runner process has started.
    void runnerStarted();
    // The running runner printed a state line.
    void stateReported();
    // The runner ended without being asked to (its exit code, or the signal that ended it), or
    // could not be started.
    void runnerEnded(const QString& description);

  private slots:
    void handleRunnerStarted();
    void handleOutputReady();
    void handleRunnerFinished(int exitCode);
    void handleRunnerError(QProcess::ProcessError error);
    void killUnresponsiveRunner();

  private:
    void setStatus(const CalibrationStatus& status);
    void setLatestDiagnostic(const QString& text);
    void consume(const QString& chunk);
    void consumeLine(const QString& line);
    void interpret(const QString& line);
    void sendStopRequests();
    void runnerTerminated(int terminationStatus);
    void launchFailed(const QString& description);
    void reapplyFailed(const QString& description);
    void scheduleRestart();
    void dropProcess();
    bool runnerRunning() const;
    void finishStop();

    RunnerServices services_;
    RunnerTiming timing_;

    CalibrationStatus status_;
    QString latestDiagnostic_ = QStringLiteral("Starting calibration service\u2026");

    QProcess* process_ = nullptr;
    bool inputOpen_ = false;
    Utf8StreamDecoder decoder_;
    // Belongs to the controller, not to one runner: a partial line survives a restart.
    LineSplitter lines_;
    QTimer restartTimer_;
    QTimer killTimer_;
    bool shouldRun_ = true;
    std::optional<std::chrono::milliseconds> startedAt_;
    int consecutiveFailures_ = 0;
    Completion onStopped_;
    // What the status was before a reapply was sent, for when the runner rejects it.
    std::optional<CalibrationStatus> statusBeforeReapply_;
};

}  // namespace tando::app
