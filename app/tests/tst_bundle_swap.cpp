/*
 * Exercises the folder moves behind an update: exchanging the incoming and installed versions,
 * swapping back, and recovering after an interruption. The tests build real bundles in temporary
 * folders and compare versions, logs and folder listings before and after. Two globals are shared
 * between tests: exchangeUnsupported makes the exchange unavailable and is reset after each run,
 * and diskCalls records the order of disk operations and is cleared before use. One test watches
 * the bundle path from a second thread while versions are swapped.
 */
#include <sys/stat.h>

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

#include "disk_call_recorder.h"
#include "platform/linux/updates/bundle_folders.h"
#include "platform/linux/updates/bundle_swap.h"
#include "platform/linux/updates/update_trial.h"
#include "update_test_support.h"

using namespace tando::app;
using namespace tando::app::test;

namespace {

// "" : no folder; "broken": a bundle of version 3 without its runner; else a complete bundle.
bool makeFolder(const QString& path, const QString& state) {
    // Making nothing counts as success, so callers can pass a row's state straight to QVERIFY.
    if (state.isEmpty()) {
        return true;
    }
    // Version 3 occurs in no expected result, so a broken bundle wrongly put in place would not
    // pass for version 1 or 2.
    if (state == "broken") {
        return writeScriptedBundle(path, "3") &&
               QFile::remove(path + "/libexec/tando-camera-uvc-runner");
    }
    return writeScriptedBundle(path, state);
}

// Fills in paths known only at run time. <parent> becomes the folder that holds the bundle; text
// without placeholders comes back unchanged.
QString named(QString text, const BundleFolders& folders) {
    return text.replace("<bundle>", folders.bundle)
        .replace("<incoming>", folders.incoming)
        .replace("<previous>", folders.previous)
        .replace("<parent>", QFileInfo(folders.bundle).absolutePath());
}

}  // namespace

class TestBundleSwap : public QObject {
    Q_OBJECT

  private slots:
    void folderNames();
    void recovery_data();
    void recovery();
    void swap_data();
    void swap();
    void bundlePathNeverMissing();
    void foreignFoldersLeftAlone_data();
    void foreignFoldersLeftAlone();
    void syncsTheNewVersionBeforeTheExchange();
    void probesTheFileSystemForTheExchange();
    // Qt Test runs this after each test function and each data row, even one that ended early. A
    // simulated missing exchange therefore cannot leak into the next run.
    void cleanup() { exchangeUnsupported = false; }
};

void TestBundleSwap::folderNames() {
    // The trailing slash must be dropped before the last name is taken, or the two hidden names
    // would have nothing to build on. All three folders share one parent.
    const BundleFolders folders = BundleFolders::beside("/home/ana/Applications/Helper/");
    QCOMPARE(folders.bundle, "/home/ana/Applications/Helper");
    QCOMPARE(folders.incoming, "/home/ana/Applications/.Helper.incoming");
    QCOMPARE(folders.previous, "/home/ana/Applications/.Helper.previous");
}

void TestBundleSwap::recovery_data() {
    QTest::addColumn<QString>("bundle");
    QTest::addColumn<QString>("previous");
    QTest::addColumn<QString>("incoming");
    QTest::addColumn<QString>("expectedVersion");
    QTest::addColumn<QString>("expectedLog");
    QTest::addColumn<bool>("previousKept");
    QTest::addColumn<bool>("onTrial");
    QTest::addColumn<bool>("locked");

    // bundle, previous, incoming: the folders before; then the bundle version after and the log;
    // onTrial: the process recovering is a new version not yet reported healthy.
    // locked: a supervisor holds the trial lock on the previous version.
    const auto row = [](const char* name, const char* bundle, const char* previous,
                        const char* incoming, const char* version, const char* log,
                        bool previousKept, bool onTrial = false, bool locked = false) {
        // The last two flags default to false, so a row names them only when a trial matters.
        QTest::newRow(name) << QString(bundle) << QString(previous) << QString(incoming)
                            << QString(version) << QString(log) << previousKept << onTrial
                            << locked;
    };
    // With nothing at the bundle path and a complete incoming version, recovery goes forward: 2
    // moves in, and 1 stays as the previous version.
    row("crash between the renames, new version complete", "", "1", "2", "2",
        "Finished an interrupted update of <bundle>.", true);
    // An incomplete incoming version makes recovery go backward. The previous folder is gone
    // afterwards because it became the bundle again, not because it was deleted; the unpack is
    // then removed.
    row("crash between the renames, new version incomplete", "", "1", "broken", "1",
        "Rolled back an interrupted update of <bundle>. Removed <incoming>.", false);
    row("crash between the renames, new version gone", "", "1", "", "1",
        "Rolled back an interrupted update of <bundle>.", false);
    row("new version started", "2", "1", "", "2", "Removed <previous>.", false);
    row("unpack interrupted", "1", "", "broken", "1", "Removed <incoming>.", false);
    // The log is compared in full, so the order of its sentences counts: first the unpack folder,
    // then the previous version.
    row("both left over", "2", "1", "broken", "2", "Removed <incoming>. Removed <previous>.",
        false);
    row("nothing to do", "1", "", "", "1", "", false);
    // Its supervisor may still need the previous version to swap back.
    row("new version on trial", "2", "1", "", "2", "", true, true);
    // A trial protects the previous version but not the unpack folder, which is still cleared.
    row("new version on trial, unpack left over", "2", "1", "broken", "2", "Removed <incoming>.",
        true, true);
    // Any start while a trial runs, a second launch or a start by hand.
    row("trial of another process", "2", "1", "", "2", "", true, false, true);
}

