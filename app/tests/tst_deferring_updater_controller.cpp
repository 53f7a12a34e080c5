/*
 * Drives DeferringUpdaterController through a simulated day: each test sets a fake clock, plays
 * the update framework by calling its delegate, and reports web activity, sleep and waking.
 * Results are read from the recorded framework calls, the stored settings, the log and the
 * interval of the controller's timer. init() builds a fresh controller before each test and
 * cleanup() destroys it; start() also drops the calls made at start, so later checks can be
 * counted from zero. The expected times follow from two rules: an installation waits for three
 * minutes without web activity, but not beyond three hours from the first detection.
 */
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

#include "fakes.h"
#include "integration/deferring_updater_controller.h"
#include "platform/sleep_wake.h"

using namespace tando::app;
using namespace tando::app::test;
using namespace std::chrono_literals;

namespace {

// Compared with whole log lines by log_.count(), so it must match the controller's wording to the
// letter. The line is logged once when a detection is recorded, which makes its count a measure of
// how many detections were new.
const QString kAvailable =
    "[UPDATE] Update available; install when web activity ends or after three hours.";

// The time must be written as HH:mm:ss; any other form gives an invalid QTime. All times share one
// date, so a test's plan must not cross midnight.
QDateTime at(const QString& time) {
    // A zone with an offset, so nothing relies on UTC.
    return QDateTime(QDate(2026, 3, 14), QTime::fromString(time, "HH:mm:ss"), QTimeZone(3600));
}

}  // namespace

// The controller with the framework played by the test and a clock the test sets. The
// installation timer is a real QTimer: its interval shows the planned time, and shortening
// it to zero lets it fire without waiting.
class TestDeferringUpdaterController : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void startSetsTheFrameworkUpAndChecks();
    void startDoesNothingOutsideApplicationsOrTwice();
    void storedDetectionAtStart_data();
    void storedDetectionAtStart();
    void webActivityChecksAfterSixHours_data();
    void webActivityChecksAfterSixHours();
    void noCheckWhileBusy_data();
    void noCheckWhileBusy();
    void installsAtOnceWithoutActivity();
    void quietTimeAfterActivity();
    void activityDuringThePlanMovesItWhenTheTimerFires();
    void threeHourCap();
    void sleepCancelsThePlanAndWakeRenewsIt();
    void errorBeforeInstallingLeavesTheRunnerAlone();
    void errorDuringInstallationRestartsTheRunnerOnce();
    void willInstallWithoutFindRecordsTheDetectionOnce();
    void laterFindKeepsTheFirstDetection();
    void noUpdateFoundForgetsTheDetection();

  private:
    void start();
    // Relies on the installation timer being a QTimer child of the controller; findChild returns
    // null if there is none, and the first match if there are several.
    QTimer* timer() const { return controller_->findChild<QTimer*>(); }
    // Runs the planned installation now, with the clock at the given time.
    void fireTimerAt(const QString& time);
    void willInstall();

    FakeUpdateFramework framework_;
    FakeInstallation installation_;
    FakeBundle bundle_;
    FakeSettingsStore settings_;
    FakeWallClock clock_;
    SleepWakeSource sleepWake_;
    RecordingLog log_;
    // Declared after the services it is given, so that it would also be destroyed before them. The
    // tests change those services while it runs, as when they move the clock, and it sees the
    // change.
    std::unique_ptr<DeferringUpdaterController> controller_;
    int installs_ = 0;
    QList<UpdaterController::Completion> preparations_;
    int failures_ = 0;
};

// Qt Test runs every test function, and every data row, on the same object, so whatever a test
// leaves in these members would reach the next one. The fakes are therefore reset before the
// controller is built on them.
void TestDeferringUpdaterController::init() {
    framework_ = FakeUpdateFramework{};
    installation_.supported = true;
    bundle_ = FakeBundle{};
    bundle_.info = {{"CFBundleVersion", "7"}};
    settings_ = FakeSettingsStore{};
    clock_.current = at("10:00:00");
    log_.lines.clear();
    installs_ = 0;
    preparations_.clear();
    failures_ = 0;
    controller_ = std::make_unique<DeferringUpdaterController>(DeferringUpdaterController::Services{
        framework_, installation_, bundle_, settings_, clock_, sleepWake_, log_});
    // Keeps the completion instead of running it, so the controller stays in its installing state
    // until a test calls it. The size of the list tells how often the controller asked for the
    // runner to be stopped.
    controller_->setPrepareToInstall([this](UpdaterController::Completion completion) {
        preparations_.append(std::move(completion));
    });
    connect(controller_.get(), &UpdaterController::installationFailed, this,
            [this] { ++failures_; });
}

