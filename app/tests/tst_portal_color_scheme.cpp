/*
 * Tests the reading of the desktop's colour-scheme preference over a real D-Bus connection. init()
 * starts a dbus-daemon and keeps its address; a test then opens an "app" connection for the code
 * under test and, where needed, a "portal" connection that plays the other side. Answers and
 * announcements travel through the daemon and end in the reported signal, which a spy records.
 * cleanup() drops both connections and ends the daemon, so no test sees another's bus.
 */
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "platform/linux/portal_color_scheme.h"

using namespace tando::app;

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

// The portal's Settings interface with a value the test chooses.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

  public:
    // Set this before the request is made; Read() looks at it when the call arrives.
    QVariant colorScheme;

  public slots:
    QDBusVariant Read(const QString& nameSpace, const QString& key) {
        if (nameSpace != "org.freedesktop.appearance" || key != "color-scheme") {
            return QDBusVariant(QVariant());
        }
        // Read wraps the value in a second variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(colorScheme)));
    }
};

}  // namespace

// A private session bus per test, with the portal played by a second connection.
class TestPortalColorScheme : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void noPortalIsNoAnswer();
    void readsThePreference_data();
    void readsThePreference();
    void followsSettingChanged();

  private:
    // Qt keeps connections by name, so a second call with the same name returns the existing
    // connection and not a new one.
    QDBusConnection connect(const QString& name) {
        return QDBusConnection::connectToBus(address_, name);
    }

    QProcess daemon_;
    QString address_;
};

void TestPortalColorScheme::init() {
    // --nofork keeps the daemon as the direct child, so that terminate() reaches it, and
    // --print-address=1 writes its address to standard output, where the next lines read it.
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {"--session", "--nofork", "--print-address=1", "--nopidfile"});
    QVERIFY(daemon_.waitForReadyRead(5000));
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    QVERIFY(!address_.isEmpty());
}

void TestPortalColorScheme::cleanup() {
    // Without this the names would stay bound to the old daemon, and connect() in the next test
    // would return a dead connection.
    QDBusConnection::disconnectFromBus(QStringLiteral("app"));
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    daemon_.terminate();
    daemon_.waitForFinished();
}

void TestPortalColorScheme::noPortalIsNoAnswer() {
    PortalColorScheme scheme(connect(QStringLiteral("app")));
    QSignalSpy reported(&scheme, &ColorSchemeSource::reported);
    scheme.request();
    // The failed call must still produce a report, with an invalid variant, so that a listener is
    // not left waiting.
    QVERIFY(reported.wait());
    QVERIFY(!reported.first().first().value<QVariant>().isValid());
}

void TestPortalColorScheme::readsThePreference_data() {
    QTest::addColumn<QVariant>("value");
    QTest::newRow("dark") << QVariant(1u);
    QTest::newRow("light") << QVariant(2u);
    // The text is passed on unchanged; judging whether an answer is usable is not the job of this
    // class.
    QTest::newRow("text") << QVariant(QStringLiteral("dark"));
}

void TestPortalColorScheme::readsThePreference() {
    QFETCH(QVariant, value);
    FakePortal portal;
    portal.colorScheme = value;
    QDBusConnection portalBus = connect(QStringLiteral("portal"));
    QVERIFY(portalBus.registerService(kService));
    // The fake lives in this thread, so it answers while the spy's wait() runs the event loop.
    QVERIFY(portalBus.registerObject(kPath, &portal, QDBusConnection::ExportAllSlots));

    PortalColorScheme scheme(connect(QStringLiteral("app")));
    QSignalSpy reported(&scheme, &ColorSchemeSource::reported);
    scheme.request();
    QVERIFY(reported.wait());
    QCOMPARE(reported.first().first().value<QVariant>(), value);
}

void TestPortalColorScheme::followsSettingChanged() {
    QDBusConnection portalBus = connect(QStringLiteral("portal"));
    QVERIFY(portalBus.registerService(kService));
    PortalColorScheme scheme(connect(QStringLiteral("app")));
    // request() is not called in this test, so whatever is recorded came from an announcement.
    QSignalSpy reported(&scheme, &ColorSchemeSource::reported);
    // The bus handles a connection's messages in order: once this is answered, the
    // subscription's match rule is in place and no announcement can overtake it.
    QCOMPARE(
        connect(QStringLiteral("app"))
            .call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "GetId"))
            .type(),
        QDBusMessage::ReplyMessage);

    const auto announce = [&](const QString& nameSpace, const QString& key, uint value) {
        QDBusMessage signal =
            QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
        // The signal carries its value as a D-Bus variant, so the number is wrapped; a bare one
        // would give the message a different signature.
        signal << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
        QVERIFY(portalBus.send(signal));
    };
    // Another setting first: ignored; then the colour scheme.
    announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 7);
    announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1);
    QVERIFY(reported.wait());
    // Messages from one connection arrive in order, so a report for accent-color would already
    // have been recorded before this one.
    QCOMPARE(reported.size(), 1);
    QCOMPARE(reported.first().first().value<QVariant>(), QVariant(1u));
}

QTEST_MAIN(TestPortalColorScheme)
#include "tst_portal_color_scheme.moc"
