/*
 * Builds small bundle folders in a temporary directory and checks what LinuxBundle reports about
 * them. The table-driven test creates the libexec folder and Info.json as its row asks, constructs
 * the bundle on that root, then compares the support path and two values. The other test starts
 * from the bin folder and expects the bundle root to be its parent.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "platform/linux/linux_bundle.h"

using tando::app::LinuxBundle;

class TestLinuxBundle : public QObject {
    Q_OBJECT

  private slots:
    void layout_data();
    void layout();
    void foundAroundTheExecutable();
};

void TestLinuxBundle::layout_data() {
    QTest::addColumn<bool>("hasLibexec");
    QTest::addColumn<QByteArray>("infoFile");  // empty: no file
    QTest::addColumn<QVariant>("shortVersion");
    QTest::addColumn<QVariant>("bundleVersion");

    QTest::newRow("complete bundle")
        << true << QByteArray(R"({"CFBundleShortVersionString": "1.1.5", "CFBundleVersion": "7"})")
        << QVariant("1.1.5") << QVariant("7");
    QTest::newRow("no information file") << true << QByteArray() << QVariant() << QVariant();
    // Text that is not JSON counts like a missing file: both lookups give an invalid QVariant.
    QTest::newRow("unreadable information file")
        << true << QByteArray("CFBundleVersion=7") << QVariant() << QVariant();
    // A value that is not text is handed back as a number, neither turned into text nor dropped.
    QTest::newRow("number instead of text")
        << true << QByteArray(R"({"CFBundleVersion": 7})") << QVariant() << QVariant(7.0);
    QTest::newRow("no shared-support folder")
        << false << QByteArray(R"({"CFBundleShortVersionString": "2"})") << QVariant("2")
        << QVariant();
}

void TestLinuxBundle::layout() {
    QFETCH(bool, hasLibexec);
    QFETCH(QByteArray, infoFile);
    QFETCH(QVariant, shortVersion);
    QFETCH(QVariant, bundleVersion);

    QTemporaryDir root;
    if (hasLibexec) {
        QVERIFY(QDir(root.path()).mkdir("libexec"));
    }
    if (!infoFile.isEmpty()) {
        QFile file(root.path() + "/Info.json");
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file object ends with this block, which flushes and closes it before the bundle is
        // constructed.
        file.write(infoFile);
    }

    const LinuxBundle bundle(root.path());

    QCOMPARE(bundle.sharedSupportPath(),
             hasLibexec ? std::optional<QString>(root.path() + "/libexec") : std::nullopt);
    QCOMPARE(bundle.infoValue("CFBundleShortVersionString"), shortVersion);
    QCOMPARE(bundle.infoValue("CFBundleVersion"), bundleVersion);
}

void TestLinuxBundle::foundAroundTheExecutable() {
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath("bin"));
    QVERIFY(QDir(root.path()).mkpath("libexec"));

    const LinuxBundle bundle = LinuxBundle::aroundExecutableFolder(root.path() + "/bin");

    // The paths are compared as text, so a result such as root/bin/.. would fail.
    QCOMPARE(bundle.bundlePath(), root.path());
    QCOMPARE(bundle.sharedSupportPath(), std::optional<QString>(root.path() + "/libexec"));
}

QTEST_GUILESS_MAIN(TestLinuxBundle)
#include "tst_linux_bundle.moc"
