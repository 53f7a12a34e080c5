/*
 * Writes settings through one store instance and reads them back through another on the same file,
 * which is how a restart looks to the settings. Values must return with the same type as well as
 * the same content, and a key that was never written or was removed must read as an invalid
 * QVariant. Each run makes its own temporary folder, so no row sees another's file.
 */
#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include "platform/linux/user_settings_store.h"
#include "platform/settings_keys.h"

using tando::app::UserSettingsStore;
namespace keys = tando::app::settings_keys;

class TestUserSettingsStore : public QObject {
    Q_OBJECT

  private slots:
    void valuesSurviveARestartWithTheirTypes_data();
    void valuesSurviveARestartWithTheirTypes();
    void removedAndAbsentKeysHoldNothing();
};

void TestUserSettingsStore::valuesSurviveARestartWithTheirTypes_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("flag") << keys::kCompletedWelcome << QVariant(true);
    QTest::newRow("flag switched off") << keys::kLaunchAtLoginExplicitlyDisabled << QVariant(false);
    QTest::newRow("text") << keys::kUpdateBaseVersion << QVariant(QStringLiteral("42"));
    QTest::newRow("date") << keys::kUpdateDetectedAt
                          << QVariant(
                                 QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53), QTimeZone::utc()));
}

void TestUserSettingsStore::valuesSurviveARestartWithTheirTypes() {
    QFETCH(QString, key);
    QFETCH(QVariant, value);

    QTemporaryDir folder;
    const QString path = folder.filePath("settings.conf");
    // This store is a temporary that is gone at the end of the statement, so the read below goes
    // through a second instance.
    UserSettingsStore(path).setValue(key, value);

    const QVariant read = UserSettingsStore(path).value(key);
    // Compared apart from the value because QVariant equality converts between numeric types: a
    // flag that came back as the integer 1 would still equal true.
    QCOMPARE(read.typeId(), value.typeId());
    QCOMPARE(read, value);
}

void TestUserSettingsStore::removedAndAbsentKeysHoldNothing() {
    QTemporaryDir folder;
    UserSettingsStore store(folder.filePath("settings.conf"));
    QVERIFY(!store.value(keys::kLaunchAtLoginHasBeenEnabled).isValid());

    store.setValue(keys::kUpdateBaseVersion, QStringLiteral("7"));
    store.remove(keys::kUpdateBaseVersion);

    // The first store is still alive here, so the removal has to be visible to a second instance
    // without waiting for the first one's destructor.
    QVERIFY(!UserSettingsStore(folder.filePath("settings.conf"))
                 .value(keys::kUpdateBaseVersion)
                 .isValid());
}

QTEST_GUILESS_MAIN(TestUserSettingsStore)
#include "tst_user_settings_store.moc"