void TestBundleSwap::recovery() {
    QFETCH(QString, bundle);
    QFETCH(QString, previous);
    QFETCH(QString, incoming);
    QFETCH(QString, expectedVersion);
    QFETCH(QString, expectedLog);
    QFETCH(bool, previousKept);
    QFETCH(bool, onTrial);
    QFETCH(bool, locked);

    QTemporaryDir applications;
    const BundleFolders folders = BundleFolders::beside(applications.filePath("Helper"));
    QVERIFY(makeFolder(folders.bundle, bundle));
    QVERIFY(makeFolder(folders.previous, previous));
    QVERIFY(makeFolder(folders.incoming, incoming));
    // The previous folder must exist by now, since the lock is taken on it. Rows without a lock
    // keep -1, which the closing guard below skips.
    const int lock = locked ? takeTrialLock(folders.previous) : -1;
    // Fails when a row asks for the lock and does not get it; the recovery would otherwise run
    // without the condition being tested.
    QVERIFY(lock >= 0 || !locked);
    // The descriptor has to stay open during the recovery, so it is closed on leaving the
    // function, early returns included.
    const auto release = qScopeGuard([lock] {
        if (lock >= 0) {
            ::close(lock);
        }
    });

    const QString log = recoverInterruptedInstallation(folders, onTrial);

    QCOMPARE(log, named(expectedLog, folders));
    QCOMPARE(completeBundleVersion(folders.bundle), expectedVersion);
    // Applies to each row, whether the incoming version was moved in, removed or never there.
    QVERIFY(!QFileInfo::exists(folders.incoming));
    QCOMPARE(QFileInfo::exists(folders.previous), previousKept);
}

void TestBundleSwap::swap_data() {
    QTest::addColumn<QString>("fault");
    // Compared as a prefix after the placeholders are filled in, since the system's own reason may
    // follow.
    QTest::addColumn<QString>("errorStart");  // empty: swapped

    QTest::newRow("swapped") << ""
                             << "";
    QTest::newRow("bundle folder cannot be moved aside")
        << "previous occupied"
        << "<bundle> could not be renamed to <previous>: ";
    QTest::newRow("new version cannot be moved in")
        << "incoming missing"
        << "<incoming> could not be renamed to <bundle>: ";
    // Two renames would leave no bundle at its path, should the process end between them.
    QTest::newRow("file system cannot exchange")
        << "no exchange"
        << "<parent> is on a file system that cannot exchange two folders in one step; ";
}

