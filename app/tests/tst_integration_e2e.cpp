// The real application from a copy of the built bundle, with a fresh home, configuration and
// data folder, the real runner on the simulated bus, and alerts answered through the test
// builds' TANDO_TEST_ALERT_ANSWERS: refused outside the Applications folders, registered at
// login on the first start inside one, and asking again after it was switched off.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "fakes.h"
#include "integration/login_item_controller.h"
#include "platform/linux/user_settings_store.h"
#include "platform/linux/xdg_autostart_item.h"
#include "test_binaries.h"

using namespace tando::app;
using namespace tando::app::test;

namespace {

// Limits a single wait, not a whole run: in waitForLine the time starts again whenever output
// arrives.
constexpr int kTimeoutMs = 20000;

// One run of the application; its standard output is collected line by line.
class AppRun {
  public:
    AppRun(const QString& program, const QProcessEnvironment& environment) {
        process_.setProcessEnvironment(environment);
        // Errors go straight to the test's own error output, while standard output stays readable
        // for the line checks.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, {});
    }
    // A failed check returns from the test early, with the application possibly still running.
    // Killing it and waiting keeps it from living on into the next test.
    ~AppRun() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    // Blocks on the pipe until a line starts with the prefix; false at the end or time-out.
    bool waitForLine(const QString& prefix) {
        // Lines collected earlier are checked first, so a line that has already arrived is found
        // without waiting.
        while (!hasLine(prefix)) {
            // False means a time-out or the end of the process. Output may still be buffered then,
            // so it is collected and searched one last time.
            if (!process_.waitForReadyRead(kTimeoutMs)) {
                collect();
                return hasLine(prefix);
            }
            collect();
        }
        return true;
    }
    // Ends the run with the terminate signal, as a logout would.
    bool terminate() {
        // The application has to handle the signal and leave with code 0; if the signal itself
        // killed it, the exit would not be a normal one and finish would return false.
        process_.terminate();
        return finish();
    }
    bool finish() {
        const bool finished = process_.waitForFinished(kTimeoutMs);
        collect();
        return finished && process_.exitStatus() == QProcess::NormalExit &&
               process_.exitCode() == 0;
    }
    QStringList lines(const QString& prefix) const {
        QStringList matching;
        for (const QString& line : lines_) {
            if (line.startsWith(prefix)) {
                matching.append(line);
            }
        }
        return matching;
    }
    QString output() const { return lines_.join('\n'); }

  private:
    bool hasLine(const QString& prefix) const { return !lines(prefix).isEmpty(); }
    void collect() {
        // Takes complete lines only. The start of an unfinished line stays in the process buffer
        // until its line feed arrives, so a prefix is never matched against half a line.
        while (process_.canReadLine()) {
            lines_.append(QString::fromUtf8(process_.readLine()).trimmed());
        }
    }

    QProcess process_;
    QStringList lines_;
};

}  // namespace

class TestIntegrationEndToEnd : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();

    // Qt Test runs the slots in this order, and both share one home. The refusal has to come
    // first, because it expects no autostart entry and no stored update version, which a
    // successful start may leave behind.
    void refusedOutsideTheApplicationsFolders();
    void firstStartRegistersAndSwitchingOffAsksAtTheNextStart();

  private:
    QProcessEnvironment environment(const QString& answers) const;
    QString entryPath() const {
        return root_.path() + "/config/autostart/tando-camera-helper.desktop";
    }
    QString log() const;

    QTemporaryDir root_;
};

void TestIntegrationEndToEnd::initTestCase() {
    QVERIFY(root_.isValid());
    QDir root(root_.path());
    // The folders are made beforehand because QFile::copy does not create them.
    QVERIFY(root.mkpath("home/Applications/tando-camera-helper/bin"));
    QVERIFY(root.mkpath("home/Applications/tando-camera-helper/libexec"));
    QVERIFY(root.mkpath("config"));
    for (const char* file :
         {"bin/TandoCameraCalibration", "libexec/tando-camera-uvc-runner", "Info.json"}) {
        QVERIFY(QFile::copy(bundleDir() + "/" + file,
                            root.filePath("home/Applications/tando-camera-helper/") + file));
    }
    // This process reads the application's settings, from the same configuration home.
    qputenv("XDG_CONFIG_HOME", root.filePath("config").toUtf8());
}

QProcessEnvironment TestIntegrationEndToEnd::environment(const QString& answers) const {
    // Starts empty, so the application gets only the variables inserted here and nothing else from
    // the session that runs the tests.
    QProcessEnvironment environment;
    environment.insert("PATH", qEnvironmentVariable("PATH"));
    environment.insert("HOME", root_.path() + "/home");
    environment.insert("XDG_CONFIG_HOME", root_.path() + "/config");
    environment.insert("XDG_DATA_HOME", root_.path() + "/data");
    // Lets the application run without a display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("TANDO_USB_BACKEND", "sim");
    environment.insert("TANDO_SIM_CONTROL", root_.path() + "/bus.sock");
    environment.insert("TANDO_TEST_ALERT_ANSWERS", answers);
    return environment;
}

