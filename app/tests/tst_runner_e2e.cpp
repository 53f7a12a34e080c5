// The real runner on the simulated USB bus, driven by the application core and by the bundled
// application: a virtual Full Spectrum camera is calibrated, calibrated again on "reapply", and
// the runner stops in order with its last lines in the log; a log folder on a full disk owns up
// to the runner's lines it lost once space returns.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <cerrno>
#include <cstring>
#include <memory>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "core/log_store.h"
#include "core/runner_controller.h"
#include "fakes.h"
#include "log_reconciliation.h"
#include "platform/linux/boot_clock.h"
#include "platform/linux/linux_bundle.h"
#include "platform/linux/system_wall_clock.h"
#include "test_binaries.h"

using namespace tando::app;
using namespace tando::app::test;
using Case = CalibrationStatus::Case;

namespace {

constexpr int kTimeoutMs = 20000;
const QString kLocation = QStringLiteral("0x14100000");

// The runner may report "configuring" more than once before the camera is configured.
bool passesThroughConfiguring(const QList<Case>& statuses, Case first) {
    if (statuses.size() < 3 || statuses.first() != first || statuses.last() != Case::Configured) {
        return false;
    }
    const QList<Case> between = statuses.mid(1, statuses.size() - 2);
    return std::all_of(between.cbegin(), between.cend(),
                       [](Case c) { return c == Case::Configuring; });
}

// The last entries of a log, without their time stamps.
QStringList lastMessages(const QByteArray& log, qsizetype count) {
    QStringList messages;
    for (const QByteArray& line : log.split('\n')) {
        if (!line.isEmpty()) {
            messages.append(QString::fromUtf8(line.mid(line.indexOf(' ') + 1)));
        }
    }
    return messages.mid(messages.size() - count);
}

bool endsInOrder(const QStringList& messages) {
    static const QRegularExpression done(
        QStringLiteral("^\\[RUNNER\\] \\S+ \\S+ \\[INFO\\] Done\\.$"));
    return messages.size() == 2 && done.match(messages.first()).hasMatch() &&
           messages.last() == QStringLiteral("[APP] Camera calibration service exited status=0");
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The application core supervising the runner of a bundle, with every status it showed.
struct Supervision {
    Supervision(const Bundle& bundle, LogSink& log, const WallClock& wallClock)
        : runner({bundle, log, clipboard, fileBrowser, clock, wallClock}) {
        QObject::connect(&runner, &RunnerController::statusChanged, &runner,
                         [this] { statuses.append(runner.status().kind()); });
    }

    FakeClipboard clipboard;
    FakeFileBrowser fileBrowser;
    const BootClock clock;
    RunnerController runner;
    QList<Case> statuses;
};

// A small tmpfs on a folder, in a mount namespace private to this process, made on first use:
// nothing outside sees the mount, and it goes with the process however a test ends. Threads
// and children started from the main thread afterwards share the namespace.
class SmallTmpfs {
  public:
    explicit SmallTmpfs(const QString& folder)
        : mountPoint_(QFile::encodeName(folder)), filler_(folder + "/filler") {
        static bool privateNamespace = false;
        if (!privateNamespace) {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                whyNot_ = "a private mount namespace is not permitted here: " +
                          QString::fromLocal8Bit(std::strerror(errno));
                return;
            }
            privateNamespace = true;
        }
        if (::mount("tando-logs", mountPoint_.constData(), "tmpfs",
                    MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=256k,mode=0700") != 0) {
            whyNot_ = "mounting a tmpfs is not permitted here: " +
                      QString::fromLocal8Bit(std::strerror(errno));
        }
    }
    ~SmallTmpfs() {
        if (whyNot_.isEmpty()) {
            ::umount2(mountPoint_.constData(), MNT_DETACH);
        }
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    // Empty once mounted.
    QString whyNot() const { return whyNot_; }
    // Takes every free block with a file of its own.
    bool fill() {
        if (!filler_.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            return false;
        }
        const QByteArray chunk(16 * 1024, 'f');
        while (filler_.write(chunk) == chunk.size()) {
        }
        while (filler_.write("f", 1) == 1) {
        }
        return true;
    }
    bool makeRoom() { return filler_.remove(); }

  private:
    const QByteArray mountPoint_;
    QFile filler_;
    QString whyNot_;
};

// The padding that makes a line of `fixedLength` bytes plus the padding end a file of `size`
// bytes on a page boundary: the file's last page then takes nothing more once the disk is full.
QString paddingToPageEnd(qint64 size, qint64 fixedLength) {
    const qint64 page = ::sysconf(_SC_PAGESIZE);
    return QString((page - (size + fixedLength) % page) % page, u'.');
}

}  // namespace

class TestRunnerEndToEnd : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void calibratesReappliesAndStops();
    void bundledAppShowsLocalTimeLogsUtcAndQuitsInOrder();
    void lostRunnerLinesAreToldAfterADiskFullSpell();
    void bundledAppTellsTheRunnerLinesItLostOnAFullDisk();

  private:
    QStringList sim(const QStringList& command) const;
    void startWithACalibratedCamera(Supervision& supervision) const;
    qsizetype requestCount() const;

    QTemporaryDir folder_;
    QString socket_;
};

void TestRunnerEndToEnd::initTestCase() {
    QVERIFY(folder_.isValid());
    const QDir root(folder_.path());
    QVERIFY(root.mkpath("bundle/libexec"));
    QVERIFY(QFile::copy(runnerBinary(), root.filePath("bundle/libexec/tando-camera-uvc-runner")));
    qputenv("TANDO_USB_BACKEND", "sim");
    qunsetenv("TANDO_SIM_DEVICES");
}

void TestRunnerEndToEnd::init() {
    // A bus of its own for every test; the runner inherits it.
    socket_ =
        QDir(folder_.path()).filePath(QString::fromLatin1(QTest::currentTestFunction()) + ".sock");
    qputenv("TANDO_SIM_CONTROL", socket_.toUtf8());
}

QStringList TestRunnerEndToEnd::sim(const QStringList& command) const {
    QProcess tool;
    tool.start(usbSimBinary(), QStringList{"--socket", socket_} + command);
    if (!tool.waitForFinished(kTimeoutMs) || tool.exitCode() != 0) {
        return {};
    }
    return QString::fromUtf8(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

void TestRunnerEndToEnd::startWithACalibratedCamera(Supervision& supervision) const {
    supervision.runner.start();
    // The first state line comes after the bus and its socket are up.
    QTRY_COMPARE_WITH_TIMEOUT(supervision.statuses, QList<Case>{Case::Waiting}, kTimeoutMs);
    QCOMPARE(sim({"attach", kLocation, "2b16", "6689", "name=Full%20Spectrum%20Camera"}),
             QStringList{"ok"});
    QTRY_VERIFY_WITH_TIMEOUT(supervision.statuses.contains(Case::Configured), kTimeoutMs);
}

qsizetype TestRunnerEndToEnd::requestCount() const {
    const QStringList listing = sim({"requests", kLocation});
    return listing.isEmpty() ? -1 : listing.size() - 1;  // without the closing "end"
}

void TestRunnerEndToEnd::calibratesReappliesAndStops() {
    const LinuxBundle bundle(folder_.path() + "/bundle");
    const SystemWallClock wallClock;
    auto logs = std::make_unique<LogStore>(folder_.path(), wallClock);
    Supervision supervision(bundle, *logs, wallClock);
    RunnerController& runner = supervision.runner;
    QList<Case>& statuses = supervision.statuses;
    startWithACalibratedCamera(supervision);
    if (QTest::currentTestFailed()) {
        return;
    }
    QVERIFY(passesThroughConfiguring(statuses, Case::Waiting));
    const qsizetype calibrationRequests = requestCount();
    QVERIFY(calibrationRequests > 0);

    statuses.clear();
    runner.reapply();
    QCOMPARE(runner.status().kind(), Case::Configuring);
    QTRY_VERIFY_WITH_TIMEOUT(statuses.contains(Case::Configured), kTimeoutMs);
    QVERIFY(passesThroughConfiguring(statuses, Case::Configuring));
    QTRY_VERIFY_WITH_TIMEOUT(requestCount() > calibrationRequests, kTimeoutMs);

    bool stopped = false;
    runner.stop([&stopped] { stopped = true; });
    QTRY_VERIFY_WITH_TIMEOUT(stopped, kTimeoutMs);

    const QString logPath = logs->currentLogPath();
    logs.reset();  // writes what is still queued
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray content = log.readAll();
    QVERIFY(content.contains("[RUNNER] TANDO_BRIDGE_STATE configured\n"));
    QVERIFY(content.contains("Reapply command accepted for configured locationID=0x14100000"));
    QVERIFY2(endsInOrder(lastMessages(content, 2)), content.constData());
}

void TestRunnerEndToEnd::bundledAppShowsLocalTimeLogsUtcAndQuitsInOrder() {
    const QTimeZone tokyo("Asia/Tokyo");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TZ", "Asia/Tokyo");
    environment.insert("LC_ALL", "C");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_DATA_HOME", folder_.filePath("data"));
    environment.insert("XDG_CONFIG_HOME", folder_.filePath("config"));
    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QDateTime began = QDateTime::currentDateTimeUtc().addSecs(-1);
    app.start(appBinary(), {"--allow-outside-applications"});
    QVERIFY(app.waitForStarted(kTimeoutMs));

    QByteArray statuses;
    const auto shows = [&](const QRegularExpression& pattern) {
        statuses += app.readAllStandardOutput();
        return pattern.match(QString::fromUtf8(statuses)).captured(1);
    };
    const QRegularExpression waiting("(Status: Waiting for camera)");
    QTRY_VERIFY_WITH_TIMEOUT(!shows(waiting).isEmpty(), kTimeoutMs);
    QCOMPARE(sim({"attach", kLocation, "2b16", "6689", "name=Full%20Spectrum%20Camera"}),
             QStringList{"ok"});
    const QRegularExpression detail("Status: Camera configured - (Camera controls ready at .*)\n");
    QTRY_VERIFY_WITH_TIMEOUT(!shows(detail).isEmpty(), kTimeoutMs);
    const QString shown = shows(detail);
    const QDateTime configured = QDateTime::currentDateTimeUtc();

    // The clock may have passed a minute between the report and this reading.
    QStringList expected;
    for (const QDateTime& moment : {configured.addSecs(-60), configured}) {
        expected.append("Camera controls ready at " + moment.toTimeZone(tokyo).toString("HH:mm") +
                        ".");
    }
    QVERIFY2(expected.contains(shown), qPrintable(shown + " not in " + expected.join(", ")));

    app.terminate();
    QVERIFY(app.waitForFinished(kTimeoutMs));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    const QDateTime ended = QDateTime::currentDateTimeUtc().addSecs(1);

    const QByteArray log = readAll(
        folder_.filePath("data/Tando Camera Calibration/Logs/tando-camera-calibration.log"));
    QVERIFY2(endsInOrder(lastMessages(log, 2)), log.constData());
    const QRegularExpression stamp("^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ) ",
                                   QRegularExpression::MultilineOption);
    qsizetype stamps = 0;
    for (const QRegularExpressionMatch& match : stamp.globalMatch(QString::fromUtf8(log))) {
        const QDateTime at = QDateTime::fromString(match.captured(1), Qt::ISODate);
        QVERIFY2(at >= began && at <= ended, qPrintable(match.captured(1)));
        ++stamps;
    }
    QVERIFY(stamps > 0);
}

void TestRunnerEndToEnd::lostRunnerLinesAreToldAfterADiskFullSpell() {
    const QString home = folder_.filePath("disk-full");
    const QString logFolder = home + "/Tando Camera Calibration/Logs";
    QVERIFY(QDir().mkpath(logFolder));
    SmallTmpfs disk(logFolder);
    if (!disk.whyNot().isEmpty()) {
        QSKIP(qPrintable("The disk-full log test needs a small tmpfs, but " + disk.whyNot()));
    }

    const LinuxBundle bundle(folder_.path() + "/bundle");
    FakeWallClock wallClock;  // moved only here, so the tee and the store read the same stamps
    auto logs = std::make_unique<LogStore>(home, wallClock);
    TeeLog tee(*logs, wallClock);
    Supervision supervision(bundle, tee, wallClock);
    RunnerController& runner = supervision.runner;
    QList<Case>& statuses = supervision.statuses;
    startWithACalibratedCamera(supervision);
    if (QTest::currentTestFailed()) {
        return;
    }
    logs->drain();

    // The log's last page would take a few more lines on a full disk; an entry that ends the
    // file on a page boundary leaves it none (unless the runner has more to say meanwhile).
    const QString logPath = logs->currentLogPath();
    const QString padding = QStringLiteral("[TEST] padding ");
    const qint64 stampBlankAndLineFeed = 20 + 1 + 1;
    tee.append(padding +
               paddingToPageEnd(QFileInfo(logPath).size(), stampBlankAndLineFeed + padding.size()));
    logs->drain();
    const bool noRoomLeft = QFileInfo(logPath).size() % ::sysconf(_SC_PAGESIZE) == 0;
    const qsizetype appendedBeforeTheSpell = tee.entries.size();
    QVERIFY(disk.fill());

    // Reapply until a whole round of lines finds no room, and at least twice, so the first and
    // the last lost entry differ in time.
    qint64 sizeBefore = -1;
    for (int round = 0; round < 2 || QFileInfo(logPath).size() != sizeBefore; ++round) {
        QVERIFY2(round < 10, "the full disk still takes every line");
        sizeBefore = QFileInfo(logPath).size();
        wallClock.advance(std::chrono::seconds(1));
        statuses.clear();
        runner.reapply();
        QTRY_VERIFY_WITH_TIMEOUT(statuses.contains(Case::Configured), kTimeoutMs);
        logs->drain();
    }
    const qsizetype appendedByTheEnd = tee.entries.size();

    QVERIFY(disk.makeRoom());
    wallClock.advance(std::chrono::seconds(1));
    statuses.clear();
    runner.reapply();
    QTRY_VERIFY_WITH_TIMEOUT(statuses.contains(Case::Configured), kTimeoutMs);
    bool stopped = false;
    runner.stop([&stopped] { stopped = true; });
    QTRY_VERIFY_WITH_TIMEOUT(stopped, kTimeoutMs);
    logs.reset();  // writes what is still queued

    const QByteArray content = readAll(logPath);
    QList<LostEntriesLine> told;
    const QString mismatch = reconcileLog(tee.entries, content, told);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch + "\n" + QString::fromUtf8(content)));
    QCOMPARE(told.size(), 1);
    QVERIFY(told.first().count > 0);
    if (noRoomLeft) {
        QCOMPARE(told.first().count, appendedByTheEnd - appendedBeforeTheSpell);
    }
    QVERIFY(told.first().fromRunner > 0);
    QCOMPARE(told.first().reason, QStringLiteral("No space left on device"));
    QCOMPARE(told.first().last, tee.entries.at(appendedByTheEnd - 1).stamp.toString(Qt::ISODate));
}

void TestRunnerEndToEnd::bundledAppTellsTheRunnerLinesItLostOnAFullDisk() {
    const QString data = folder_.filePath("disk-full-data");
    const QString logFolder = data + "/Tando Camera Calibration/Logs";
    QVERIFY(QDir().mkpath(logFolder));
    SmallTmpfs disk(logFolder);
    if (!disk.whyNot().isEmpty()) {
        QSKIP(qPrintable("The disk-full log test needs a small tmpfs, but " + disk.whyNot()));
    }

    // A copy of the bundle whose runner also copies what it prints to a file: the runner lines
    // the log should hold, in order.
    const QDir bundle(folder_.filePath("copying-bundle"));
    QVERIFY(bundle.mkpath("bin") && bundle.mkpath("libexec"));
    for (const char* file : {"bin/TandoCameraCalibration", "Info.json"}) {
        QVERIFY(QFile::copy(bundleDir() + "/" + file, bundle.filePath(file)));
    }
    QVERIFY(QFile::copy(runnerBinary(), bundle.filePath("libexec/runner")));
    const QString runnerCopy = folder_.filePath("runner-output");
    {
        QFile script(bundle.filePath("libexec/tando-camera-uvc-runner"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(
            "#!/bin/bash\n"
            "exec \"${0%/*}/runner\" \"$@\" > >(exec tee \"$TANDO_TEST_RUNNER_COPY\")\n");
        QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_DATA_HOME", data);
    environment.insert("XDG_CONFIG_HOME", folder_.filePath("disk-full-config"));
    environment.insert("TANDO_TEST_RUNNER_COPY", runnerCopy);
    // A runtime folder of its own, so that an instance another test left running elsewhere is
    // not the one this launch hands over to.
    const QString runtime = folder_.filePath("disk-full-runtime");
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(
        runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    environment.insert("XDG_RUNTIME_DIR", runtime);
    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(bundle.filePath("bin/TandoCameraCalibration"), {"--allow-outside-applications"});
    QVERIFY(app.waitForStarted(kTimeoutMs));
    QByteArray shown;
    const auto times = [&](const char* status) {
        shown += app.readAllStandardOutput();
        return shown.count(QByteArray("Status: ") + status);
    };
    const auto detachAndAttach = [&] {
        const qsizetype waiting = times("Waiting for camera");
        const qsizetype configured = times("Camera configured");
        return sim({"detach", kLocation}) == QStringList{"ok"} &&
               QTest::qWaitFor([&] { return times("Waiting for camera") > waiting; }, kTimeoutMs) &&
               sim({"attach", kLocation, "2b16", "6689", "name=Full%20Spectrum%20Camera"}) ==
                   QStringList{"ok"} &&
               QTest::qWaitFor([&] { return times("Camera configured") > configured; }, kTimeoutMs);
    };
    QTRY_COMPARE_WITH_TIMEOUT(times("Waiting for camera"), 1, kTimeoutMs);
    QCOMPARE(sim({"attach", kLocation, "2b16", "6689", "name=Full%20Spectrum%20Camera"}),
             QStringList{"ok"});
    QTRY_COMPARE_WITH_TIMEOUT(times("Camera configured"), 1, kTimeoutMs);

    // As above, a line of its own ends the log on a page boundary, here from outside.
    const QString logPath = logFolder + "/tando-camera-calibration.log";
    {
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::WriteOnly | QIODevice::Append));
        const QString line =
            QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + " [TEST] padding ";
        log.write((line + paddingToPageEnd(log.size(), line.size() + 1) + '\n').toUtf8());
    }
    QVERIFY(disk.fill());
    qint64 sizeBefore = -1;
    for (int round = 0; round < 2 || QFileInfo(logPath).size() != sizeBefore; ++round) {
        QVERIFY2(round < 10, "the full disk still takes every line");
        sizeBefore = QFileInfo(logPath).size();
        QVERIFY(detachAndAttach());
    }
    QVERIFY(disk.makeRoom());
    QVERIFY(detachAndAttach());
    app.terminate();
    QVERIFY(app.waitForFinished(kTimeoutMs));

    const QString log = QString::fromUtf8(readAll(logPath));
    QList<tando::app::test::LostEntriesLine> told;
    QStringList runnerBefore;
    QStringList runnerAfter;
    for (const QString& line : log.split('\n', Qt::SkipEmptyParts)) {
        if (const auto lost = tando::app::test::parseLostEntriesLine(line)) {
            told.append(*lost);
        } else if (const qsizetype tag = line.indexOf(" [RUNNER] "); tag == 20) {
            (told.isEmpty() ? runnerBefore : runnerAfter).append(line.mid(tag + 10));
        }
    }
    QCOMPARE(told.size(), 1);
    QVERIFY(told.first().fromRunner > 0 && told.first().count >= told.first().fromRunner);
    QCOMPARE(told.first().reason, QStringLiteral("No space left on device"));
    // The copy may lack the last lines if it is read before its writer ended.
    const QStringList printed =
        QString::fromUtf8(readAll(runnerCopy)).split('\n', Qt::SkipEmptyParts);
    const qsizetype resumed = runnerBefore.size() + told.first().fromRunner;
    QCOMPARE(printed.mid(0, runnerBefore.size()), runnerBefore);
    QVERIFY(printed.size() > resumed);
    QCOMPARE(printed.mid(resumed, runnerAfter.size()),
             runnerAfter.mid(0, printed.size() - resumed));
}

QTEST_GUILESS_MAIN(TestRunnerEndToEnd)
#include "tst_runner_e2e.moc"
