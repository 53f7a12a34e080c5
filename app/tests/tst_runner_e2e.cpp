// The real application core with the real runner on the simulated USB bus: a virtual Full
// Spectrum camera is calibrated, calibrated again on "reapply", and the runner stops in order.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/log_store.h"
#include "core/runner_controller.h"
#include "fakes.h"
#include "platform/linux/boot_clock.h"
#include "platform/linux/linux_bundle.h"
#include "platform/linux/system_wall_clock.h"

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

}  // namespace

class TestRunnerEndToEnd : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void calibratesReappliesAndStops();

  private:
    QStringList sim(const QStringList& command) const;
    qsizetype requestCount() const;

    QTemporaryDir folder_;
    QString socket_;
};

void TestRunnerEndToEnd::initTestCase() {
    QVERIFY(folder_.isValid());
    const QDir root(folder_.path());
    QVERIFY(root.mkpath("bundle/libexec"));
    QVERIFY(
        QFile::copy(TANDO_RUNNER_PATH, root.filePath("bundle/libexec/tando-camera-uvc-runner")));
    socket_ = root.filePath("bus.sock");
    qputenv("TANDO_USB_BACKEND", "sim");
    qputenv("TANDO_SIM_CONTROL", socket_.toUtf8());
    qunsetenv("TANDO_SIM_DEVICES");
}

QStringList TestRunnerEndToEnd::sim(const QStringList& command) const {
    QProcess tool;
    tool.start(TANDO_USB_SIM_PATH, QStringList{"--socket", socket_} + command);
    if (!tool.waitForFinished(kTimeoutMs) || tool.exitCode() != 0) {
        return {};
    }
    return QString::fromUtf8(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

qsizetype TestRunnerEndToEnd::requestCount() const {
    const QStringList listing = sim({"requests", kLocation});
    return listing.isEmpty() ? -1 : listing.size() - 1;  // without the closing "end"
}

void TestRunnerEndToEnd::calibratesReappliesAndStops() {
    const LinuxBundle bundle(folder_.path() + "/bundle");
    const SystemWallClock wallClock;
    auto logs = std::make_unique<LogStore>(folder_.path(), wallClock);
    FakeClipboard clipboard;
    FakeFileBrowser fileBrowser;
    const BootClock clock;
    RunnerController runner({bundle, *logs, clipboard, fileBrowser, clock, wallClock});
    QList<Case> statuses;
    connect(&runner, &RunnerController::statusChanged, this,
            [&] { statuses.append(runner.status().kind()); });

    runner.start();
    // The first state line comes after the bus and its socket are up.
    QTRY_COMPARE_WITH_TIMEOUT(statuses, QList<Case>{Case::Waiting}, kTimeoutMs);

    QCOMPARE(sim({"attach", kLocation, "2b16", "6689", "name=Full%20Spectrum%20Camera"}),
             QStringList{"ok"});
    QTRY_VERIFY_WITH_TIMEOUT(statuses.contains(Case::Configured), kTimeoutMs);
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
    QVERIFY2(content.contains("[APP] Camera calibration service exited status=0\n"),
             content.constData());
}

QTEST_GUILESS_MAIN(TestRunnerEndToEnd)
#include "tst_runner_e2e.moc"