void TestDeferringUpdaterController::cleanup() {
    controller_.reset();
}

void TestDeferringUpdaterController::start() {
    controller_->start();
    framework_.calls.clear();
}

// Setting the interval of a running QTimer restarts it, so zero makes it fire on the next pass of
// the event loop. The clock has to be moved first, because the controller reads it when the timer
// fires. A failed QVERIFY here leaves only this helper; the calling test goes on.
void TestDeferringUpdaterController::fireTimerAt(const QString& time) {
    QVERIFY(timer()->isActive());
    clock_.current = at(time);
    QSignalSpy fired(timer(), &QTimer::timeout);
    timer()->setInterval(0);
    QVERIFY(fired.wait());
}

void TestDeferringUpdaterController::willInstall() {
    // The callback stands for the framework's own installer, and installs_ counts its runs. The
    // true result means that the controller takes over the moment of installation.
    QVERIFY(framework_.delegate->willInstallUpdateOnQuit([this] { ++installs_; }));
}

void TestDeferringUpdaterController::startSetsTheFrameworkUpAndChecks() {
    controller_->start();

    // The order counts: both download settings are made before the framework starts, and the first
    // check comes after it.
    QCOMPARE(framework_.calls, (QStringList{"create", "automatic checks off",
                                            "automatic downloads on", "start", "check"}));
}

void TestDeferringUpdaterController::startDoesNothingOutsideApplicationsOrTwice() {
    installation_.supported = false;
    controller_->start();
    QCOMPARE(framework_.calls, QStringList{});
    QCOMPARE(settings_.value("TandoUpdateBaseVersion"), QVariant());

    // The refused start must not count as the one start allowed: the next call still creates the
    // framework, and only the call after that is ignored.
    installation_.supported = true;
    controller_->start();
    controller_->start();
    QCOMPARE(framework_.calls.count("create"), 1);
}

void TestDeferringUpdaterController::storedDetectionAtStart_data() {
    QTest::addColumn<QVariant>("bundleVersion");  // invalid: absent
    QTest::addColumn<QVariant>("baseVersion");
    QTest::addColumn<QVariant>("detected");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QVariant>("baseVersionAfter");

    const QVariant date = at("09:00:00");
    const QVariant none;
    QTest::newRow("same version") << QVariant("7") << QVariant("7") << date << true
                                  << QVariant("7");
    // A detection is kept when the bundle's version equals the stored base version and the stored
    // value is a date. Two absent versions count as equal, one absent version does not.
    QTest::newRow("both versions absent") << none << none << date << true << none;
    QTest::newRow("version changed")
        << QVariant("8") << QVariant("7") << date << false << QVariant("8");
    QTest::newRow("no base version yet") << QVariant("7") << none << date << false << QVariant("7");
    QTest::newRow("bundle lost its version") << none << QVariant("7") << date << false << none;
    QTest::newRow("stored detection is not a date")
        << QVariant("7") << QVariant("7") << QVariant("yesterday") << false << QVariant("7");
    QTest::newRow("stored detection is a number")
        << QVariant("7") << QVariant("7") << QVariant(42) << false << QVariant("7");
}

void TestDeferringUpdaterController::storedDetectionAtStart() {
    QFETCH(QVariant, bundleVersion);
    QFETCH(QVariant, baseVersion);
    QFETCH(QVariant, detected);
    QFETCH(bool, kept);
    QFETCH(QVariant, baseVersionAfter);

    bundle_.info.clear();
    if (bundleVersion.isValid()) {
        bundle_.info.insert("CFBundleVersion", bundleVersion);
    }
    if (baseVersion.isValid()) {
        settings_.setValue("TandoUpdateBaseVersion", baseVersion);
    }
    settings_.setValue("TandoUpdateDetectedAt", detected);
    start();
    QCOMPARE(settings_.value("TandoUpdateBaseVersion"), baseVersionAfter);

    // A kept detection is not logged again, and its three hours count from 09:00.
    clock_.current = at("11:59:00");
    controller_->webActivity();
    willInstall();
    QCOMPARE(log_.count(kAvailable), kept ? 0 : 1);
    // Kept: the cap is 09:00 plus three hours, 12:00, which comes before 11:59 plus three minutes,
    // so 60 s remain. Dropped: willInstall() records a new detection at 11:59, the cap moves to
    // 14:59, and the quiet time of 180 s decides.
    QCOMPARE(timer()->interval(), kept ? 60000 : 180000);
}

