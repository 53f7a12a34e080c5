/*
 * Checks in what order the app starts its parts and how it ties the updater to the runner, then
 * runs tables over the start-up helpers for arguments, display platform, panel style and canned
 * alerts. The start-up tests build a real app from recording parts that all append to one journal,
 * and compare that journal as a whole. Building the app and running its start-up are two steps:
 * the second needs the event loop, so a test decides by waiting or not waiting whether start-up
 * has happened. Journal, fakes and app are shared by all test functions, and init() resets them
 * before each one.
 */
#include <QProcessEnvironment>
#include <QTest>
#include <cstdio>
#include <memory>

#include "fakes.h"
#include "shell/app_arguments.h"
#include "shell/canned_alerts.h"
#include "shell/display_platform.h"
#include "shell/tando_camera_calibration_app.h"

using namespace tando::app;
using namespace tando::app::test;
using namespace std::chrono_literals;

namespace {

// Every fake part writes what was called into one shared journal, so the order shows.
class RecordingInstallation final : public InstallationLocation {
  public:
    RecordingInstallation(QStringList& journal, bool supported)
        : journal_(journal), supported_(supported) {}
    bool isSupported() const override { return supported_; }
    // Adds one entry per call, and waitForStartUp() looks for exactly this text. The answer is the
    // one given to the constructor, so a test fixes the outcome before the app exists.
    bool requireApplicationsFolder() override {
        journal_.append("installation check");
        return supported_;
    }

  private:
    QStringList& journal_;
    bool supported_;
};

class RecordingLaunchAtLogin final : public LaunchAtLoginController {
  public:
    explicit RecordingLaunchAtLogin(QStringList& journal) : journal_(journal) {}
    void configureDefaultAndRefresh() override { journal_.append("login item"); }
    void refresh() override {}
    void setEnabled(bool) override {}

  private:
    QStringList& journal_;
};

class RecordingUpdater final : public UpdaterController {
  public:
    explicit RecordingUpdater(QStringList& journal) : journal_(journal) {}
    void start() override { journal_.append("updater start"); }
    void webActivity() override { journal_.append("web activity"); }
    void checkForUpdates() override { journal_.append("update check"); }

  private:
    QStringList& journal_;
};

class RecordingMenuBarItem final : public MenuBarItem {
  public:
    explicit RecordingMenuBarItem(QStringList& journal) : journal_(journal) {}
    // Shows up twice in the journal: at once for the call itself, and later once per status
    // change. The runner is the context object, so the connection ends with the runner and not
    // with this item; the lambda uses this item, which must therefore still exist whenever the
    // runner emits.
    void show(RunnerController& runner) override {
        journal_.append("menu-bar item");
        QObject::connect(&runner, &RunnerController::statusChanged, &runner,
                         [this] { journal_.append("runner status"); });
    }

  private:
    QStringList& journal_;
};

class RecordingStatusMenu final : public StatusMenu {
  public:
    explicit RecordingStatusMenu(QStringList& journal) : journal_(journal) {}
    void attach(RunnerController&, LaunchAtLoginController&, UpdaterController&) override {
        journal_.append("status menu");
    }
    void toggle(const QRect&) override {}

  private:
    QStringList& journal_;
};

class RecordingWelcomeWindow final : public WelcomeWindow {
  public:
    explicit RecordingWelcomeWindow(QStringList& journal) : journal_(journal) {}
    void presentIfNeeded() override { journal_.append("welcome window"); }
    void show() override {}

  private:
    QStringList& journal_;
};

}  // namespace