void TestBundleSwap::swap() {
    QFETCH(QString, fault);
    QFETCH(QString, errorStart);

    QTemporaryDir applications;
    const BundleFolders folders = BundleFolders::beside(applications.filePath("Helper"));
    QVERIFY(writeScriptedBundle(folders.bundle, "1"));
    // Without this folder there is nothing to move in, which is the whole fault of that row.
    if (fault != "incoming missing") {
        QVERIFY(writeScriptedBundle(folders.incoming, "2"));
    }
    if (fault == "previous occupied") {
        QVERIFY(writeFile(folders.previous + "/something", "x"));
    }
    // Assigned for each row, so rows other than "no exchange" run with the exchange available.
    exchangeUnsupported = fault == "no exchange";

    const std::optional<QString> error = swapInIncoming(folders);

    if (errorStart.isEmpty()) {
        QCOMPARE(error, std::nullopt);
        QCOMPARE(completeBundleVersion(folders.bundle), "2");
        QCOMPARE(completeBundleVersion(folders.previous), "1");
        QVERIFY(!QFileInfo::exists(folders.incoming));

        // Swapping back is the exact reverse: 1 returns to the bundle path, and 2 goes to the
        // incoming folder rather than to the previous one. A further swap could start from there.
        QCOMPARE(swapBackPrevious(folders), std::nullopt);
        QCOMPARE(completeBundleVersion(folders.bundle), "1");
        QCOMPARE(completeBundleVersion(folders.incoming), "2");
    } else {
        QVERIFY(error.has_value());
        QVERIFY2(error->startsWith(named(errorStart, folders)), qPrintable(*error));
        // The old version stays where it was, whole.
        QCOMPARE(completeBundleVersion(folders.bundle), "1");
    }
}

// Checks that swapping leaves no moment without a bundle, by looking at its path from another
// thread throughout.
void TestBundleSwap::bundlePathNeverMissing() {
    QTemporaryDir applications;
    const BundleFolders folders = BundleFolders::beside(applications.filePath("Helper"));
    QVERIFY(writeScriptedBundle(folders.bundle, "1"));
    QVERIFY(writeScriptedBundle(folders.incoming, "2"));

    // Whoever starts the helper while an update swaps it in must always find one version.
    const QByteArray information = QFile::encodeName(folders.bundle + "/Info.json");
    // Both values are touched by two threads, hence atomic: the main thread ends the loop through
    // one, and the observer counts in the other.
    std::atomic<bool> swapping{true};
    std::atomic<int> misses{0};
    std::thread observer([&] {
        while (swapping) {
            struct stat status {};
            // The lookup fails if either the folder or its information file is absent, so a gap at
            // either level counts as a miss.
            if (::stat(information.constData(), &status) != 0) {
                ++misses;
            }
        }
    });
    // Each round ends as it began, with 1 installed and 2 incoming, so it can repeat without new
    // bundles. 200 rounds make 400 swaps for the observer to catch.
    for (int round = 0; round < 200; ++round) {
        QCOMPARE(swapInIncoming(folders), std::nullopt);
        QCOMPARE(swapBackPrevious(folders), std::nullopt);
    }
    // The flag must be cleared before the join, or the observer would never leave its loop. After
    // the join, the count can no longer change.
    swapping = false;
    observer.join();

    QCOMPARE(misses.load(), 0);
    QCOMPARE(completeBundleVersion(folders.bundle), "1");
    QCOMPARE(completeBundleVersion(folders.incoming), "2");
}

void TestBundleSwap::foreignFoldersLeftAlone_data() {
    QTest::addColumn<QString>("operation");
    // Names one of the three folders. The ending " link" instead selects a link in that folder's
    // place, and install-time content moves to Documents.
    QTest::addColumn<QString>("foreign");  // the folder that also holds another application

    QTest::newRow("swap over an Applications folder") << "swap in"
                                                      << "bundle";
    QTest::newRow("swap back over an Applications folder") << "swap back"
                                                           << "bundle";
    QTest::newRow("swap back an Applications folder") << "swap back"
                                                      << "previous";
    QTest::newRow("recovery of an Applications folder set aside") << "recover"
                                                                  << "previous";
    QTest::newRow("recovery beside an Applications folder") << "recover"
                                                            << "bundle";
    QTest::newRow("recovery of an unpack into an Applications folder") << "recover"
                                                                       << "incoming";
    // The scratch folders' names taken by a link to a folder of the user's.
    QTest::newRow("recovery of a link in place of the unpack folder") << "recover"
                                                                      << "incoming link";
    QTest::newRow("recovery of a link in place of the previous version") << "recover"
                                                                         << "previous link";
}

