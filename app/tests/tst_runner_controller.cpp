/*
 * Tests the controller that launches, watches, restarts and stops the camera service, with small
 * shell scripts as the service. A test writes a script into a temporary bundle, calls start() and
 * follows the effects through the fake log, the status and the latest diagnostic. Scripts that
 * must stay alive read their input until it closes, which is how an orderly stop reaches them.
 * Most of this happens in the event loop, so tests poll with QTRY macros, and wait a fixed time
 * where they must show that nothing more happens. Delays are short, while the length of a run
 * comes from a fake clock, so a run of 60 s takes no real time.
 */
#include <QElapsedTimer>
#include <QLocale>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>
#include <memory>

#include "core/runner_controller.h"
#include "fakes.h"

using namespace tando::app;
using namespace tando::app::test;
using namespace std::chrono_literals;
using Case = CalibrationStatus::Case;

// Lets the enum be a column type in the data tables and be read back with QFETCH.
Q_DECLARE_METATYPE(Case)

namespace {

// This and the next are beginnings of lines: the log adds the process id or the exit status, so a
// test looks for kExited + "3" when a script ends with 3.
const QString kStarted = QStringLiteral("[APP] Camera calibration service started pid=");
const QString kExited = QStringLiteral("[APP] Camera calibration service exited status=");
const QString kGaveUp =
    QStringLiteral("[APP] Repeated camera service failures; restart the Camera Helper.");
const QString kInitialDiagnostic = QString::fromUtf8("Starting calibration service\u2026");
// Short, so that the tests of restarts run quickly.
constexpr auto kShortDelay = 5ms;
// Ample for a shell script to end in order; only a runner that refuses to end waits it out.
constexpr auto kTestStopGrace = 2000ms;

}  // namespace

// Each test gets a controller over fakes and a temporary bundle with a scripted runner.
class TestRunnerController : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void unavailableRunner_data();
    void unavailableRunner();
    void launchFailureRestartsThenGivesUp();
    void output_data();
    void output();
    void restartCounting_data();
    void restartCounting();
    void productionTimings();
    void restartWaitsItsDelay();
    void halfLineOfAnEndedRunnerIsLoggedAlone();
    void configuredAtTheWallClocksMoment();
    void stoppingRunners_data();
    void stoppingRunners();
    void stopWithoutRunnerCompletesAtOnce();
    void startWhileStoppingDoesNothingAndStartAfterStopRuns();
    void stopCancelsAPendingRestart_data();
    void stopCancelsAPendingRestart();
    void reapplyIsIgnoredUnlessConfigured_data();
    void reapplyIsIgnoredUnlessConfigured();
    void reapplySendsTheCommandToAConfiguredRunner();
    void reapplyThatCannotBeWrittenMakesTheRunnerUnavailable();
    void rejectedReapplyRestoresThePreviousStatus();
    void diagnostics_data();
    void diagnostics();
    void revealLogsShowsTheCurrentLog();

  private:
    // Replaces the current controller, so call it before start() and before connecting to signals;
    // connections to the old one are gone with it.
    void makeController(std::chrono::milliseconds restartDelay = kShortDelay);
    void stopAndWait();
    // Counts runners that really started: a failed launch logs a different line and is not
    // included.
    qsizetype launches() const { return fakes_.log.count(kStarted); }

    // Declared before the controller so that it outlives it, since the controller is built on
    // these services.
    FakeRunnerServices fakes_;
    std::unique_ptr<ScriptedBundle> scripted_;
    std::unique_ptr<RunnerController> controller_;
};

// The test object and its fakes live through the whole run, so the bundle, the log and the launch
// clock are put back to their defaults before each test.
void TestRunnerController::init() {
    scripted_ = std::make_unique<ScriptedBundle>();
    fakes_.bundle = FakeBundle{};
    fakes_.bundle.sharedSupport = scripted_->sharedSupport();
    fakes_.log.lines.clear();
    fakes_.clock = LaunchClock{};
    makeController();
}

void TestRunnerController::cleanup() {
    // There is no controller left when a test has destroyed it itself, as the quit rows of
    // stoppingRunners() do.
    if (controller_) {
        stopAndWait();
    }
    // The controller goes first, because its runner is a script inside the bundle's folder.
    controller_.reset();
    scripted_.reset();
}