class TestAppShell : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls this before each test function and before each row of a data table.
    void init();

    void startUpRunsInOrderOnceTheEventLoopRuns();
    void failedInstallationCheckStartsNothing();
    void webActivityReachesTheUpdater();
    void preparingAnInstallationWithoutHookCompletesAtOnce();
    void preparingAnInstallationWithoutRunnerCompletesAtOnce();
    void preparingAnInstallationWaitsForTheRunnersExit();
    void failedInstallationStartsTheRunnerAgain();

    void arguments_data();
    void arguments();
    void qpaPlatform_data();
    void qpaPlatform();
    void panelPresentation_data();
    void panelPresentation();
    void desktopSession_data();
    void desktopSession();
    void cannedAlerts_data();
    void cannedAlerts();

  private:
    void makeApp(bool installationSupported);
    void waitForStartUp();

    QStringList journal_;
    FakeRunnerServices fakes_;
    // Not owned: it points into the updater that app_ holds. It is valid from makeApp() until app_
    // is reset, so a test has to call makeApp() before using it.
    RecordingUpdater* updater_ = nullptr;
    // Declared last so that it is destroyed first: the app and its parts refer to the journal and
    // the fakes above.
    std::unique_ptr<TandoCameraCalibrationApp> app_;
};

// Puts back a bundle without a shared-support folder, which is what the tests without a scripted
// runner build on, and drops the app left over from the previous test.
void TestAppShell::init() {
    journal_.clear();
    fakes_.bundle = FakeBundle{};
    fakes_.log.lines.clear();
    app_.reset();
}

// Builds the app but does not run its start-up, because no event loop turns in here. A test that
// wants a runner process must set the bundle's shared-support folder before calling this.
void TestAppShell::makeApp(bool installationSupported) {
    AppParts parts;
    parts.installationLocation =
        std::make_unique<RecordingInstallation>(journal_, installationSupported);
    parts.launchAtLogin = std::make_unique<RecordingLaunchAtLogin>(journal_);
    auto updater = std::make_unique<RecordingUpdater>(journal_);
    // Taken before the move below, which hands ownership to the app and leaves the local pointer
    // empty.
    updater_ = updater.get();
    parts.updater = std::move(updater);
    parts.menuBarItem = std::make_unique<RecordingMenuBarItem>(journal_);
    parts.statusMenu = std::make_unique<RecordingStatusMenu>(journal_);
    parts.welcomeWindow = std::make_unique<RecordingWelcomeWindow>(journal_);
    app_ = std::make_unique<TandoCameraCalibrationApp>(fakes_.services(), RunnerTiming{5ms, 60s},
                                                       std::move(parts));
}

// Turns the event loop until the installation check is in the journal. That entry comes in both
// outcomes, passed or refused, so both kinds of test can wait for it. A timeout marks the test as
// failed but by default returns from this helper alone, so the caller still runs on.
void TestAppShell::waitForStartUp() {
    QTRY_VERIFY(journal_.contains("installation check"));
}

void TestAppShell::startUpRunsInOrderOnceTheEventLoopRuns() {
    makeApp(true);
    // Compared before any event loop turn: the constructor itself shows the item and attaches the
    // menu, and the other five steps come later.
    QCOMPARE(journal_, (QStringList{"menu-bar item", "status menu"}));

    // Waits for the check and not for the last step, so the comparison below also demands that the
    // steps after the check are in the journal by the time this returns.
    waitForStartUp();

    // Without a shared-support folder the runner's start shows up as one status change.
    QCOMPARE(journal_,
             (QStringList{"menu-bar item", "status menu", "installation check", "updater start",
                          "runner status", "login item", "welcome window"}));
    QCOMPARE(app_->runner().status().kind(), CalibrationStatus::Case::RunnerUnavailable);
}

void TestAppShell::failedInstallationCheckStartsNothing() {
    makeApp(false);
    waitForStartUp();
    // Gives anything still queued after the refused check a chance to run, so that a late step
    // would show up in the journal.
    QCoreApplication::processEvents();

    QCOMPARE(journal_, (QStringList{"menu-bar item", "status menu", "installation check"}));
    // Tells a runner that was never started from one that could not start: with this bundle a
    // start would have moved the status on to RunnerUnavailable, as in the test above.
    QCOMPARE(app_->runner().status(), CalibrationStatus::waiting());
}

void TestAppShell::webActivityReachesTheUpdater() {
    ScriptedBundle scripted;
    // After its one line the script turns into a cat that blocks on standard input, so the runner
    // stays alive until that input closes or the process is ended.
    scripted.writeRunner("echo TANDO_WEB_ACTIVITY; exec cat >/dev/null");
    fakes_.bundle.sharedSupport = scripted.sharedSupport();
    makeApp(true);

    QTRY_VERIFY(journal_.contains("web activity"));
    // The scripted bundle is local to this test, while app_ would live on until the next init().
    // Dropping the app here makes sure it is gone before the files of its runner are.
    app_.reset();
}

