// The real application from a copy of the built bundle in a fresh home's Applications folder,
// updating itself from a feed that scripts/make-update signed with a key pair made here. The
// test build takes the public key from TANDO_TEST_UPDATE_PUBLIC_KEY; the feed address comes
// from the settings key. With no web activity the update controller installs at once; after
// web activity it waits for a quiet time that the test build shortens to kQuietSeconds.
#include <signal.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "platform/linux/updates/bundle_folders.h"
#include "platform/linux/user_settings_store.h"
#include "platform/settings_keys.h"
#include "test_binaries.h"
#include "update_test_support.h"

using namespace tando::app;
using namespace tando::app::test;

namespace {

constexpr int kTimeoutMs = 30000;
constexpr int kQuietSeconds = 4;

// A status request from the web application's development origin: web activity for the
// runner, which tells the application.
bool requestBridgeStatus() {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, 47831);
    if (!socket.waitForConnected(kTimeoutMs)) {
        return false;
    }
    socket.write(
        "GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1:47831\r\n"
        "Origin: http://127.0.0.1:5173\r\nConnection: close\r\n\r\n");
    QByteArray reply;
    while (socket.waitForReadyRead(kTimeoutMs)) {
        reply += socket.readAll();
    }
    return reply.startsWith("HTTP/1.1 200 ");
}

bool copyBundle(const QString& to, const QByteArray& bundleVersion) {
    for (const char* program : {"bin/TandoCameraCalibration", "libexec/tando-camera-uvc-runner"}) {
        QDir().mkpath(QFileInfo(to + "/" + program).absolutePath());
        if (!QFile::copy(bundleDir() + "/" + program, to + "/" + program)) {
            return false;
        }
    }
    return writeFile(to + "/Info.json", R"({"CFBundleShortVersionString": "1.1.)" + bundleVersion +
                                            R"(", "CFBundleVersion": ")" + bundleVersion + "\"}");
}

// The process, other than excluded, that runs the application of the bundle at path.
std::optional<qint64> processRunning(const QString& bundlePath, qint64 excluded) {
    const QString program = bundlePath + "/bin/TandoCameraCalibration";
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (numeric && pid != excluded &&
            QFileInfo("/proc/" + entry + "/exe").symLinkTarget() == program) {
            return pid;
        }
    }
    return std::nullopt;
}

}  // namespace

class TestUpdatesEndToEnd : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void updatesFromTheSignedFeed();
    void updatesDespiteASlowShutdown_data();
    void updatesDespiteASlowShutdown();
    void refusesATamperedArchive();
    void leavesTheUsersFoldersAlone_data();
    void leavesTheUsersFoldersAlone();
    void publishesEachVersionBesideTheLast();
    void refusesToPublish_data();
    void refusesToPublish();
    void signsForNoLongerThanTheCap_data();
    void signsForNoLongerThanTheCap();
    void rollsBackAVersionThatDoesNotStart_data();
    void rollsBackAVersionThatDoesNotStart();
    void healthyVersionOutlivesItsSupervisor();
    void keepsAVersionQuitDuringItsTrial();
    void runsTheNewVersionWhenThePreviousIsGone();
    void refusesABundleThatIsTheApplicationsFolder();
    void restartsIntoThePackagedVersion();

  private:
    QString bundlePath() const { return root_->filePath("home/Applications/Tando Camera Helper"); }
    QString log() const {
        return QString::fromUtf8(readFile(
            root_->filePath("data/Tando Camera Calibration/Logs/tando-camera-calibration.log")));
    }
    void publishRelease();
    void publishAfresh();
    void runMakeUpdate(QProcess& makeUpdate, bool forTests);
    std::optional<qint64> awaitNewVersion();
    QString publishedArchiveName() const;
    void startApplication(const QString& bundle, const QStringList& arguments = {},
                          const QProcessEnvironment& extra = {});

    std::unique_ptr<QTemporaryDir> root_;
    QString publicKey_;
    QProcess application_;
};