void TestRunnerController::makeController(std::chrono::milliseconds restartDelay) {
    // The 60 s window is the production value; tests reach it through the fake clock's run
    // durations and not by waiting.
    controller_ = std::make_unique<RunnerController>(
        fakes_.services(), RunnerTiming{restartDelay, 60s, kTestStopGrace});
}

// Runs the event loop until the controller reports that the runner is gone. Without a runner the
// callback comes within stop() itself and the wait ends at once.
void TestRunnerController::stopAndWait() {
    bool stopped = false;
    controller_->stop([&stopped] { stopped = true; });
    QTRY_VERIFY(stopped);
}

void TestRunnerController::unavailableRunner_data() {
    QTest::addColumn<bool>("hasSharedSupport");
    QTest::addColumn<QString>("runnerScript");  // empty: no runner file
    QTest::addColumn<QFile::Permissions>("permissions");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("logged");

    const QString missing = QStringLiteral(
        "The embedded camera service is missing or cannot run. Reinstall the application.");
    const QFile::Permissions executable = QFile::ReadOwner | QFile::ExeOwner;

    // A bundle without the folder is the one case here that leaves no log line and keeps the
    // initial diagnostic, since there is no path to report.
    QTest::newRow("bundle without shared-support folder")
        << false << QString() << executable << "The embedded camera service could not be found."
        << false;
    QTest::newRow("runner file missing") << true << QString() << executable << missing << true;
    QTest::newRow("runner not executable")
        << true << "exit 0" << QFile::Permissions(QFile::ReadOwner) << missing << true;
}

void TestRunnerController::unavailableRunner() {
    QFETCH(bool, hasSharedSupport);
    QFETCH(QString, runnerScript);
    QFETCH(QFile::Permissions, permissions);
    QFETCH(QString, detail);
    QFETCH(bool, logged);

    if (!hasSharedSupport) {
        // The controller already exists at this point, so the row works only because the bundle is
        // looked at in start() and not earlier.
        fakes_.bundle.sharedSupport.reset();
    }
    if (!runnerScript.isEmpty()) {
        scripted_->writeRunner(runnerScript);
        // Taking away the execute bit leaves a file that exists but cannot run, which must give
        // the same message as a missing one.
        QFile::setPermissions(scripted_->runnerPath(), permissions);
    }
    QSignalSpy statusChanges(controller_.get(), &RunnerController::statusChanged);

    controller_->start();

    QCOMPARE(controller_->status(), CalibrationStatus::runnerUnavailable(detail));
    QCOMPARE(controller_->latestDiagnostic(), logged ? detail : kInitialDiagnostic);
    QCOMPARE(fakes_.log.lines,
             logged ? QStringList{"[APP] " + detail + " path=" + scripted_->runnerPath()}
                    : QStringList{});
    // Nothing retries: a restart would log or change the status again.
    QTest::qWait(int(kShortDelay.count() * 10));
    QCOMPARE(statusChanges.count(), 1);
    QCOMPARE(fakes_.log.lines.size(), logged ? 1 : 0);
}

void TestRunnerController::launchFailureRestartsThenGivesUp() {
    // The script itself exists and is executable, so it passes the checks made before launch;
    // starting it then fails because its interpreter does not exist.
    scripted_->writeRunner("exit 0", "/nonexistent/interpreter");

    controller_->start();

    QTRY_COMPARE(fakes_.log.count(kGaveUp), 1);
    const QString prefix = QStringLiteral("Could not start the camera service: ");
    // Failed launches count like quick exits: five attempts, then the controller gives up.
    QCOMPARE(fakes_.log.count("[APP] " + prefix), 5);
    QCOMPARE(launches(), 0);
    QCOMPARE(controller_->status(),
             CalibrationStatus::runnerUnavailable(QStringLiteral("Restart the Camera Helper.")));
    // The status tells the user what to do, while the diagnostic keeps the reason of the last
    // failed attempt.
    QVERIFY(controller_->latestDiagnostic().startsWith(prefix));
}

