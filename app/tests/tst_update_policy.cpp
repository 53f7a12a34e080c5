/*
 * Checks when an update policy allows installation, given the last activity, the detection time
 * and the current time. Each data row holds these as clock texts, which a helper turns into
 * optional dates on one fixed day, and the test compares the policy's answer with the expected
 * date. The current time is passed in, so results don't depend on the real clock.
 */
#include <QTest>
#include <QTimeZone>

#include "integration/update_policy.h"

using tando::app::UpdatePolicy;

namespace {

// Times of one day, in a zone with an offset so that nothing relies on UTC.
// An empty text is no date.
std::optional<QDateTime> at(const QString& time) {
    if (time.isEmpty()) {
        return std::nullopt;
    }
    return QDateTime(QDate(2026, 3, 14), QTime::fromString(time, "HH:mm:ss"), QTimeZone(3600));
}

}  // namespace

class TestUpdatePolicy : public QObject {
    Q_OBJECT

  private slots:
    void installationDate_data();
    void installationDate();
    void emptyAfterConstruction();
};

void TestUpdatePolicy::installationDate_data() {
    QTest::addColumn<QString>("detected");  // empty: no date
    QTest::addColumn<QString>("activity");
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no detection") << ""
                                  << ""
                                  << "10:00:00"
                                  << "";
    // Activity alone yields no date; only a detection does.
    QTest::newRow("no detection despite activity") << ""
                                                   << "09:59:00"
                                                   << "10:00:00"
                                                   << "";
    QTest::newRow("detection without activity") << "10:00:00"
                                                << ""
                                                << "10:05:00"
                                                << "10:05:00";
    // Three quiet minutes are counted from the last activity: 10:20:00 becomes 10:23:00, still
    // ahead of now.
    QTest::newRow("quiet time after activity") << "10:00:00"
                                               << "10:20:00"
                                               << "10:21:00"
                                               << "10:23:00";
    // Quiet time would end at 13:02:00, but three hours after the 10:00:00 detection is 13:00:00,
    // and the earlier moment wins.
    QTest::newRow("three-hour cap") << "10:00:00"
                                    << "12:59:00"
                                    << "12:59:30"
                                    << "13:00:00";
    // The cap of 13:00:00 lies in the past, so the answer is now, not an earlier date.
    QTest::newRow("cap already passed") << "10:00:00"
                                        << "12:59:00"
                                        << "13:05:00"
                                        << "13:05:00";
    QTest::newRow("quiet time already passed") << "10:00:00"
                                               << "10:20:00"
                                               << "10:30:00"
                                               << "10:30:00";
    QTest::newRow("quiet time ends exactly now") << "10:00:00"
                                                 << "10:20:00"
                                                 << "10:23:00"
                                                 << "10:23:00";
}

void TestUpdatePolicy::installationDate() {
    QFETCH(QString, detected);
    QFETCH(QString, activity);
    QFETCH(QString, now);
    QFETCH(QString, expected);

    // Activity comes first in the initializer, although the columns list detection first.
    const UpdatePolicy policy{at(activity), at(detected)};
    // Every row must fill the now column, because an empty text would leave nothing to
    // dereference.
    QCOMPARE(policy.installationDate(*at(now)), at(expected));
}

void TestUpdatePolicy::emptyAfterConstruction() {
    const UpdatePolicy policy;
    QVERIFY(!policy.lastActivity);
    QVERIFY(!policy.detectedAt);
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestUpdatePolicy)
#include "tst_update_policy.moc"