void TestDeferringUpdaterController::webActivityChecksAfterSixHours_data() {
    QTest::addColumn<QString>("activity");
    QTest::addColumn<bool>("checks");

    QTest::newRow("one hour after the last check") << "11:00:00" << false;
    QTest::newRow("just under six hours") << "15:59:59" << false;
    // The limit is inclusive: 10:00 plus six hours is 16:00:00, and one second earlier there is no
    // check.
    QTest::newRow("six hours") << "16:00:00" << true;
    QTest::newRow("seven hours") << "17:00:00" << true;
}

void TestDeferringUpdaterController::webActivityChecksAfterSixHours() {
    QFETCH(QString, activity);
    QFETCH(bool, checks);
    start();  // checks at 10:00

    clock_.current = at(activity);
    controller_->webActivity();

    QCOMPARE(framework_.calls, checks ? QStringList{"check"} : QStringList{});
}

void TestDeferringUpdaterController::noCheckWhileBusy_data() {
    QTest::addColumn<QString>("busy");

    QTest::newRow("session in progress") << "session";
    QTest::newRow("asleep") << "asleep";
    QTest::newRow("installing") << "installing";
    QTest::newRow("awake again") << "";
}

void TestDeferringUpdaterController::noCheckWhileBusy() {
    QFETCH(QString, busy);
    start();
    if (busy == "session") {
        framework_.updater->inSession = true;
    } else if (busy == "asleep") {
        emit sleepWake_.willSleep();
    } else if (busy == "installing") {
        willInstall();
        // Without web activity the plan has an interval of zero, but the timer is still active
        // here because no event loop has run since willInstall().
        fireTimerAt("10:00:00");
        QCOMPARE(preparations_.size(), 1);
    } else {
        emit sleepWake_.willSleep();
        emit sleepWake_.didWake();
    }
    framework_.calls.clear();

    clock_.current = at("17:00:00");
    controller_->checkForUpdates();
    controller_->webActivity();

    // At 17:00 the last check is seven hours old, so both calls would be allowed to check. When
    // idle, only the first does: it renews the time of the last check, and the activity right
    // after it finds that too recent.
    QCOMPARE(framework_.calls, busy.isEmpty() ? QStringList{"check"} : QStringList{});
}

void TestDeferringUpdaterController::installsAtOnceWithoutActivity() {
    start();
    willInstall();
    QCOMPARE(timer()->interval(), 0);
    QTRY_COMPARE(preparations_.size(), 1);
    QCOMPARE(installs_, 0);  // the runner is stopped first

    preparations_.first()();
    QCOMPARE(installs_, 1);
}

void TestDeferringUpdaterController::quietTimeAfterActivity() {
    start();
    framework_.delegate->didFindValidUpdate();
    clock_.current = at("10:20:00");
    controller_->webActivity();
    clock_.current = at("10:21:00");
    willInstall();

    // Last activity at 10:20 plus three minutes is 10:23, two minutes from the clock's 10:21. The
    // cap, 13:00, is far off.
    QCOMPARE(timer()->interval(), 120000);  // 10:23
    fireTimerAt("10:23:00");
    QCOMPARE(preparations_.size(), 1);
}

void TestDeferringUpdaterController::activityDuringThePlanMovesItWhenTheTimerFires() {
    start();
    framework_.delegate->didFindValidUpdate();
    clock_.current = at("10:20:00");
    controller_->webActivity();
    clock_.current = at("10:21:00");
    willInstall();  // 10:23
    clock_.current = at("10:22:00");
    controller_->webActivity();
    QCOMPARE(timer()->interval(), 120000);  // a running plan is not moved by activity

    fireTimerAt("10:23:00");
    QCOMPARE(preparations_.size(), 0);
    QVERIFY(timer()->isActive());
    // fireTimerAt() had set the interval to zero, so this value can only come from a new plan: the
    // activity at 10:22 plus three minutes is 10:25, two minutes after 10:23.
    QCOMPARE(timer()->interval(), 120000);  // 10:25

    fireTimerAt("10:25:00");
    QCOMPARE(preparations_.size(), 1);
}