// Uses an updater of its own, with no app around it, so no hook is set at first. The count must
// rise inside the call, as nothing here turns an event loop.
void TestAppShell::preparingAnInstallationWithoutHookCompletesAtOnce() {
    RecordingUpdater updater(journal_);
    int completions = 0;
    updater.prepareToInstall([&completions] { ++completions; });
    QCOMPARE(completions, 1);

    // This hook drops the completion it is given. If the empty function set next did not replace
    // it, the count would stay at 1 instead of reaching 2.
    updater.setPrepareToInstall([](const UpdaterController::Completion&) {});
    updater.setPrepareToInstall({});
    updater.prepareToInstall([&completions] { ++completions; });
    QCOMPARE(completions, 2);
}

// Start-up has not run when the updater is asked, so there is no process to wait for. The
// completion has to arrive within the call itself.
void TestAppShell::preparingAnInstallationWithoutRunnerCompletesAtOnce() {
    makeApp(false);
    bool completed = false;
    updater_->prepareToInstall([&completed] { completed = true; });
    QVERIFY(completed);
}

void TestAppShell::preparingAnInstallationWaitsForTheRunnersExit() {
    ScriptedBundle scripted;
    scripted.writeRunner("exec cat >/dev/null");
    fakes_.bundle.sharedSupport = scripted.sharedSupport();
    makeApp(true);
    // The process must be running before the updater is asked; otherwise the completion would come
    // at once, as in the test above, and the check for a delayed one would fail.
    QTRY_COMPARE(fakes_.log.count("[APP] Camera calibration service started pid="), 1);

    bool completed = false;
    updater_->prepareToInstall([&completed] { completed = true; });
    // Checked without an event loop turn in between, so it proves that the completion waits. Once
    // it does arrive, the log must already hold the exit line.
    QVERIFY(!completed);
    QTRY_VERIFY(completed);
    QCOMPARE(fakes_.log.count("[APP] Camera calibration service exited status="), 1);
}

// Start-up never runs here, so the status can leave its initial waiting state only through the
// signal. With no shared-support folder the start attempt ends in RunnerUnavailable, and that
// change is the proof that a start was attempted, within the emit itself.
void TestAppShell::failedInstallationStartsTheRunnerAgain() {
    makeApp(false);
    emit updater_->installationFailed();
    QCOMPARE(app_->runner().status().kind(), CalibrationStatus::Case::RunnerUnavailable);
}

// The switch counts at any position after the program name and must match in full: one missing
// letter is enough to be ignored. Unknown arguments are passed over and do not stop the search.
void TestAppShell::arguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("allowOutsideApplications");

    QTest::newRow("none") << QStringList{"TandoCameraCalibration"} << false;
    QTest::newRow("the switch") << QStringList{"app", "--allow-outside-applications"} << true;
    QTest::newRow("among unknown arguments")
        << QStringList{"app", "-psn_0_1", "--allow-outside-applications", "extra"} << true;
    QTest::newRow("only unknown arguments") << QStringList{"app", "--verbose", "x"} << false;
    QTest::newRow("a near miss") << QStringList{"app", "--allow-outside-application"} << false;
    QTest::newRow("program name is no switch")
        << QStringList{"--allow-outside-applications"} << false;
}

void TestAppShell::arguments() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, allowOutsideApplications);

    QCOMPARE(AppArguments::parse(arguments).allowOutsideApplications, allowOutsideApplications);
}