void TestRunnerController::output_data() {
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QList<Case>>("statuses");  // every status assignment, in order
    QTest::addColumn<QStringList>("events");    // every latest-event assignment from output
    QTest::addColumn<QStringList>("logged");    // without the "[RUNNER] " prefix
    QTest::addColumn<int>("webActivity");

    const QString configured = QStringLiteral("TANDO_BRIDGE_STATE configured");

    QTest::newRow("state lines")
        << QByteArray("TANDO_BRIDGE_STATE configuring\nTANDO_BRIDGE_STATE configured\n")
        << QList<Case>{Case::Configuring, Case::Configured}
        << QStringList{"TANDO_BRIDGE_STATE configuring", configured}
        << QStringList{"TANDO_BRIDGE_STATE configuring", configured} << 0;
    // Equal states are not merged: the second line emits the status and the event again, which
    // makes two of each.
    QTest::newRow("repeated state is assigned again")
        << QByteArray("TANDO_BRIDGE_STATE waiting\nTANDO_BRIDGE_STATE waiting\n")
        << QList<Case>{Case::Waiting, Case::Waiting}
        << QStringList{"TANDO_BRIDGE_STATE waiting", "TANDO_BRIDGE_STATE waiting"}
        << QStringList{"TANDO_BRIDGE_STATE waiting", "TANDO_BRIDGE_STATE waiting"} << 0;
    QTest::newRow("reconnect and failure")
        << QByteArray("TANDO_BRIDGE_STATE reconnectRequired\nTANDO_BRIDGE_STATE failed\n")
        << QList<Case>{Case::ReconnectRequired, Case::Failed}
        << QStringList{"TANDO_BRIDGE_STATE reconnectRequired", "TANDO_BRIDGE_STATE failed"}
        << QStringList{"TANDO_BRIDGE_STATE reconnectRequired", "TANDO_BRIDGE_STATE failed"} << 0;
    // The carriage return and the line feed each end a line; the empty piece between them is
    // dropped, so one line comes out.
    QTest::newRow("carriage return and line feed")
        << QByteArray("TANDO_BRIDGE_STATE configured\r\n") << QList<Case>{Case::Configured}
        << QStringList{configured} << QStringList{configured} << 0;
    QTest::newRow("web activity is neither logged nor shown")
        << QByteArray("TANDO_WEB_ACTIVITY\nTANDO_WEB_ACTIVITY\r\n") << QList<Case>{}
        << QStringList{} << QStringList{} << 2;
    // A state counts only if the whole line matches. Without a bracket in the line, the event is
    // the text as it came, trailing space included.
    QTest::newRow("state line with trailing space is only logged")
        << QByteArray("TANDO_BRIDGE_STATE configured \n") << QList<Case>{}
        << QStringList{"TANDO_BRIDGE_STATE configured "}
        << QStringList{"TANDO_BRIDGE_STATE configured "} << 0;
    // The event is the text after the closing bracket, here the same words as a real state line,
    // yet the status must not move: it is judged by the full line.
    QTest::newRow("state text after a log prefix is only logged")
        << QByteArray("2025-03-14 09:26:53 [INFO] TANDO_BRIDGE_STATE configured\n") << QList<Case>{}
        << QStringList{configured}
        << QStringList{"2025-03-14 09:26:53 [INFO] TANDO_BRIDGE_STATE configured"} << 0;
    // Only the event is trimmed; the log keeps the tab and spaces as the runner wrote them.
    QTest::newRow("log line shows its trimmed message")
        << QByteArray("2025-03-14 09:26:53 [INFO] \t Agent is alive. \t\n") << QList<Case>{}
        << QStringList{"Agent is alive."}
        << QStringList{"2025-03-14 09:26:53 [INFO] \t Agent is alive. \t"} << 0;
    QTest::newRow("bracket at the end leaves an empty event")
        << QByteArray("odd]\n") << QList<Case>{} << QStringList{""} << QStringList{"odd]"} << 0;
    // Covers vertical tab, form feed, carriage return, U+0085, U+2028 and U+2029 besides the line
    // feed. The literal is split after \x85 and \xa8 because the letters e and f that follow are
    // hex digits and would be read as part of the escape.
    QTest::newRow("every line end, empty pieces skipped")
        << QByteArray(
               "a\vb\fc\rd\xc2\x85"
               "e\xe2\x80\xa8"
               "f\xe2\x80\xa9\n\n")
        << QList<Case>{} << QStringList{"a", "b", "c", "d", "e", "f"}
        << QStringList{"a", "b", "c", "d", "e", "f"} << 0;
    // The byte \xff is not valid UTF-8 and is dropped, which leaves the two spaces around it side
    // by side; the next line is still recognised as a state.
    QTest::newRow("invalid bytes cost only themselves")
        << QByteArray("caf\xc3\xa9 \xff ok\nTANDO_BRIDGE_STATE configured\n")
        << QList<Case>{Case::Configured}
        << QStringList{QString::fromUtf8("caf\xc3\xa9  ok"), configured}
        << QStringList{QString::fromUtf8("caf\xc3\xa9  ok"), configured} << 0;
}

