/*
 * Checks the texts, colours and equality of calibration statuses, mostly through tables of
 * expected values. A configured status holds a moment, and its text is formed when asked for, with
 * the locale and time zone of that time. Both settings belong to the whole process, so init()
 * resets them before each run and single tests change them on purpose. The zone tests depend on
 * order: set the zone, create the status, change the zone, then read the text.
 */
#include <QLocale>
#include <QTest>
#include <QTimeZone>

#include "core/calibration_status.h"
#include "ui/indicator_color.h"

using tando::app::CalibrationStatus;
using tando::app::StatusColor;

// Lets Qt Test store this type in a data column and fetch it again with QFETCH.
Q_DECLARE_METATYPE(StatusColor)

class TestCalibrationStatus : public QObject {
    Q_OBJECT

  private slots:
    // Runs before each test function and each data row, which undoes the zone and locale left by
    // the one before. The German locale writes hours up to 24, giving 14:05 instead of 2:05 PM.
    void init() {
        qputenv("TZ", "UTC");
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }

    void texts_data();
    void texts();
    void colours_data();
    void colours();
    void configuredDetailFollowsLocaleAndZoneWhenAsked();
    void configuredMomentSurvivesAZoneChange_data();
    void configuredMomentSurvivesAZoneChange();
    void equality_data();
    void equality();
};

namespace {

// The 30 seconds never show in the expected texts, which end at the minute. The zone is explicit,
// so the moment does not depend on TZ.
const QDateTime kFiveAfterTwo(QDate(2025, 3, 14), QTime(14, 5, 30), QTimeZone::utc());

}  // namespace

void TestCalibrationStatus::texts_data() {
    QTest::addColumn<CalibrationStatus>("status");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("detail");

    QTest::newRow("configured") << CalibrationStatus::configured(kFiveAfterTwo)
                                << "Camera configured"
                                << "Camera controls ready at 14:05.";
    QTest::newRow("reconnectRequired")
        << CalibrationStatus::reconnectRequired("Unplug it.") << "Reconnect camera"
        << "Unplug it.";
    QTest::newRow("failed") << CalibrationStatus::failed("Try again.")
                            << "Camera configuration failed"
                            << "Try again.";
    QTest::newRow("runnerUnavailable")
        << CalibrationStatus::runnerUnavailable("Gone.") << "Camera service unavailable"
        << "Gone.";
    // An empty reason stays empty; no substitute text is put in.
    QTest::newRow("empty payload")
        << CalibrationStatus::failed(QString()) << "Camera configuration failed" << QString();
    QTest::newRow("waiting") << CalibrationStatus::waiting() << "Waiting for camera"
                             << "Connect a Full Spectrum or Monochrome camera.";
    // A status created without a case must read exactly like waiting().
    QTest::newRow("default is waiting") << CalibrationStatus() << "Waiting for camera"
                                        << "Connect a Full Spectrum or Monochrome camera.";
    QTest::newRow("configuring") << CalibrationStatus::configuring()
                                 << QString::fromUtf8("Configuring camera\u2026")
                                 << "Applying the Full Spectrum color profile.";
}

void TestCalibrationStatus::texts() {
    QFETCH(CalibrationStatus, status);
    QFETCH(QString, title);
    QFETCH(QString, detail);

    QCOMPARE(status.title(), title);
    QCOMPARE(status.detail(), detail);
}

// A status has two colours, and painted is what the second becomes as a QColor. They agree for the
// four cases with a payload. Waiting and configuring have their own status colour but a black
// indicator.
void TestCalibrationStatus::colours_data() {
    QTest::addColumn<CalibrationStatus>("status");
    QTest::addColumn<StatusColor>("color");
    QTest::addColumn<StatusColor>("indicator");
    QTest::addColumn<QColor>("painted");

    // The same numbers appear again as floats in the rows. QColor keeps 16 bits per channel, so
    // the small difference between 0.12 and 0.12f disappears: both round to 7864 of 65535.
    const StatusColor green = StatusColor::srgb(0.12, 0.58, 0.32);
    const StatusColor amber = StatusColor::srgb(0.95, 0.57, 0.05);
    const StatusColor red = StatusColor::srgb(0.78, 0.16, 0.16);
    const QColor black(Qt::black);

    QTest::newRow("configured") << CalibrationStatus::configured(kFiveAfterTwo) << green << green
                                << QColor::fromRgbF(0.12f, 0.58f, 0.32f);
    QTest::newRow("reconnectRequired") << CalibrationStatus::reconnectRequired("x") << amber
                                       << amber << QColor::fromRgbF(0.95f, 0.57f, 0.05f);
    QTest::newRow("failed") << CalibrationStatus::failed("x") << red << red
                            << QColor::fromRgbF(0.78f, 0.16f, 0.16f);
    QTest::newRow("runnerUnavailable looks like failed")
        << CalibrationStatus::runnerUnavailable("y") << red << red
        << QColor::fromRgbF(0.78f, 0.16f, 0.16f);
    QTest::newRow("waiting") << CalibrationStatus::waiting() << StatusColor::secondary()
                             << StatusColor::black() << black;
    QTest::newRow("configuring") << CalibrationStatus::configuring() << StatusColor::orange()
                                 << StatusColor::black() << black;
}

void TestCalibrationStatus::colours() {
    QFETCH(CalibrationStatus, status);
    QFETCH(StatusColor, color);
    QFETCH(StatusColor, indicator);
    QFETCH(QColor, painted);

    QVERIFY(status.color() == color);
    QVERIFY(status.indicatorColor() == indicator);
    QCOMPARE(tando::app::indicatorNSColor(status), painted);
}