void TestUpdatesEndToEnd::init() {
    root_ = std::make_unique<QTemporaryDir>();
    QVERIFY(copyBundle(bundlePath(), "1"));
    QVERIFY(copyBundle(root_->filePath("release"), "2"));
    QVERIFY(QDir().mkpath(root_->filePath("runtime")));
    QVERIFY(QFile::setPermissions(root_->filePath("runtime"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QProcess keygen;
    keygen.start(updateSignBinary(), {"keygen", root_->filePath("secret.key")});
    QVERIFY(keygen.waitForFinished() && keygen.exitCode() == 0);
    publicKey_ = QString::fromLatin1(keygen.readAllStandardOutput().trimmed());

    publishRelease();

    // The settings file that the application reads from this configuration home.
    UserSettingsStore(root_->filePath("config/Tando/TandoCameraCalibration.ini"))
        .setValue(settings_keys::kUpdateFeedUrl,
                  QUrl::fromLocalFile(root_->filePath("server/feed.json")).toString());
}

void TestUpdatesEndToEnd::publishRelease() {
    QProcess makeUpdate;
    runMakeUpdate(makeUpdate, true);
    QVERIFY2(makeUpdate.exitCode() == 0, makeUpdate.readAllStandardError().constData());
}

// Published afresh: make-update keeps an archive of the same version that it finds.
void TestUpdatesEndToEnd::publishAfresh() {
    QVERIFY(QDir(root_->filePath("server")).removeRecursively());
    publishRelease();
}

// The new version, started by the update's supervisor once the old one has ended.
std::optional<qint64> TestUpdatesEndToEnd::awaitNewVersion() {
    if (!application_.waitForFinished(kTimeoutMs)) {
        return std::nullopt;
    }
    // Looked for as the other tests here do, while the event loop runs.
    const QDeadlineTimer deadline(kTimeoutMs);
    while (!deadline.hasExpired()) {
        if (auto updated = processRunning(bundlePath(), application_.processId())) {
            return updated;
        }
        QTest::qWait(20);
    }
    return std::nullopt;
}

void TestUpdatesEndToEnd::runMakeUpdate(QProcess& makeUpdate, bool forTests) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TANDO_UPDATE_SIGN", updateSignBinary());
    // The bundles here are copies of the test build.
    if (forTests) {
        environment.insert("TANDO_MAKE_UPDATE_FOR_TESTS", "1");
    }
    makeUpdate.setProcessEnvironment(environment);
    makeUpdate.start(makeUpdateScript(), {root_->filePath("release"), root_->filePath("secret.key"),
                                          root_->filePath("server")});
    QVERIFY(makeUpdate.waitForFinished());
}

void TestUpdatesEndToEnd::cleanup() {
    if (application_.state() != QProcess::NotRunning) {
        application_.kill();
        application_.waitForFinished();
    }
    // A version that a failed test left running, started by the update rather than by the test,
    // wherever that update put it.
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (numeric &&
            QFileInfo("/proc/" + entry + "/exe").symLinkTarget().startsWith(root_->path() + "/")) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
}

void TestUpdatesEndToEnd::startApplication(const QString& bundle, const QStringList& arguments,
                                           const QProcessEnvironment& extra) {
    QProcessEnvironment environment;
    environment.insert("PATH", qEnvironmentVariable("PATH"));
    environment.insert("HOME", root_->filePath("home"));
    environment.insert("XDG_CONFIG_HOME", root_->filePath("config"));
    environment.insert("XDG_DATA_HOME", root_->filePath("data"));
    environment.insert("XDG_CACHE_HOME", root_->filePath("cache"));
    // The instance channel's socket, away from any helper that runs outside this test.
    environment.insert("XDG_RUNTIME_DIR", root_->filePath("runtime"));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("TANDO_USB_BACKEND", "sim");
    environment.insert("TANDO_SIM_CONTROL", root_->filePath("bus.sock"));
    environment.insert("TANDO_TEST_ALERT_ANSWERS", "");
    environment.insert("TANDO_TEST_UPDATE_PUBLIC_KEY", publicKey_);
    environment.insert("TANDO_TEST_UPDATE_QUIET_SECONDS", QString::number(kQuietSeconds));
    environment.insert(extra);
    application_.setProcessEnvironment(environment);
    application_.setProcessChannelMode(QProcess::ForwardedChannels);
    application_.start(bundle + "/bin/TandoCameraCalibration", arguments);
    QVERIFY(application_.waitForStarted());
}

void TestUpdatesEndToEnd::updatesFromTheSignedFeed() {
    const QString otherApplication = root_->filePath("home/Applications/Other App/run");
    QVERIFY(writeFile(otherApplication, "#!/bin/sh\n", true));
    startApplication(bundlePath());
    // The old version ends by itself once the new one has started.
    QVERIFY2(application_.waitForFinished(kTimeoutMs), qPrintable(log()));
    QCOMPARE(application_.exitStatus(), QProcess::NormalExit);
    QCOMPARE(application_.exitCode(), 0);

    std::optional<qint64> updated;
    QTRY_VERIFY_WITH_TIMEOUT((updated = processRunning(bundlePath(), application_.processId())),
                             kTimeoutMs);
    // The new version removes the old folder once it runs.
    const BundleFolders folders = BundleFolders::beside(bundlePath());
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(folders.previous), kTimeoutMs);
    QVERIFY(!QFileInfo::exists(folders.incoming));
    QCOMPARE(completeBundleVersion(bundlePath()), "2");
    QVERIFY2(log().contains("[UPDATE] Started version 1.1.2; this one ends."), qPrintable(log()));
    // The log is written by a worker of its own, so its line may follow the removal.
    QTRY_VERIFY2_WITH_TIMEOUT(log().contains("[UPDATE] Removed " + folders.previous + "."),
                              qPrintable(log()), kTimeoutMs);

    // The new version checks too, and finds itself current: nothing more is installed.
    QTRY_VERIFY_WITH_TIMEOUT(log().count("[APP] Camera calibration service started") == 2,
                             kTimeoutMs);
    QCOMPARE(::kill(static_cast<pid_t>(*updated), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!processRunning(bundlePath(), 0), kTimeoutMs);
    QCOMPARE(log().count("[UPDATE] Started version"), 1);
    QCOMPARE(readFile(otherApplication), "#!/bin/sh\n");
}

void TestUpdatesEndToEnd::updatesDespiteASlowShutdown_data() {
    QTest::addColumn<int>("delayMs");  // how long the old version takes to end
    QTest::addColumn<int>("limitMs");  // how long an update waits for that; -1: as shipped

    // The old version still holds its instance channel for two seconds after it has started the
    // new one: the new one must not take that for a running helper and quit.
    QTest::newRow("slow shutdown") << 2000 << -1;
    // Stuck past the limit (shortened here): it is ended, and the new version runs all the same.
    QTest::newRow("shutdown stuck past the limit") << 60000 << 2000;
}

void TestUpdatesEndToEnd::updatesDespiteASlowShutdown() {
    QFETCH(int, delayMs);
    QFETCH(int, limitMs);
    QProcessEnvironment slowShutdown;
    slowShutdown.insert("TANDO_TEST_SHUTDOWN_DELAY_MS", QString::number(delayMs));
    if (limitMs >= 0) {
        slowShutdown.insert("TANDO_TEST_PREDECESSOR_EXIT_LIMIT_MS", QString::number(limitMs));
    }
    startApplication(bundlePath(), {}, slowShutdown);
    QVERIFY2(application_.waitForFinished(kTimeoutMs), qPrintable(log()));
    QCOMPARE(application_.exitStatus(), limitMs >= 0 ? QProcess::CrashExit : QProcess::NormalExit);

    // Once its trial is over.
    const BundleFolders folders = BundleFolders::beside(bundlePath());
    QTRY_VERIFY2_WITH_TIMEOUT(log().contains("[UPDATE] Removed " + folders.previous + "."),
                              qPrintable(log()), kTimeoutMs);
    QCOMPARE(log().count("[APP] Camera calibration service started"), 2);
    const std::optional<qint64> updated = processRunning(bundlePath(), application_.processId());
    QVERIFY(updated);
    QCOMPARE(completeBundleVersion(bundlePath()), "2");
    QVERIFY(!log().contains("rolled back"));
    // A shutdown stretched past the limit is ended here rather than waited for.
    QCOMPARE(::kill(static_cast<pid_t>(*updated), limitMs >= 0 ? SIGKILL : SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!processRunning(bundlePath(), 0), kTimeoutMs);
}

void TestUpdatesEndToEnd::refusesATamperedArchive() {
    const QString archive = root_->filePath("server/tando-camera-helper-2.tar.gz");
    QByteArray bytes = readFile(archive);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    QVERIFY(writeFile(archive, bytes));

    startApplication(bundlePath());
    QTRY_VERIFY_WITH_TIMEOUT(log().contains("[UPDATE] Update deferred after error: "), kTimeoutMs);
    QVERIFY2(log().contains("[UPDATE] Update deferred after error: The downloaded update does "
                            "not match its SHA-256 checksum."),
             qPrintable(log()));

    // Still the old version, still running, with nothing of the download left.
    QCOMPARE(application_.state(), QProcess::Running);
    QCOMPARE(completeBundleVersion(bundlePath()), "1");
    QVERIFY(QDir(root_->filePath("cache")).entryList({"*.tar.gz*"}, QDir::Files).isEmpty());
    application_.terminate();
    QVERIFY(application_.waitForFinished(kTimeoutMs));
    QCOMPARE(application_.exitCode(), 0);
    QVERIFY(!processRunning(bundlePath(), application_.processId()));
}

void TestUpdatesEndToEnd::leavesTheUsersFoldersAlone_data() {
    QTest::addColumn<bool>("link");  // the unpack folder's name is a link to the user's folder

    QTest::newRow("link to the user's folder") << true;
    QTest::newRow("folder with the user's file") << false;
}

void TestUpdatesEndToEnd::leavesTheUsersFoldersAlone() {
    QFETCH(bool, link);
    const BundleFolders folders = BundleFolders::beside(bundlePath());
    const QString documents = root_->filePath("home/Documents");
    QVERIFY(writeFile(documents + "/notes.txt", "the user's notes"));
    if (link) {
        QVERIFY(QFile::link(documents, folders.incoming));
    } else {
        QVERIFY(writeFile(folders.incoming + "/notes.txt", "the user's notes"));
    }
    const QStringList before = entriesBelow(root_->filePath("home"));

    startApplication(bundlePath());
    QTRY_VERIFY_WITH_TIMEOUT(log().contains("[UPDATE] Update deferred after error: "), kTimeoutMs);
    QVERIFY2(log().contains("[UPDATE] Update deferred after error: " + folders.incoming +
                            " holds more than a bundle of this application; it is left alone."),
             qPrintable(log()));

    QCOMPARE(application_.state(), QProcess::Running);
    QCOMPARE(completeBundleVersion(bundlePath()), "1");
    QCOMPARE(entriesBelow(root_->filePath("home")), before);
    QCOMPARE(readFile(link ? documents + "/notes.txt" : folders.incoming + "/notes.txt"),
             "the user's notes");
    application_.terminate();
    QVERIFY(application_.waitForFinished(kTimeoutMs));
}

QString TestUpdatesEndToEnd::publishedArchiveName() const {
    const QJsonObject feed =
        QJsonDocument::fromJson(readFile(root_->filePath("server/feed.json"))).object();
    return QJsonDocument::fromJson(QByteArray::fromBase64(feed["document"].toString().toLatin1()))
        .object()["archiveURL"]
        .toString();
}

void TestUpdatesEndToEnd::publishesEachVersionBesideTheLast() {
    QCOMPARE(publishedArchiveName(), "tando-camera-helper-2.tar.gz");
    const QByteArray second = readFile(root_->filePath("server/tando-camera-helper-2.tar.gz"));
    QVERIFY(!second.isEmpty());

    // A client that read the feed of version 2 still finds its archive once 3 is published.
    QVERIFY(writeFile(root_->filePath("release/Info.json"),
                      R"({"CFBundleShortVersionString": "1.1.3", "CFBundleVersion": "3"})"));
    publishRelease();
    QCOMPARE(publishedArchiveName(), "tando-camera-helper-3.tar.gz");
    QCOMPARE(readFile(root_->filePath("server/tando-camera-helper-2.tar.gz")), second);
    const QByteArray third = readFile(root_->filePath("server/tando-camera-helper-3.tar.gz"));

    // Published again, to renew the feed: the archive a client may be fetching stays as it was.
    publishRelease();
    QCOMPARE(readFile(root_->filePath("server/tando-camera-helper-3.tar.gz")), third);
    QCOMPARE(
        QDir(root_->filePath("server")).entryList(QDir::Files | QDir::Hidden),
        QStringList({"feed.json", "tando-camera-helper-2.tar.gz", "tando-camera-helper-3.tar.gz"}));
}

void TestUpdatesEndToEnd::refusesToPublish_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");

    QTest::newRow("test build") << "test build"
                                << "was built with test hooks";
    // Every client would download it, and refuse it at every check.
    QTest::newRow("file outside the layout")
        << "extra file"
        << "holds README.txt, which clients do not accept in a bundle";
    QTest::newRow("link in place of a program")
        << "link"
        << "/libexec/tando-camera-uvc-runner is not a plain file";
}

void TestUpdatesEndToEnd::refusesToPublish() {
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    QVERIFY(QDir(root_->filePath("server")).removeRecursively());
    if (fault == "extra file") {
        QVERIFY(writeFile(root_->filePath("release/README.txt"), "Read me first."));
    } else if (fault == "link") {
        const QString runner = root_->filePath("release/libexec/tando-camera-uvc-runner");
        QVERIFY(QFile::remove(runner));
        QVERIFY(QFile::link("/bin/true", runner));
    }
    QProcess makeUpdate;
    runMakeUpdate(makeUpdate, fault != "test build");
    QCOMPARE(makeUpdate.exitCode(), 1);
    const QByteArray error = makeUpdate.readAllStandardError();
    QVERIFY2(error.contains(reason.toUtf8()), error.constData());
    QVERIFY(!QFileInfo::exists(root_->filePath("server")));
}

void TestUpdatesEndToEnd::signsForNoLongerThanTheCap_data() {
    QTest::addColumn<QString>("days");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("the cap") << "90" << true;
    QTest::newRow("a day past the cap") << "91" << false;
    QTest::newRow("beyond any calendar") << "2000000000" << false;
    QTest::newRow("none") << "0" << false;
    QTest::newRow("negative") << "-3" << false;
    QTest::newRow("not a number") << "a week" << false;
}

void TestUpdatesEndToEnd::signsForNoLongerThanTheCap() {
    QFETCH(QString, days);
    QFETCH(bool, accepted);
    const QString archive = root_->filePath("server/tando-camera-helper-2.tar.gz");
    QProcess sign;
    sign.start(updateSignBinary(),
               {"feed", root_->filePath("secret.key"), archive, "tando-camera-helper-2.tar.gz",
                root_->filePath("release"), days});
    QVERIFY(sign.waitForFinished());
    QCOMPARE(sign.exitCode(), accepted ? 0 : 1);
    if (accepted) {
        const QJsonObject feed = QJsonDocument::fromJson(sign.readAllStandardOutput()).object();
        const QDateTime expires = QDateTime::fromString(
            QJsonDocument::fromJson(QByteArray::fromBase64(feed["document"].toString().toLatin1()))
                .object()["expires"]
                .toString(),
            Qt::ISODate);
        QVERIFY(expires > QDateTime::currentDateTimeUtc().addDays(89));
    } else {
        QVERIFY(sign.readAllStandardOutput().isEmpty());
        QVERIFY(
            sign.readAllStandardError().contains("VALID_DAYS must be a whole number of days "
                                                 "from 1 to 90"));
    }
}

void TestUpdatesEndToEnd::rollsBackAVersionThatDoesNotStart_data() {
    QTest::addColumn<QByteArray>("application");  // of the new version; empty: the real one
    QTest::addColumn<QByteArray>("runner");       // of the new version; empty: the real one
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("runnerStarts");  // in the log, of all versions together

    QTest::newRow("exits at once")
        << QByteArray("#!/bin/sh\nexit 1\n") << QByteArray()
        << "it exited with status 1 before it reported itself running" << 2;
    QTest::newRow("hangs at start")
        << QByteArray("#!/bin/sh\nexec sleep 600\n") << QByteArray()
        << "it did not report itself running within 20 s, and was stopped" << 2;
    // The application starts, but what it is there for does not.
    QTest::newRow("runner exits at once")
        << QByteArray() << QByteArray("#!/bin/sh\nexit 3\n")
        << "its camera service exited with status 3 before it had run for 5 s" << 3;
}

void TestUpdatesEndToEnd::rollsBackAVersionThatDoesNotStart() {
    QFETCH(QByteArray, application);
    QFETCH(QByteArray, runner);
    QFETCH(QString, reason);
    QFETCH(int, runnerStarts);
    if (!application.isEmpty()) {
        QVERIFY(
            writeFile(root_->filePath("release/bin/TandoCameraCalibration"), application, true));
    }
    if (!runner.isEmpty()) {
        QVERIFY(
            writeFile(root_->filePath("release/libexec/tando-camera-uvc-runner"), runner, true));
    }
    publishAfresh();
    startApplication(bundlePath());
    QVERIFY2(application_.waitForFinished(kTimeoutMs), qPrintable(log()));
    QCOMPARE(application_.exitCode(), 0);

    QTRY_VERIFY2_WITH_TIMEOUT(log().contains("[UPDATE] ERROR: The update to version 2 was rolled "
                                             "back: " +
                                             reason +
                                             ". Version 1 runs again; version 2 is not offered "
                                             "again."),
                              qPrintable(log()), kTimeoutMs + 20000);
    std::optional<qint64> restored;
    QTRY_VERIFY_WITH_TIMEOUT((restored = processRunning(bundlePath(), application_.processId())),
                             kTimeoutMs);
    QCOMPARE(completeBundleVersion(bundlePath()), "1");
    // The old version runs again, checks the same feed, and leaves the version alone.
    QTRY_VERIFY2_WITH_TIMEOUT(
        log().contains("[UPDATE] Version 2 was rolled back before; it is not offered again."),
        qPrintable(log()), kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        log().count("[APP] Camera calibration service started") == runnerStarts, kTimeoutMs);
    const BundleFolders folders = BundleFolders::beside(bundlePath());
    QVERIFY(!QFileInfo::exists(folders.previous));
    QVERIFY(!QFileInfo::exists(folders.incoming));
    QCOMPARE(log().count("[UPDATE] Started version"), 1);
    QCOMPARE(::kill(static_cast<pid_t>(*restored), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!processRunning(bundlePath(), 0), kTimeoutMs);
}

void TestUpdatesEndToEnd::healthyVersionOutlivesItsSupervisor() {
    // Long enough to act before the new version reports.
    QProcessEnvironment slowTrial;
    slowTrial.insert("TANDO_TEST_TRIAL_STEADY_MS", "3000");
    startApplication(bundlePath(), {}, slowTrial);
    const std::optional<qint64> updated = awaitNewVersion();
    QVERIFY2(updated, qPrintable(log()));
    const BundleFolders folders = BundleFolders::beside(bundlePath());
    // The supervisor runs the old program, which the update moved to the previous folder.
    const std::optional<qint64> supervisor = processRunning(folders.previous, 0);
    QVERIFY(supervisor);
    QCOMPARE(::kill(static_cast<pid_t>(*updated), SIGSTOP), 0);
    QCOMPARE(::kill(static_cast<pid_t>(*supervisor), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!processRunning(folders.previous, 0), kTimeoutMs);
    QCOMPARE(::kill(static_cast<pid_t>(*updated), SIGCONT), 0);

    // Its report goes nowhere; it carries on, and the trial is over.
    QTRY_VERIFY2_WITH_TIMEOUT(log().contains("[UPDATE] Removed " + folders.previous + "."),
                              qPrintable(log()), kTimeoutMs);
    QCOMPARE(processRunning(bundlePath(), 0), updated);
    QCOMPARE(completeBundleVersion(bundlePath()), "2");
    QCOMPARE(::kill(static_cast<pid_t>(*updated), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!processRunning(bundlePath(), 0), kTimeoutMs);
}

void TestUpdatesEndToEnd::keepsAVersionQuitDuringItsTrial() {
    QProcessEnvironment slowTrial;
    slowTrial.insert("TANDO_TEST_TRIAL_STEADY_MS", "15000");
    startApplication(bundlePath(), {}, slowTrial);
    const std::optional<qint64> updated = awaitNewVersion();
    QVERIFY2(updated, qPrintable(log()));
    const BundleFolders folders = BundleFolders::beside(bundlePath());
    // The user quits the new version while it is on trial.
    QTRY_VERIFY_WITH_TIMEOUT(log().count("[APP] Camera calibration service started") == 2,
                             kTimeoutMs);
    QCOMPARE(::kill(static_cast<pid_t>(*updated), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!processRunning(bundlePath(), 0), kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!processRunning(folders.previous, 0), kTimeoutMs);
    // Nothing restarted, nothing rolled back or removed.
    QVERIFY2(!log().contains("rolled back"), qPrintable(log()));
    QCOMPARE(completeBundleVersion(bundlePath()), "2");
    QCOMPARE(completeBundleVersion(folders.previous), "1");

    // The next start finishes the trial.
    startApplication(bundlePath());
    QTRY_VERIFY2_WITH_TIMEOUT(log().contains("[UPDATE] Removed " + folders.previous + "."),
                              qPrintable(log()), kTimeoutMs);
    // Its supervisor, which ends once the trial is over.
    QVERIFY(application_.state() == QProcess::NotRunning ||
            application_.waitForFinished(kTimeoutMs));
    QCOMPARE(application_.exitCode(), 0);
    const std::optional<qint64> running = processRunning(bundlePath(), 0);
    QVERIFY(running);
    QCOMPARE(completeBundleVersion(bundlePath()), "2");
    QCOMPARE(::kill(static_cast<pid_t>(*running), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!processRunning(bundlePath(), 0), kTimeoutMs);
}

void TestUpdatesEndToEnd::runsTheNewVersionWhenThePreviousIsGone() {
    // A trial that cannot pass in time, and the previous version removed by hand meanwhile.
    QProcessEnvironment endlessTrial;
    endlessTrial.insert("TANDO_TEST_TRIAL_STEADY_MS", "600000");
    startApplication(bundlePath(), {}, endlessTrial);
    const std::optional<qint64> updated = awaitNewVersion();
    QVERIFY2(updated, qPrintable(log()));
    const BundleFolders folders = BundleFolders::beside(bundlePath());
    QVERIFY(QDir(folders.previous).removeRecursively());

    QTRY_VERIFY2_WITH_TIMEOUT(
        log().contains("[UPDATE] ERROR: The update to version 2 failed its trial: it did not "
                       "report itself running within 20 s, and was stopped; the previous version "
                       "could not be put back: "),
        qPrintable(log()), kTimeoutMs + 20000);
    // The version in the bundle runs on rather than nothing.
    QTRY_VERIFY_WITH_TIMEOUT(log().count("[APP] Camera calibration service started") == 3,
                             kTimeoutMs);
    const std::optional<qint64> running = processRunning(bundlePath(), 0);
    QVERIFY(running);
    QVERIFY(!log().contains("[APP] Launch blocked outside Applications"));
    QCOMPARE(completeBundleVersion(bundlePath()), "2");
    QCOMPARE(::kill(static_cast<pid_t>(*running), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!processRunning(bundlePath(), 0), kTimeoutMs);
}

void TestUpdatesEndToEnd::refusesABundleThatIsTheApplicationsFolder() {
    // Unpacked by hand straight into the Applications folder, beside another application.
    const QString applications = root_->filePath("home/Applications");
    QVERIFY(QDir(bundlePath()).removeRecursively());
    QVERIFY(copyBundle(applications, "1"));
    QVERIFY(writeFile(applications + "/Other App/run", "#!/bin/sh\n", true));
    const QStringList before = entriesBelow(root_->filePath("home"));

    startApplication(applications);
    QVERIFY2(application_.waitForFinished(kTimeoutMs), qPrintable(log()));
    QVERIFY2(log().contains("[APP] Launch blocked outside Applications: " + applications),
             qPrintable(log()));
    QVERIFY(!log().contains("[APP] Camera calibration service started"));
    QCOMPARE(entriesBelow(root_->filePath("home")), before);
}

void TestUpdatesEndToEnd::restartsIntoThePackagedVersion() {
    // Outside the user's Applications folder, as the package installs it under /opt.
    const QString bundle = root_->filePath("opt/tando-camera-helper");
    QVERIFY(copyBundle(bundle, "1"));
    startApplication(bundle, {"--allow-outside-applications"});
    QTRY_VERIFY_WITH_TIMEOUT(log().contains("[APP] Camera calibration service started"),
                             kTimeoutMs);
    // The web application is at work: the restart must wait until it has been quiet.
    QElapsedTimer sinceActivity;
    sinceActivity.start();
    // The runner has started, but its bridge may not listen yet on a busy machine.
    QTRY_VERIFY_WITH_TIMEOUT(requestBridgeStatus(), kTimeoutMs);

    // The package manager upgrades the files under the running helper.
    QVERIFY(writeFile(bundle + "/Info.json.dpkg-new",
                      R"({"CFBundleShortVersionString": "1.1.2", "CFBundleVersion": "2"})"));
    QVERIFY(std::rename(QFile::encodeName(bundle + "/Info.json.dpkg-new").constData(),
                        QFile::encodeName(bundle + "/Info.json").constData()) == 0);

    QTRY_VERIFY_WITH_TIMEOUT(log().contains("[UPDATE] Update available;"), kTimeoutMs);
    QVERIFY2(
        application_.state() == QProcess::NotRunning || application_.waitForFinished(kTimeoutMs),
        qPrintable(log()));
    QVERIFY2(sinceActivity.elapsed() >= kQuietSeconds * 1000,
             qPrintable(QString::number(sinceActivity.elapsed())));
    QCOMPARE(application_.exitCode(), 0);
    std::optional<qint64> restarted;
    QTRY_VERIFY_WITH_TIMEOUT((restarted = processRunning(bundle, application_.processId())),
                             kTimeoutMs);
    // The restarted helper runs the new version: it starts its runner and finds no update.
    QTRY_VERIFY_WITH_TIMEOUT(log().count("[APP] Camera calibration service started") == 2,
                             kTimeoutMs);
    QCOMPARE(log().count("[UPDATE] Update available;"), 1);
    QVERIFY(
        QDir(root_->filePath("opt")).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot) ==
        QStringList{"tando-camera-helper"});
    QCOMPARE(::kill(static_cast<pid_t>(*restarted), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!processRunning(bundle, 0), kTimeoutMs);
}

QTEST_GUILESS_MAIN(TestUpdatesEndToEnd)
#include "tst_updates_e2e.moc"