void TestRunnerController::output() {
    QFETCH(QByteArray, output);
    QFETCH(QList<Case>, statuses);
    QFETCH(QStringList, events);
    QFETCH(QStringList, logged);
    QFETCH(int, webActivity);

    QFile file(scripted_->path() + "/output");
    QVERIFY(file.open(QIODevice::WriteOnly));
    // END marks the end of the output: once it is logged, the lines before it have been handled
    // and the lists can be compared.
    file.write(output + "END\n");
    file.close();
    // The second cat keeps the runner alive until its input closes; if it ended here, a restart
    // would print the same output again.
    scripted_->writeRunner("cat \"$DIR/output\"; exec cat >/dev/null");

    QList<Case> seenStatuses;
    QStringList seenEvents;
    int seenWebActivity = 0;
    connect(controller_.get(), &RunnerController::statusChanged, this,
            [&] { seenStatuses.append(controller_->status().kind()); });
    connect(controller_.get(), &RunnerController::latestDiagnosticChanged, this, [&] {
        // The controller sets this text itself when a runner starts, so it is left out of the
        // events that stem from output.
        if (controller_->latestDiagnostic() != QStringLiteral("Calibration service is running.")) {
            seenEvents.append(controller_->latestDiagnostic());
        }
    });
    connect(controller_.get(), &RunnerController::webActivityReported, this,
            [&] { ++seenWebActivity; });

    controller_->start();
    QTRY_VERIFY(fakes_.log.lines.contains("[RUNNER] END"));

    QStringList runnerLines;
    for (const QString& line : std::as_const(fakes_.log.lines)) {
        if (line.startsWith("[RUNNER] ")) {
            runnerLines.append(line.mid(9));
        }
    }
    QCOMPARE(runnerLines, logged + QStringList{"END"});
    QCOMPARE(seenEvents, events + QStringList{"END"});
    QCOMPARE(seenStatuses, statuses);
    QCOMPARE(seenWebActivity, webActivity);
}

void TestRunnerController::restartCounting_data() {
    QTest::addColumn<QList<std::chrono::milliseconds>>("runDurations");
    QTest::addColumn<int>("launchesUntilGivingUp");

    // A single duration serves for every run of its row: the last entry of a list goes on applying
    // to later runs. The controller gives up at a count of five.
    QTest::newRow("exits after 10 s each time") << QList<std::chrono::milliseconds>{10s} << 5;
    // The window includes its end: only a run longer than 60 s resets the count.
    QTest::newRow("exits at 60 s sharp still counts as quick")
        << QList<std::chrono::milliseconds>{60s} << 5;
    // The first three exits count 1, 2, 3; the run of 61 s sets the count to 1; four more short
    // runs take it to 5, which makes 4 + 4 = 8 launches.
    QTest::newRow("a run over 60 s starts the count again at 1")
        << QList<std::chrono::milliseconds>{10s, 10s, 10s, 61s, 10s} << 8;
    // Eight long runs each leave the count at 1, and four short ones then raise it to 5, so 8 + 4
    // = 12 launches.
    QTest::newRow("long runs never give up")
        << QList<std::chrono::milliseconds>{61s, 61s, 61s, 61s, 61s, 61s, 61s, 61s, 10s} << 12;
}

