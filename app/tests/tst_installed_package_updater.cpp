/*
 * Drives the updater for bundles that a package manager replaces on disk, with scripted bundles in
 * a temporary folder and a delegate that records events as text. The running version is passed in
 * as "7", and a check compares it with what the bundle holds. Checks are started either by an
 * explicit call or by changes to the watched files, and answers arrive later through the event
 * loop, so the tests poll for them. An offered update is taken by calling the delegate's
 * installNow, which starts the program on disk and then asks the running one to quit.
 */
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "platform/linux/updates/installed_package_updater.h"
#include "update_test_support.h"

using namespace tando::app;
using namespace tando::app::test;

namespace {

// A bundle of version 7 under a folder standing in for /opt, watched by a running updater.
struct WatchedPackageBundle {
    // The order of these members matters: the updater uses the delegate and the bundle path, which
    // needs the folder. Destruction runs in reverse, so the updater is gone before the folder is
    // removed.
    QTemporaryDir opt;
    QString bundle = opt.filePath("tando-camera-helper");
    RecordingUpdaterDelegate delegate;
    InstalledPackageUpdater updater{delegate, {bundle, "7", {}, [] {}}};

    WatchedPackageBundle() {
        writeScriptedBundle(bundle, "7");
        updater.startUpdater();
    }
};

// As a package manager does: the new file beside the old one, then renamed over it. The file
// holds the bundle information of version 8.
bool replaceAsPackageManager(const QString& path) {
    // The rename is skipped if the write failed. It puts a different file under the old name, so a
    // watch bound to the old file alone would not see later changes.
    return writeFile(path + ".dpkg-new",
                     R"({"CFBundleShortVersionString": "9.0.8", "CFBundleVersion": "8"})") &&
           std::rename(QFile::encodeName(path + ".dpkg-new").constData(),
                       QFile::encodeName(path).constData()) == 0;
}

}  // namespace

class TestInstalledPackageUpdater : public QObject {
    Q_OBJECT

  private slots:
    void check_data();
    void check();
    void replacedFilesStartACheck();
    void recreatedFoldersStayWatched_data();
    void recreatedFoldersStayWatched();
    void installStartsTheVersionOnDisk_data();
    void installStartsTheVersionOnDisk();
};

void TestInstalledPackageUpdater::check_data() {
    QTest::addColumn<QString>("onDisk");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("newer version installed") << "newer" << QStringList{"found", "will install"};
    QTest::newRow("same version") << "same" << QStringList{"not found"};
    // An older version counts as an update too: what matters is that the disk differs from the
    // running version, as after a downgrade.
    QTest::newRow("older version installed") << "older" << QStringList{"found", "will install"};
    QTest::newRow("runner not yet unpacked") << "no runner" << QStringList{"not found"};
    QTest::newRow("application not yet unpacked") << "no application" << QStringList{"not found"};
    QTest::newRow("bundle information half written") << "cut info" << QStringList{"not found"};
    QTest::newRow("bundle information missing") << "no info" << QStringList{"not found"};
    QTest::newRow("bundle folder gone") << "gone" << QStringList{"not found"};
}