void TestDeferringUpdaterController::threeHourCap() {
    start();
    framework_.delegate->didFindValidUpdate();  // 10:00
    clock_.current = at("12:59:00");
    controller_->webActivity();
    clock_.current = at("12:59:30");
    willInstall();

    // The earlier of two times wins: 12:59 plus three minutes of quiet is 13:02, 10:00 plus three
    // hours is 13:00. From 12:59:30 that leaves 30 s.
    QCOMPARE(timer()->interval(), 30000);  // 13:00, not 13:02
    // Activity right before the cap does not push it.
    clock_.current = at("12:59:50");
    controller_->webActivity();
    fireTimerAt("13:00:00");
    QCOMPARE(preparations_.size(), 1);
}

void TestDeferringUpdaterController::sleepCancelsThePlanAndWakeRenewsIt() {
    start();
    framework_.delegate->didFindValidUpdate();
    controller_->webActivity();
    willInstall();
    QVERIFY(timer()->isActive());

    emit sleepWake_.willSleep();
    QVERIFY(!timer()->isActive());
    // Activity while asleep plans nothing.
    clock_.current = at("10:04:00");
    controller_->webActivity();
    QVERIFY(!timer()->isActive());

    clock_.current = at("10:05:00");
    emit sleepWake_.didWake();
    QVERIFY(timer()->isActive());
    // The activity at 10:04 planned nothing during sleep, but its time was remembered: 10:04 plus
    // three minutes, seen from 10:05, is 120 s.
    QCOMPARE(timer()->interval(), 120000);  // 10:07, three minutes after the last activity
    fireTimerAt("10:07:00");
    QCOMPARE(preparations_.size(), 1);
}

void TestDeferringUpdaterController::errorBeforeInstallingLeavesTheRunnerAlone() {
    start();
    controller_->webActivity();
    willInstall();
    QVERIFY(timer()->isActive());

    framework_.delegate->didAbortWithError("The feed could not be read.");

    QVERIFY(!timer()->isActive());
    QCOMPARE(failures_, 0);
    QCOMPARE(log_.lines.last(),
             "[UPDATE] Update deferred after error: The feed could not be read.");
    // Idle: activity plans nothing until the framework offers an installation again.
    controller_->webActivity();
    QVERIFY(!timer()->isActive());
    QCOMPARE(preparations_.size(), 0);
}

void TestDeferringUpdaterController::errorDuringInstallationRestartsTheRunnerOnce() {
    start();
    willInstall();
    QTRY_COMPARE(preparations_.size(), 1);

    framework_.delegate->didAbortWithError("The signature did not match.");
    // The first error ended the installation, so the second finds nothing under way: it is logged
    // as well, but the runner is not restarted again.
    framework_.delegate->didAbortWithError("The signature did not match.");

    QCOMPARE(failures_, 1);
    QCOMPARE(log_.count("[UPDATE] Update deferred after error: The signature did not match."), 2);
    // No longer installing: checks run again.
    clock_.current = at("17:00:00");
    controller_->checkForUpdates();
    QCOMPARE(framework_.calls, QStringList{"check"});
}

void TestDeferringUpdaterController::willInstallWithoutFindRecordsTheDetectionOnce() {
    start();
    clock_.current = at("10:30:00");
    controller_->webActivity();
    willInstall();
    willInstall();

    // Both calls come at 10:30, so the stored time would look the same either way; the log count
    // shows that the second call recorded nothing.
    QCOMPARE(log_.count(kAvailable), 1);
    QCOMPARE(settings_.value("TandoUpdateDetectedAt"), QVariant(at("10:30:00")));
}

void TestDeferringUpdaterController::laterFindKeepsTheFirstDetection() {
    start();
    framework_.delegate->didFindValidUpdate();
    clock_.current = at("11:00:00");
    framework_.delegate->didFindValidUpdate();

    QCOMPARE(log_.count(kAvailable), 1);
    // The first time has to stay, since the three hours are counted from it; otherwise each later
    // find would put the installation off again.
    QCOMPARE(settings_.value("TandoUpdateDetectedAt"), QVariant(at("10:00:00")));
}

void TestDeferringUpdaterController::noUpdateFoundForgetsTheDetection() {
    start();
    controller_->webActivity();
    willInstall();  // detected now, planned for 10:03

    framework_.delegate->didNotFindUpdate();

    QCOMPARE(settings_.value("TandoUpdateDetectedAt"), QVariant());
    // With no detection there is nothing to install when the plan comes due.
    fireTimerAt("10:03:00");
    QCOMPARE(preparations_.size(), 0);
}

// The timers and the signal spy need an event loop but no display, so a QCoreApplication is
// enough.
QTEST_GUILESS_MAIN(TestDeferringUpdaterController)
#include "tst_deferring_updater_controller.moc"