void TestRunnerController::restartCounting() {
    QFETCH(QList<std::chrono::milliseconds>, runDurations);
    QFETCH(int, launchesUntilGivingUp);

    fakes_.clock.runDurations = runDurations;
    scripted_->writeRunner("echo TANDO_BRIDGE_STATE waiting; exit 3");
    QStringList statusDetails;
    connect(controller_.get(), &RunnerController::statusChanged, this,
            [&] { statusDetails.append(controller_->status().detail()); });

    controller_->start();

    QTRY_COMPARE(fakes_.log.count(kGaveUp), 1);
    QCOMPARE(launches(), launchesUntilGivingUp);
    QCOMPARE(fakes_.log.count(kExited + "3"), launchesUntilGivingUp);
    QCOMPARE(statusDetails.last(), QStringLiteral("Restart the Camera Helper."));
    // The last exit also reports a pending restart before the controller gives up, so there is one
    // such report per launch and not one fewer.
    QCOMPARE(statusDetails.count("Camera service stopped. Restart pending."),
             launchesUntilGivingUp);
    // Given up for good: no timer is left to launch another runner.
    QTest::qWait(int(kShortDelay.count() * 10));
    QCOMPARE(launches(), launchesUntilGivingUp);
}

// The other tests shorten these values, so this is the place that notices a change to the
// defaults.
void TestRunnerController::productionTimings() {
    const RunnerTiming production;
    QCOMPARE(production.restartDelay, 2s);
    QCOMPARE(production.quickFailureWindow, 60s);
    QCOMPARE(production.stopGrace, 5s);
}

void TestRunnerController::restartWaitsItsDelay() {
    constexpr auto delay = 300ms;
    makeController(delay);
    scripted_->writeRunner("exit 3");
    QElapsedTimer sinceExit;
    connect(controller_.get(), &RunnerController::statusChanged, this, [&] {
        // The timer starts at the first exit only; a second exit, soon after the relaunch, must
        // not set it back.
        if (controller_->status().detail() == "Camera service stopped. Restart pending." &&
            !sinceExit.isValid()) {
            sinceExit.start();
        }
    });

    controller_->start();
    QTRY_COMPARE(launches(), 2);

    // Checks a lower bound alone, so a slow machine can make the wait longer but not make the test
    // fail.
    QVERIFY2(sinceExit.elapsed() >= delay.count(),
             qPrintable(QString::number(sinceExit.elapsed())));
}

void TestRunnerController::halfLineOfAnEndedRunnerIsLoggedAlone() {
    // The marker file tells the runs apart: the first finds none, creates it and ends after text
    // without a line end; the second finds it and stays alive.
    scripted_->writeRunner(
        "if [ -e \"$DIR/ran\" ]; then echo second; exec cat >/dev/null; fi\n"
        "touch \"$DIR/ran\"; printf half; exit 3");

    controller_->start();
    QTRY_VERIFY(fakes_.log.lines.contains("[RUNNER] second"));

    // The leftover text must be logged before the exit line and not be glued to the next runner's
    // output as "halfsecond".
    const qsizetype half = fakes_.log.lines.indexOf("[RUNNER] half");
    QVERIFY2(half >= 0, qPrintable(fakes_.log.lines.join('\n')));
    QCOMPARE(fakes_.log.lines.at(half + 1), kExited + "3");
}

void TestRunnerController::configuredAtTheWallClocksMoment() {
    const QByteArray zone = qgetenv("TZ");
    // Fixes the time zone, and the next line the locale, so that the formatted time does not
    // depend on the machine: 18:26 in Tokyo (UTC+9) is 09:26 UTC.
    qputenv("TZ", "Asia/Tokyo");
    QLocale::setDefault(QLocale::c());
    scripted_->writeRunner("echo TANDO_BRIDGE_STATE configured; exec cat >/dev/null");

    controller_->start();
    QTRY_COMPARE(controller_->status().kind(), Case::Configured);

    QCOMPARE(controller_->status(), CalibrationStatus::configured(fakes_.wallClock.current));
    QCOMPARE(controller_->status().detail(), QStringLiteral("Camera controls ready at 18:26."));
    qputenv("TZ", zone);
}