// A log that cannot be opened reads as empty text, so a check that some text is absent also passes
// when there is no log.
QString TestIntegrationEndToEnd::log() const {
    QFile file(root_.path() + "/data/Tando Camera Calibration/Logs/tando-camera-calibration.log");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void TestIntegrationEndToEnd::refusedOutsideTheApplicationsFolders() {
    AppRun run(appBinary(), environment("Quit"));
    // No signal is sent: the answer "Quit" alone must end the run, with exit code 0.
    QVERIFY2(run.finish(), qPrintable(run.output()));

    // The prefix matches both "Alert:" and "Alert answer:", so the comparison also proves that
    // exactly one alert was shown. Line breaks in the alert are printed as a backslash and an n,
    // which keeps it on one output line.
    QCOMPARE(run.lines("Alert"),
             (QStringList{"Alert: Move Tando Camera Helper to Applications | For reliable startup "
                          "and automatic updates, this app must be installed in Applications."
                          "\\n\\nQuit the app, then move the Tando Camera Helper folder into "
                          "/opt or into Applications in your home folder. Open the copy there "
                          "when the move finishes.",
                          "Alert answer: Quit"}));
    QCOMPARE(run.lines("Status:"), QStringList{});
    QVERIFY2(log().contains("[APP] Launch blocked outside Applications: " + bundleDir()),
             qPrintable(log()));
    QVERIFY(!log().contains("[APP] Camera calibration service started"));
    QVERIFY(!QFile::exists(entryPath()));
    // The update controller never started: it would have recorded the bundle's version.
    QCOMPARE(UserSettingsStore().value("TandoUpdateBaseVersion"), QVariant());
}

void TestIntegrationEndToEnd::firstStartRegistersAndSwitchingOffAsksAtTheNextStart() {
    const QString application =
        root_.path() + "/home/Applications/tando-camera-helper/bin/TandoCameraCalibration";
    {
        AppRun first(application, environment(""));
        // The status line marks the end of the start-up work under test; ending the run before it
        // could miss the registration.
        QVERIFY2(first.waitForLine("Status:"), qPrintable(first.output()));
        QVERIFY2(first.terminate(), qPrintable(first.output()));
        QCOMPARE(first.lines("Alert"), QStringList{});
    }
    QFile entry(entryPath());
    QVERIFY(entry.open(QIODevice::ReadOnly));
    // The line feeds on both sides pin down the whole line: the quoted path of this copy and no
    // arguments after it.
    QVERIFY2(entry.readAll().contains("\nExec=\"" + application.toUtf8() + "\"\n"),
             qPrintable(entryPath()));
    // Names this home because the other test uses the same log file and causes the same message
    // for the built bundle.
    QVERIFY(!log().contains("Launch blocked outside Applications: " + root_.path() + "/home"));

    // The status menu's switch, confirmed.
    {
        UserSettingsStore settings;
        // Uses the same autostart folder, program path and configuration home as the application,
        // so the controller finds the entry from the first run, and the next run finds what is
        // changed here. Only the installation, the alerts and the log are fakes.
        XdgAutostartItem item(root_.path() + "/config/autostart", application);
        FakeInstallation installation;
        FakeAlerts alerts;
        alerts.answers = {"Disable"};
        RecordingLog log;
        LoginItemController controller({item, installation, alerts, settings, log});
        // Reads the present state first; the switch must show as on before turning it off means
        // anything.
        controller.refresh();
        QVERIFY(controller.isEnabled());
        controller.setEnabled(false);
        QVERIFY(!controller.isEnabled());
    }
    QVERIFY(!QFile::exists(entryPath()));

    // The missing entry alone would look like a first start, which registers silently. The alert
    // shows that the switching off was remembered, and the answer must leave the entry absent.
    AppRun next(application, environment("Keep Disabled"));
    QVERIFY2(next.waitForLine("Status:"), qPrintable(next.output()));
    QVERIFY2(next.terminate(), qPrintable(next.output()));
    QCOMPARE(next.lines("Alert"),
             (QStringList{"Alert: Automatic startup disabled | The Tando Camera Helper may not "
                          "calibrate the Full-Spectrum camera before use.",
                          "Alert answer: Keep Disabled"}));
    QVERIFY(!QFile::exists(entryPath()));
}

QTEST_GUILESS_MAIN(TestIntegrationEndToEnd)
#include "tst_integration_e2e.moc"