void TestAppShell::qpaPlatform_data() {
    QTest::addColumn<QStringList>("variables");  // NAME=value
    QTest::addColumn<QStringList>("arguments");
    // What the program imposes on Qt before it starts. Empty means that the user has already
    // chosen and nothing is imposed.
    QTest::addColumn<QByteArray>("forced");
    // The platform Qt ended up with. It is a separate input because the log line is written from
    // the choice and the outcome together.
    QTest::addColumn<QString>("platformInUse");
    QTest::addColumn<QString>("logLine");

    const QStringList noArguments{"app"};
    QTest::newRow("no display") << QStringList{"HOME=/root"} << noArguments
                                << QByteArray("offscreen") << "offscreen"
                                << "[APP] Display: offscreen (no X11 or Wayland display: the "
                                   "status goes to standard output)";
    // A variable that is set but empty counts as no display, so this row expects the same as the
    // one without the variables.
    QTest::newRow("empty display") << QStringList{"DISPLAY=", "WAYLAND_DISPLAY="} << noArguments
                                   << QByteArray("offscreen") << "offscreen"
                                   << "[APP] Display: offscreen (no X11 or Wayland display: the "
                                      "status goes to standard output)";
    QTest::newRow("X11") << QStringList{"DISPLAY=:0"} << noArguments << QByteArray("xcb") << "xcb"
                         << "[APP] Display: xcb (X server at DISPLAY=:0: the panel opens next to "
                            "the status item)";
    // This row and the next have the same environment and the same forced value. Qt tries the list
    // from left to right, so xcb in use means the X server answered, and wayland in use means it
    // did not; the log line has to tell the two apart.
    QTest::newRow("XWayland beside Wayland")
        << QStringList{"DISPLAY=:1", "WAYLAND_DISPLAY=wayland-0"} << noArguments
        << QByteArray("xcb;wayland") << "xcb"
        << "[APP] Display: xcb (X server at DISPLAY=:1: the panel opens next to the status item, "
           "preferred to Wayland)";
    QTest::newRow("X server gone, Wayland left")
        << QStringList{"DISPLAY=:1", "WAYLAND_DISPLAY=wayland-0"} << noArguments
        << QByteArray("xcb;wayland") << "wayland"
        << "[APP] Display: wayland (no X server answers at DISPLAY=:1: the panel opens as an "
           "ordinary window, placed by the compositor)";
    QTest::newRow("Wayland only")
        << QStringList{"WAYLAND_DISPLAY=wayland-0"} << noArguments << QByteArray("wayland")
        << "wayland"
        << "[APP] Display: wayland (Wayland without an X server: the panel opens as an ordinary "
           "window, placed by the compositor)";
    QTest::newRow("platform chosen by the user")
        << QStringList{"QT_QPA_PLATFORM=wayland", "DISPLAY=:1", "WAYLAND_DISPLAY=wayland-0"}
        << noArguments << QByteArray() << "wayland"
        << "[APP] Display: wayland (chosen by QT_QPA_PLATFORM)";
    // Qt accepts its options with one dash or two, so both spellings must count as the user's
    // choice and leave the forced value empty.
    for (const QString& option : {QStringLiteral("-platform"), QStringLiteral("--platform")}) {
        QTest::addRow("platform chosen with %s", qPrintable(option))
            << QStringList{"DISPLAY=:1", "WAYLAND_DISPLAY=wayland-0"}
            << QStringList{"app", option, "wayland"} << QByteArray() << "wayland"
            << "[APP] Display: wayland (chosen with -platform)";
    }
    // The program's own name is no option, whatever it is called.
    QTest::newRow("program called -platform")
        << QStringList{"DISPLAY=:0"} << QStringList{"-platform"} << QByteArray("xcb") << "xcb"
        << "[APP] Display: xcb (X server at DISPLAY=:0: the panel opens next to the status item)";
}

void TestAppShell::qpaPlatform() {
    QFETCH(QStringList, variables);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, forced);
    QFETCH(QString, platformInUse);
    QFETCH(QString, logLine);

    // Starts empty and not from the system environment, so the display variables of the machine
    // running the test cannot change a result.
    QProcessEnvironment environment;
    for (const QString& variable : variables) {
        // Splits at the first equals sign: "DISPLAY=:0" gives DISPLAY and ":0", and "DISPLAY="
        // gives DISPLAY with an empty value. Any further equals sign would stay in the value.
        environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
    }
    const DisplayPlatformChoice choice = chooseDisplayPlatform(environment, arguments);
    QCOMPARE(choice.forced, forced);
    QCOMPARE(choice.logLine(platformInUse), logLine);
}