void TestRunnerController::stoppingRunners_data() {
    // Prints "ready" once it listens; says goodbye with a state line that must change nothing.
    QTest::addColumn<QString>("runnerScript");
    QTest::addColumn<bool>("quit");  // destroy the controller instead of stop()
    QTest::addColumn<QStringList>("lastLines");

    const QString grace = QString::number(kTestStopGrace.count());
    const QString goodbye = QStringLiteral("echo TANDO_BRIDGE_STATE failed; echo Done.");
    // Ignores the terminate signal, so what ends it is the closing of its input, which makes cat
    // return.
    const QString endsOnEndOfInput = "trap '' TERM; echo ready; cat >/dev/null; " + goodbye;
    // Does not read its input, so it takes the signal to end it. The shell runs a trap at once
    // during wait, but would hold it back until a foreground sleep ended. The sleep writes to
    // /dev/null so that it does not keep the runner's output open.
    const QString endsOnTerminate = "trap 'kill $pid; " + goodbye +
                                    "; exit 0' TERM; sleep 30 >/dev/null & pid=$!; echo ready; "
                                    "wait $pid";
    // An ignored signal stays ignored across exec, so sleep reacts neither to closed input nor to
    // terminate, and the controller has to kill it after the grace time; 9 in the expected exit
    // line is the number of the kill signal.
    const QString endsOnNeither = QStringLiteral("trap '' TERM; echo ready; exec sleep 30");
    const QStringList inOrder{"[RUNNER] TANDO_BRIDGE_STATE failed", "[RUNNER] Done.",
                              kExited + "0"};
    const QStringList killed{
        "[APP] Camera calibration service did not stop within " + grace + " ms; killing pid=N",
        kExited + "9"};

    for (const bool quit : {false, true}) {
        const char* how = quit ? "quit" : "stop";
        QTest::addRow("%s, ends on end of input", how) << endsOnEndOfInput << quit << inOrder;
        QTest::addRow("%s, ends on terminate signal", how) << endsOnTerminate << quit << inOrder;
        QTest::addRow("%s, ends on neither", how) << endsOnNeither << quit << killed;
    }
}

void TestRunnerController::stoppingRunners() {
    QFETCH(QString, runnerScript);
    QFETCH(bool, quit);
    QFETCH(QStringList, lastLines);

    scripted_->writeRunner(runnerScript);
    controller_->start();
    // Waits until the script has set its trap; a stop sent earlier could meet the signal's default
    // action.
    QTRY_COMPARE(fakes_.log.count("[RUNNER] ready"), 1);

    if (quit) {
        // Destruction has to finish the stop by itself: the log is compared right after it, with
        // no event loop run in between.
        controller_.reset();
    } else {
        bool completed = false;
        qsizetype exitsWhenCompleted = -1;
        controller_->stop([&] {
            completed = true;
            // Taken inside the callback to show the order: the exit must already be logged when
            // completion is reported.
            exitsWhenCompleted = fakes_.log.count(kExited);
        });
        QVERIFY(!completed);
        // Allows 4000 ms, twice the grace time, as the runner that has to be killed uses up the
        // first 2000 ms.
        QTRY_VERIFY_WITH_TIMEOUT(completed, int(kTestStopGrace.count()) * 2);
        QCOMPARE(exitsWhenCompleted, 1);
        // A requested stop is no failure: nothing restarts and the status stays.
        QTest::qWait(int(kShortDelay.count() * 10));
        QCOMPARE(launches(), 1);
        QCOMPARE(controller_->status(), CalibrationStatus::waiting());
    }

    QStringList tail = fakes_.log.lines.mid(fakes_.log.lines.indexOf("[RUNNER] ready") + 1);
    // Process ids differ from run to run, so the one in the killing line is replaced by N before
    // comparing.
    tail.replaceInStrings(QRegularExpression(QStringLiteral("pid=\\d+$")), QStringLiteral("pid=N"));
    QCOMPARE(tail, lastLines);
}

// With nothing to wait for, the callback runs inside stop() and no event loop is needed; the check
// follows without polling.
void TestRunnerController::stopWithoutRunnerCompletesAtOnce() {
    bool completed = false;
    controller_->stop([&completed] { completed = true; });

    QVERIFY(completed);
    QCOMPARE(controller_->status(), CalibrationStatus::waiting());
    QVERIFY(fakes_.log.lines.isEmpty());
}