void TestBundleSwap::foreignFoldersLeftAlone() {
    QFETCH(QString, operation);
    QFETCH(QString, foreign);

    QTemporaryDir home;
    // Here the bundle path is the Applications folder itself, the case where replacing a whole
    // folder would carry off other programs.
    const BundleFolders folders = BundleFolders::beside(home.filePath("Applications"));
    QVERIFY(writeScriptedBundle(folders.bundle, "2"));
    if (foreign.endsWith(" link")) {
        // A folder of the user's that holds nothing but what a bundle would.
        QVERIFY(writeScriptedBundle(home.filePath("Documents"), "1"));
        QVERIFY(QFile::link(home.filePath("Documents"),
                            foreign == "incoming link" ? folders.incoming : folders.previous));
    } else {
        // The row "swap in" gets no incoming folder, as its foreign folder is the bundle. The
        // refusal expected below must therefore come before any complaint about the missing new
        // version.
        QVERIFY(
            writeScriptedBundle(foreign == "incoming" ? folders.incoming : folders.previous, "1"));
        // For "bundle" this becomes the bundle's path followed by /Other App/run, an entry no
        // bundle of this application has.
        const QString other = named("<" + foreign + ">/Other App/run", folders);
        QVERIFY(writeFile(other, "#!/bin/sh\n", true));
    }
    const QStringList before = entriesBelow(home.path());

    QString outcome;
    if (operation == "swap in") {
        // A successful swap turns into an empty text, which then fails the check for the refusal.
        outcome = swapInIncoming(folders).value_or(QString());
    } else if (operation == "swap back") {
        outcome = swapBackPrevious(folders).value_or(QString());
    } else {
        outcome = recoverInterruptedInstallation(folders, false);
    }

    // Looks for the sentence anywhere, because a recovery log may hold other sentences and the
    // path in front differs by row.
    QVERIFY2(outcome.contains("holds more than a bundle of this application; it is left alone."),
             qPrintable(outcome));
    QCOMPARE(entriesBelow(home.path()), before);
}

void TestBundleSwap::syncsTheNewVersionBeforeTheExchange() {
    QTemporaryDir applications;
    const BundleFolders folders = BundleFolders::beside(applications.filePath("Helper"));
    QVERIFY(writeScriptedBundle(folders.bundle, "1"));
    QVERIFY(writeScriptedBundle(folders.incoming, "2"));
    QStringList newVersion{folders.incoming};
    for (const QString& entry : entriesBelow(folders.incoming)) {
        newVersion << entry;
    }
    // Guards the loop below, which would pass without checking much if the listing came back
    // short.
    QVERIFY(newVersion.size() >= 6);  // the folder, bin, libexec and three files

    // Building the bundles may have left records, so the list is emptied to hold just what the
    // swap does.
    diskCalls.clear();
    QCOMPARE(swapInIncoming(folders), std::nullopt);

    const qsizetype exchange =
        diskCalls.indexOf("exchange " + folders.incoming + " " + folders.bundle);
    // Has to come before the loop: with an index of -1, mid(0, -1) returns the whole list, and
    // syncs made at any time would satisfy it.
    QVERIFY2(exchange >= 0, qPrintable(diskCalls.join('\n')));
    for (const QString& path : newVersion) {
        // Looks only at records before the exchange. A sync after it would be too late, as a crash
        // could leave the new name pointing to unwritten contents.
        QVERIFY2(diskCalls.mid(0, exchange).contains("sync " + path), qPrintable(path));
    }
    // And the new names in the Applications folder after it.
    QVERIFY(diskCalls.mid(exchange).contains("sync " + applications.path()));
}

void TestBundleSwap::probesTheFileSystemForTheExchange() {
    QTemporaryDir applications;
    const BundleFolders folders = BundleFolders::beside(applications.filePath("Helper"));
    QVERIFY(writeScriptedBundle(folders.bundle, "1"));
    const QStringList before = entriesBelow(applications.path());

    QCOMPARE(refuseWithoutFolderExchange(folders), std::nullopt);
    // Changed between two calls on the same folders, so the second answer must come from a fresh
    // probe and not from a remembered one.
    exchangeUnsupported = true;
    const std::optional<QString> refusal = refuseWithoutFolderExchange(folders);
    QVERIFY(refusal.has_value());
    QCOMPARE(*refusal, applications.path() +
                           " is on a file system that cannot exchange two folders in one step; a "
                           "crash while updating there could leave no helper to start, so it is "
                           "not updated in place.");
    // The probe's scratch files are gone again.
    QCOMPARE(entriesBelow(applications.path()), before);
}

QTEST_GUILESS_MAIN(TestBundleSwap)
#include "tst_bundle_swap.moc"