void TestInstalledPackageUpdater::check() {
    QFETCH(QString, onDisk);
    QFETCH(QStringList, events);

    QTemporaryDir opt;
    const QString bundle = opt.filePath("tando-camera-helper");
    // The damaged bundles are written as version 8, which would be offered if they were complete.
    // Their "not found" therefore comes from the damage and not from an equal version.
    const QString version = onDisk == "same" ? "7" : onDisk == "older" ? "6" : "8";
    QVERIFY(writeScriptedBundle(bundle, version));
    if (onDisk == "no runner") {
        QVERIFY(QFile::remove(bundle + "/libexec/tando-camera-uvc-runner"));
    } else if (onDisk == "no application") {
        QVERIFY(QFile::remove(bundle + "/bin/TandoCameraCalibration"));
    } else if (onDisk == "cut info") {
        // The string and the object are never closed, as if the file had been read in the middle
        // of a write.
        QVERIFY(writeFile(bundle + "/Info.json", R"({"CFBundleVersion": "8)"));
    } else if (onDisk == "no info") {
        QVERIFY(QFile::remove(bundle + "/Info.json"));
    } else if (onDisk == "gone") {
        QVERIFY(QDir(bundle).removeRecursively());
    }
    // Taken after the damage is done, so the comparison at the end covers only what the check
    // itself changed.
    const QByteArray infoBefore = readFile(bundle + "/Info.json");

    RecordingUpdaterDelegate delegate;
    bool quitCalled = false;
    InstalledPackageUpdater updater(delegate, {bundle, "7", {}, [&] { quitCalled = true; }});
    updater.setAutomaticallyChecksForUpdates(false);
    updater.setAutomaticallyDownloadsUpdates(true);
    updater.startUpdater();
    updater.checkForUpdatesInBackground();
    QVERIFY(updater.sessionInProgress());
    QVERIFY(delegate.events.isEmpty());  // never answered inside the call
    // Polling runs the event loop, which the pending answer needs in order to be delivered.
    QTRY_VERIFY(!updater.sessionInProgress());

    QCOMPARE(delegate.events, events);
    QVERIFY(!quitCalled);
    // Nothing is written.
    QCOMPARE(readFile(bundle + "/Info.json"), infoBefore);
    // Hidden entries are listed as well, so a leftover temporary file beside the bundle would show
    // up. For "gone" the folder must stay empty, which shows that the bundle is not created again.
    QCOMPARE(QDir(opt.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             onDisk == "gone" ? QStringList() : QStringList{"tando-camera-helper"});
}

void TestInstalledPackageUpdater::replacedFilesStartACheck() {
    WatchedPackageBundle watched;
    QVERIFY(replaceAsPackageManager(watched.bundle + "/Info.json"));
    QTRY_COMPARE(watched.delegate.events, (QStringList{"found", "will install"}));
}

void TestInstalledPackageUpdater::recreatedFoldersStayWatched_data() {
    QTest::addColumn<QString>("folder");  // relative to the bundle; empty: the bundle itself

    QTest::newRow("bundle folder") << "";
    QTest::newRow("application folder") << "/bin";
    QTest::newRow("runner folder") << "/libexec";
}

void TestInstalledPackageUpdater::recreatedFoldersStayWatched() {
    QFETCH(QString, folder);

    WatchedPackageBundle watched;
    // A reference to the live list, not a copy, so that the polling below sees new events.
    const QStringList& events = watched.delegate.events;

    // Removed and created again, as a package manager may do with an emptied folder.
    QVERIFY(QDir(watched.bundle + folder).removeRecursively());
    // The removal must be answered before the folder comes back; otherwise both changes could end
    // in a single check and the count of two below would not be reached.
    QTRY_COMPARE(events, QStringList{"not found"});
    QVERIFY(writeScriptedBundle(watched.bundle, "7"));
    QTRY_COMPARE(events.size(), 2);

    // A file replaced in the new folder is seen as in the old one: a new version in the bundle
    // information, or a new file beside the programs.
    QVERIFY(replaceAsPackageManager(watched.bundle +
                                    (folder.isEmpty() ? "/Info.json" : folder + "/new")));
    // The first two events belong to the removal and the return. A file such as /bin/new also
    // holds version 8 information, but the bundle's own Info.json still says 7, so the check it
    // causes finds nothing.
    QTRY_COMPARE(events.mid(2), folder.isEmpty() ? QStringList({"found", "will install"})
                                                 : QStringList{"not found"});
}

void TestInstalledPackageUpdater::installStartsTheVersionOnDisk_data() {
    QTest::addColumn<bool>("starts");

    QTest::newRow("new version starts") << true;
    QTest::newRow("new version cannot be started") << false;
}

void TestInstalledPackageUpdater::installStartsTheVersionOnDisk() {
    QFETCH(bool, starts);

    QTemporaryDir opt;
    const QString bundle = opt.filePath("tando-camera-helper");
    const QString marker = opt.filePath("started");
    // The application script writes its arguments to the marker file, which proves both that it
    // ran and what it was given.
    QVERIFY(writeScriptedBundle(bundle, "8", "echo \"$@\" > '" + marker.toUtf8() + "'"));
    RecordingUpdaterDelegate delegate;
    bool quitCalled = false;
    InstalledPackageUpdater updater(
        delegate, {bundle, "7", {"--allow-outside-applications"}, [&] { quitCalled = true; }});
    updater.checkForUpdatesInBackground();
    QTRY_VERIFY(delegate.installNow != nullptr);
    // Broken only after the update was found, so the check sees a complete bundle and the failure
    // falls on the start. The interpreter named in the first line does not exist.
    if (!starts) {
        QVERIFY(writeFile(bundle + "/bin/TandoCameraCalibration", "#!/nonexistent/sh\n", true));
    }

    delegate.installNow();

    // Compared without polling: whether to quit is settled before installNow returns, and a failed
    // start must leave the running application alive.
    QCOMPARE(quitCalled, starts);
    if (starts) {
        // Another process writes the marker, so its content has to be waited for; echo adds the
        // line feed.
        QTRY_COMPARE(readFile(marker), "--allow-outside-applications\n");
    } else {
        // The error follows "found" and "will install" as the third event.
        QCOMPARE(delegate.events.size(), 3);
        QVERIFY2(delegate.events.last().startsWith(
                     "error: " + bundle + "/bin/TandoCameraCalibration could not be started: "),
                 qPrintable(delegate.events.last()));
    }
}

QTEST_GUILESS_MAIN(TestInstalledPackageUpdater)
#include "tst_installed_package_updater.moc"