void TestRunnerController::startWhileStoppingDoesNothingAndStartAfterStopRuns() {
    scripted_->writeRunner("exec cat >/dev/null");
    controller_->start();
    QTRY_COMPARE(launches(), 1);

    bool completed = false;
    controller_->stop([&completed] { completed = true; });
    // This start falls into the time between the request to stop and its completion. It is dropped
    // and not remembered, as the unchanged launch count after the wait shows.
    controller_->start();
    QTRY_VERIFY(completed);
    QTest::qWait(int(kShortDelay.count() * 10));
    QCOMPARE(launches(), 1);

    controller_->start();
    QTRY_COMPARE(launches(), 2);
}

void TestRunnerController::stopCancelsAPendingRestart_data() {
    QTest::addColumn<bool>("fromTheNotification");

    QTest::newRow("stop from the restart-pending notification") << true;
    QTest::newRow("stop while the restart delay runs") << false;
}

void TestRunnerController::stopCancelsAPendingRestart() {
    QFETCH(bool, fromTheNotification);

    // Longer than the usual delay, so that the stop in the second row falls while the timer is
    // still running.
    makeController(50ms);
    scripted_->writeRunner("exit 0");
    bool completed = false;
    const auto stop = [&] { controller_->stop([&completed] { completed = true; }); };
    connect(controller_.get(), &RunnerController::statusChanged, this, [&] {
        if (controller_->status().detail() == "Camera service stopped. Restart pending.") {
            if (fromTheNotification) {
                // Calls stop() from within the controller's own exit handling, before it has
                // returned; the restart must not be scheduled after that, or must be cancelled.
                stop();
            } else {
                // Runs one turn later, when the handling of the exit is over and the delay has
                // begun.
                QTimer::singleShot(0, this, stop);
            }
        }
    });

    controller_->start();

    QTRY_VERIFY(completed);
    // Three times the restart delay of 50 ms, enough for a forgotten timer to launch a second
    // runner.
    QTest::qWait(150);
    QCOMPARE(launches(), 1);
}

void TestRunnerController::reapplyIsIgnoredUnlessConfigured_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<Case>("status");

    QTest::newRow("waiting") << "waiting" << Case::Waiting;
    QTest::newRow("configuring") << "configuring" << Case::Configuring;
    QTest::newRow("reconnectRequired") << "reconnectRequired" << Case::ReconnectRequired;
    QTest::newRow("failed") << "failed" << Case::Failed;
}

void TestRunnerController::reapplyIsIgnoredUnlessConfigured() {
    QFETCH(QString, state);
    QFETCH(Case, status);

    // The script keeps each line it receives in a file, so a command that was sent by mistake
    // would leave a trace.
    scripted_->writeRunner(
        "echo TANDO_BRIDGE_STATE " + state +
        "\nwhile IFS= read -r line; do echo \"$line\" >>\"$DIR/received\"; done");
    controller_->start();
    QTRY_COMPARE(controller_->status().kind(), status);
    QSignalSpy statusChanges(controller_.get(), &RunnerController::statusChanged);

    controller_->reapply();

    QCOMPARE(statusChanges.count(), 0);
    QCOMPARE(controller_->latestDiagnostic(),
             QStringLiteral(
                 "Settings can only be reapplied to a camera configured during this USB session."));
    // The request is logged even when it is refused, followed by the reason.
    QCOMPARE(fakes_.log.lines.mid(fakes_.log.lines.size() - 2),
             (QStringList{"[APP] User requested camera settings reapply",
                          "[APP] Reapply ignored because no configured live camera is available"}));
    // Stopping closes the input and waits for the script to end, so a line sent before that would
    // have been written by the time the file is read.
    stopAndWait();
    QCOMPARE(scripted_->read("received"), QByteArray());
}

void TestRunnerController::reapplySendsTheCommandToAConfiguredRunner() {
    scripted_->writeRunner(
        "echo TANDO_BRIDGE_STATE configured\n"
        "while IFS= read -r line; do echo \"$line\" >>\"$DIR/received\"; done");
    controller_->start();
    QTRY_COMPARE(controller_->status().kind(), Case::Configured);

    controller_->reapply();

    // The status changes within the call, without waiting for the runner; this script does not
    // answer at all.
    QCOMPARE(controller_->status(), CalibrationStatus::configuring());
    QCOMPARE(controller_->latestDiagnostic(),
             QString::fromUtf8("Reapplying camera settings\u2026"));
    QCOMPARE(fakes_.log.lines.last(),
             QStringLiteral("[APP] User requested camera settings reapply"));
    QTRY_COMPARE(scripted_->read("received"), QByteArray("reapply\n"));
}