// One status object is read under three settings, so a text fixed at creation would fail here.
void TestCalibrationStatus::configuredDetailFollowsLocaleAndZoneWhenAsked() {
    const CalibrationStatus status = CalibrationStatus::configured(kFiveAfterTwo);

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The time and PM are looked for separately, because the kind of space between them depends on
    // the locale data.
    QVERIFY2(status.detail().contains("2:05") && status.detail().contains("PM"),
             qPrintable(status.detail()));

    QLocale::setDefault(QLocale::c());
    QCOMPARE(status.detail(), QStringLiteral("Camera controls ready at 14:05."));

    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Tokyo is nine hours ahead of UTC, so 14:05 becomes 23:05 on the same object.
    qputenv("TZ", "Asia/Tokyo");
    QCOMPARE(status.detail(), QStringLiteral("Camera controls ready at 23:05."));
}

void TestCalibrationStatus::configuredMomentSurvivesAZoneChange_data() {
    QTest::addColumn<QByteArray>("storedIn");
    QTest::addColumn<QDateTime>("receivedAt");  // 14:05:30 UTC, read in the zone above
    QTest::addColumn<QByteArray>("shownIn");
    QTest::addColumn<QString>("detail");

    // These two carry no zone and mean whatever TZ says when they are read. 23:05:30 in Tokyo less
    // nine hours, and 10:05:30 in New York plus four hours of daylight time, are both 14:05:30
    // UTC.
    const QDateTime tokyoLocal(QDate(2025, 3, 14), QTime(23, 5, 30));
    const QDateTime newYorkLocal(QDate(2025, 3, 14), QTime(10, 5, 30));
    QTest::newRow("local time in Tokyo, shown in New York")
        << QByteArray("Asia/Tokyo") << tokyoLocal << QByteArray("America/New_York")
        << "Camera controls ready at 10:05.";
    QTest::newRow("local time in New York, shown in Tokyo")
        << QByteArray("America/New_York") << newYorkLocal << QByteArray("Asia/Tokyo")
        << "Camera controls ready at 23:05.";
    // This moment brings its own zone, so the one it is stored in must make no difference.
    QTest::newRow("UTC, shown in Tokyo")
        << QByteArray("UTC") << kFiveAfterTwo << QByteArray("Asia/Tokyo")
        << "Camera controls ready at 23:05.";
}

void TestCalibrationStatus::configuredMomentSurvivesAZoneChange() {
    QFETCH(QByteArray, storedIn);
    QFETCH(QDateTime, receivedAt);
    QFETCH(QByteArray, shownIn);
    QFETCH(QString, detail);

    QLocale::setDefault(QLocale::c());
    // Must come before configured(), which has to settle the moment while the local time still has
    // its intended meaning.
    qputenv("TZ", storedIn);
    const CalibrationStatus status = CalibrationStatus::configured(receivedAt);

    // Had the status kept the bare local time, it would now be read in the wrong zone: 23:05 from
    // Tokyo would still show as 23:05 in New York, not 10:05.
    qputenv("TZ", shownIn);
    QCOMPARE(status.detail(), detail);
    // Equality follows the moment, not the way it was given: a status from local time equals the
    // one from UTC.
    QCOMPARE(status, CalibrationStatus::configured(kFiveAfterTwo));
}

void TestCalibrationStatus::equality_data() {
    QTest::addColumn<CalibrationStatus>("left");
    QTest::addColumn<CalibrationStatus>("right");
    QTest::addColumn<bool>("equal");

    QTest::newRow("waiting") << CalibrationStatus::waiting() << CalibrationStatus() << true;
    QTest::newRow("configuring") << CalibrationStatus::configuring()
                                 << CalibrationStatus::configuring() << true;
    QTest::newRow("configured, same moment")
        << CalibrationStatus::configured(kFiveAfterTwo)
        << CalibrationStatus::configured(kFiveAfterTwo) << true;
    QTest::newRow("configured, one second apart")
        << CalibrationStatus::configured(kFiveAfterTwo)
        << CalibrationStatus::configured(kFiveAfterTwo.addSecs(1)) << false;
    // The texts of these two are identical, as they show only minutes, but the statuses still
    // differ.
    QTest::newRow("configured, one millisecond apart")
        << CalibrationStatus::configured(kFiveAfterTwo)
        << CalibrationStatus::configured(kFiveAfterTwo.addMSecs(1)) << false;
    QTest::newRow("same text") << CalibrationStatus::failed("a") << CalibrationStatus::failed("a")
                               << true;
    QTest::newRow("different text")
        << CalibrationStatus::failed("a") << CalibrationStatus::failed("b") << false;
    // The same payload is not enough; the case counts too, although both of these are painted the
    // same red.
    QTest::newRow("same text, different case")
        << CalibrationStatus::failed("a") << CalibrationStatus::runnerUnavailable("a") << false;
    QTest::newRow("payload-free cases")
        << CalibrationStatus::waiting() << CalibrationStatus::configuring() << false;
}

void TestCalibrationStatus::equality() {
    QFETCH(CalibrationStatus, left);
    QFETCH(CalibrationStatus, right);
    QFETCH(bool, equal);

    // Compared in both directions, so an operator that treats its two sides differently is caught.
    QCOMPARE(left == right, equal);
    QCOMPARE(right == left, equal);
}

// No display is needed: QColor is a plain value that works without a GUI application.
QTEST_GUILESS_MAIN(TestCalibrationStatus)
#include "tst_calibration_status.moc"