void TestAppShell::desktopSession_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("desktop");
    QTest::newRow("X11") << "xcb" << true;
    QTest::newRow("Wayland") << "wayland" << true;
    QTest::newRow("offscreen") << "offscreen" << false;
    QTest::newRow("minimal") << "minimal" << false;
}

// Only a platform that shows windows to a person gets the tray icon, panel and welcome window.
void TestAppShell::desktopSession() {
    QFETCH(QString, platform);
    QFETCH(bool, desktop);
    QCOMPARE(hasDesktopSession(platform), desktop);
}

// Only where a client cannot place its windows does the panel become an ordinary window.
void TestAppShell::panelPresentation_data() {
    using Presentation = StatusMenuPanel::Presentation;
    QTest::addColumn<QString>("platform");
    QTest::addColumn<Presentation>("presentation");
    QTest::newRow("X11") << "xcb" << Presentation::PopupAtStatusItem;
    QTest::newRow("Wayland") << "wayland" << Presentation::OrdinaryWindow;
    // The Wayland platform goes by more than one name, so a comparison with "wayland" alone would
    // get this row wrong.
    QTest::newRow("Wayland, EGL plug-in") << "wayland-egl" << Presentation::OrdinaryWindow;
    QTest::newRow("offscreen") << "offscreen" << Presentation::PopupAtStatusItem;
}

void TestAppShell::panelPresentation() {
    QFETCH(QString, platform);
    QFETCH(StatusMenuPanel::Presentation, presentation);
    // Written with its namespace because the test slot of the same name hides the free function
    // inside this class.
    QCOMPARE(tando::app::panelPresentation(platform), presentation);
}

// Answers are separated by semicolons and used up one per alert. Without a usable answer the first
// button, "Go", is taken and the output says why.
void TestAppShell::cannedAlerts_data() {
    QTest::addColumn<QString>("answers");
    QTest::addColumn<QStringList>("chosen");  // for two alerts with the buttons "Go" and "Stop"
    QTest::addColumn<QString>("output");

    QTest::newRow("in order") << "Stop;Go" << QStringList{"Stop", "Go"}
                              << "Alert: Run? | Now.\nAlert answer: Stop\n"
                                 "Alert: Run? | Now.\nAlert answer: Go\n";
    QTest::newRow("run out") << "Stop" << QStringList{"Stop", "Go"}
                             << "Alert: Run? | Now.\nAlert answer: Stop\n"
                                "Alert: Run? | Now.\n"
                                "Alert answered by default (no canned answer left): Go\n";
    // The unknown answer is used up as well: "Halt" makes the first alert fall back to "Go", and
    // the second alert goes on with "Stop".
    QTest::newRow("no such button")
        << "Halt;Stop" << QStringList{"Go", "Stop"}
        << "Alert: Run? | Now.\nAlert answered by default (\"Halt\" is no button): Go\n"
           "Alert: Run? | Now.\nAlert answer: Stop\n";
}

void TestAppShell::cannedAlerts() {
    QFETCH(QString, answers);
    QFETCH(QStringList, chosen);
    QFETCH(QString, output);

    FILE* file = std::tmpfile();
    QVERIFY(file);
    {
        CannedAlerts alerts(answers, file);
        const Alert alert{Alert::Style::Warning, "Run?", "Now.", {"Go", "Stop"}};
        // The elements of a braced list are evaluated from left to right, so the first call gets
        // the first answer. Arguments of an ordinary function call would not give that guarantee.
        QCOMPARE((QStringList{alerts.ask(alert), alerts.ask(alert)}), chosen);
    }
    // The same stream is written and then read, and C requires a repositioning call between the
    // two. It also sets reading back to the start.
    std::rewind(file);
    QByteArray written(4096, '\0');
    // Cuts the buffer down to the bytes really read. Output beyond 4096 bytes would be lost, so
    // longer tables need a larger buffer.
    written.resize(qsizetype(std::fread(written.data(), 1, written.size(), file)));
    std::fclose(file);
    QCOMPARE(QString::fromUtf8(written), output);
}

// Runs with a core application and no GUI, so the tests need no display, yet they still have the
// event loop that start-up depends on.
QTEST_GUILESS_MAIN(TestAppShell)
#include "tst_app_shell.moc"