void TestRunnerController::reapplyThatCannotBeWrittenMakesTheRunnerUnavailable() {
    // Closes the input after reporting configured and stays alive as sleep, so the command meets a
    // pipe without a reader.
    scripted_->writeRunner("echo TANDO_BRIDGE_STATE configured; exec 0<&-; exec sleep 30");
    controller_->start();
    QTRY_COMPARE(controller_->status().kind(), Case::Configured);

    controller_->reapply();

    const QString prefix = QStringLiteral("Could not send the reapply command: ");
    // The write error may arrive only from the event loop, hence the polling.
    QTRY_COMPARE(controller_->status().kind(), Case::RunnerUnavailable);
    QVERIFY(controller_->status().detail().startsWith(prefix));
    QCOMPARE(controller_->latestDiagnostic(), controller_->status().detail());
    QCOMPARE(fakes_.log.lines.last(), "[APP] " + controller_->status().detail());
    // The runner is still alive and a failed write is not treated as an exit, so no second one is
    // launched.
    QCOMPARE(launches(), 1);
}

void TestRunnerController::diagnostics_data() {
    QTest::addColumn<QVariantMap>("info");
    QTest::addColumn<QString>("versionLine");

    QTest::newRow("both versions")
        << QVariantMap{{"CFBundleShortVersionString", "1.1.5"}, {"CFBundleVersion", "42"}}
        << "App version: 1.1.5 (42)";
    QTest::newRow("no version keys") << QVariantMap{} << "App version: unknown (unknown)";
    // A version counts only as text: the number 42 is reported as unknown, though the string "42"
    // in the first row is shown.
    QTest::newRow("a version that is no text")
        << QVariantMap{{"CFBundleShortVersionString", "1.1.5"}, {"CFBundleVersion", 42}}
        << "App version: 1.1.5 (unknown)";
}

void TestRunnerController::diagnostics() {
    QFETCH(QVariantMap, info);
    QFETCH(QString, versionLine);

    // Changed after the controller was built, so the version line relies on the bundle being read
    // when the diagnostics are copied.
    fakes_.bundle.info = info;
    controller_->copyDiagnostics();

    QCOMPARE(fakes_.clipboard.text,
             QStringList({
                             "Tando Camera Helper",
                             "Status: Waiting for camera",
                             "Detail: Connect a Full Spectrum or Monochrome camera.",
                             "Latest event: " + kInitialDiagnostic,
                             versionLine,
                             "Linux: " + QSysInfo::prettyProductName(),
                             "Log: /logs/tando-camera-calibration.log",
                         })
                 .join('\n'));
}

void TestRunnerController::revealLogsShowsTheCurrentLog() {
    // The path comes from the log itself at the moment of the request, so the file shown is the
    // one in use.
    controller_->revealLogs();
    QCOMPARE(fakes_.fileBrowser.revealed, QStringList{fakes_.log.currentLogPath()});
}

void TestRunnerController::rejectedReapplyRestoresThePreviousStatus() {
    scripted_->writeRunner(
        "echo TANDO_BRIDGE_STATE configured\n"
        "while IFS= read -r line; do\n"
        "  echo '2025-03-14 09:26:53 [ERROR] REAPPLY_REJECTED no camera configured by this runner "
        "instance'\n"
        "done");
    controller_->start();
    QTRY_COMPARE(controller_->status().kind(), Case::Configured);
    const CalibrationStatus configured = controller_->status();
    // Moves the clock on, so that a newly made configured status would carry another time and
    // differ from the saved one; the comparison below passes only if the old status is restored.
    fakes_.wallClock.advance(60s);

    controller_->reapply();
    // Holds here because the rejection can be read only once the event loop runs again.
    QCOMPARE(controller_->status(), CalibrationStatus::configuring());

    QTRY_COMPARE(controller_->status(), configured);
    QCOMPARE(controller_->latestDiagnostic(),
             QStringLiteral("REAPPLY_REJECTED no camera configured by this runner instance"));
}

// Clipboard and file browser are fakes, so a plain core application is enough and no display is
// needed.
QTEST_GUILESS_MAIN(TestRunnerController)
#include "tst_runner_controller.moc"
