/*
 * Runs FeedUpdater against a feed and an archive served as local files, with real bundles in a
 * temporary folder and a key made for the test. FeedFixture prepares the valid case; a test then
 * changes its copy of the Setup, the settings or the served files before it builds the updater.
 * startUpdater() comes first and does its repairs and tidying during the call, while a check
 * answers later through the event loop, so its events are awaited. Outcomes are read from the
 * recorded delegate events, the log and the files on disk. An installation begins only when a test
 * calls installNow() on the delegate.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "disk_call_recorder.h"
#include "fakes.h"
#include "platform/linux/updates/bundle_folders.h"
#include "platform/linux/updates/feed_updater.h"
#include "update_test_support.h"

using namespace tando::app;
using namespace tando::app::test;

namespace {

// Builds the document that gets signed. toJson() indents by default and gives the same bytes for
// the same entry; check() relies on both when it edits fields as text and when it looks for the
// document inside a signed feed. ISODate drops the milliseconds of the expiry time.
QByteArray feedDocument(const UpdateFeedEntry& entry, const QString& archiveUrl) {
    return QJsonDocument(QJsonObject{{"shortVersion", entry.shortVersion},
                                     {"bundleVersion", entry.bundleVersion},
                                     {"archiveURL", archiveUrl},
                                     {"size", entry.size},
                                     {"sha256", QString::fromLatin1(entry.sha256.toHex())},
                                     {"signature", QString::fromLatin1(entry.signature.toBase64())},
                                     {"expires", entry.expires.toString(Qt::ISODate)}})
        .toJson();
}

// A user's Applications folder with bundle version 1, a release of version 2 signed with
// the test's key and announced by a feed, all under one temporary folder.
struct FeedFixture {
    // Owns every file of the test and deletes them with the fixture. Declared first, it is
    // destroyed last, after the members built from its paths.
    QTemporaryDir root;
    TestSigningKey key;
    QByteArray archive;
    UpdateFeedEntry entry;
    // Set by the quit callback, which here takes the place of ending the process.
    bool quitCalled = false;
    FakeSettingsStore settings;

    FeedFixture() {
        writeScriptedBundle(bundlePath(), "1");
        // When launched, version 2 writes the file "started", the proof that the new bundle really
        // ran. The path is quoted for the shell in case it holds spaces.
        writeScriptedBundle(root.filePath("release"), "2",
                            "echo started > '" + root.filePath("started").toUtf8() + "'");
        // The archive must exist before its entry, since the entry carries that archive's size,
        // hash and signature. A later change to the release folder needs a new archive and a new
        // entry.
        archive = tarGzOf(root.filePath("release"));
        entry = key.entryFor(archive, "2");
        writeFile(root.filePath("server/helper.tar.gz"), archive);
        // The archive's address is relative and is resolved against the feed's own, which leads to
        // server/helper.tar.gz.
        writeFeed(key.signedFeed(feedDocument(entry, "helper.tar.gz")));
    }
    QString bundlePath() const { return root.filePath("Applications/Helper"); }
    QUrl feedUrl() const { return QUrl::fromLocalFile(root.filePath("server/feed.json")); }
    void writeFeed(const QByteArray& document) {
        writeFile(root.filePath("server/feed.json"), document);
    }
    // Each call returns a fresh Setup that a test may change without touching the fixture. The
    // quit callback and the settings still refer to the fixture, so it must outlive the updater;
    // the tests declare it first for that reason. The values are given by position and must follow
    // the order of the fields in FeedUpdater::Setup.
    FeedUpdater::Setup setup() {
        return {bundlePath(),
                "1",
                feedUrl(),
                key.publicKey(),
                root.filePath("cache"),
                {},
                [this] { quitCalled = true; },
                launchBundleApplication,
                settings,
                false,
                std::nullopt};
    }
};

}  // namespace

class TestFeedUpdater : public QObject {
    Q_OBJECT

  private slots:
    void check_data();
    void check();
    // The switch is global and set by one row of check(). Qt Test calls cleanup() after each row,
    // even a failed one, so the rows that follow can exchange folders again.
    void cleanup() { exchangeUnsupported = false; }
    void installsTheDownloadedVersion();
    void startFinishesAnInterruptedInstallation();
    void removesDownloadsItNoLongerNeeds();
    void reportsARollBack();
    void removesStaleExchangeProbes();
    void archiveDeadlineGrowsWithItsSize();
    void keepsThePreviousVersionOnTrial();
};

// "fault" selects the branch in check() that spoils the valid case; the empty one spoils nothing.
// "events" lists the expected delegate events in order, each only as the beginning of the real
// text, so messages that go on with a time, a size or a system error can stop early. Names in
// angle brackets are replaced by the fixture's paths.
void TestFeedUpdater::check_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("newer version") << "" << QStringList{"found", "will install"};
    QTest::newRow("same version") << "same version" << QStringList{"not found"};
    QTest::newRow("version rolled back before") << "rolled back" << QStringList{"not found"};
    // A roll-back bars one version, not the updates after it: with "2" rolled back, "3" is
    // offered.
    QTest::newRow("later version after a roll-back")
        << "later than rolled back" << QStringList{"found", "will install"};
    // A feed host that is not to be trusted: each is refused before anything is downloaded.
    QTest::newRow("replayed older document")
        << "older version"
        << QStringList{
               "error: The update feed offers version 2, older than the running 3; it is "
               "refused."};
    QTest::newRow("version lie")
        << "version lie"
        << QStringList{"error: The update feed is not signed with the update key; it is refused."};
    QTest::newRow("expired document")
        << "expired" << QStringList{"error: The update feed expired at "};
    QTest::newRow("bad signature")
        << "bad signature"
        << QStringList{"error: The update feed is not signed with the update key; it is refused."};
    QTest::newRow("signed with another key")
        << "wrong key"
        << QStringList{"error: The update feed is not signed with the update key; it is refused."};
    QTest::newRow("unsigned document")
        << "unsigned"
        << QStringList{"error: The update feed is not signed with the update key; it is refused."};
    QTest::newRow("file system cannot exchange folders")
        << "no exchange"
        << QStringList{
               "error: <applications> is on a file system that cannot exchange two folders in one "
               "step; "};
    // The update is announced, but with nothing downloaded there is nothing to install, so "will
    // install" does not follow.
    QTest::newRow("automatic downloads off") << "no downloads" << QStringList{"found"};
    QTest::newRow("no signing key") << "no key" << QStringList{"not found"};
    QTest::newRow("no feed address") << "no feed" << QStringList{"not found"};
    QTest::newRow("feed unreachable")
        << "feed missing" << QStringList{"error: <feed> could not be fetched: "};
    QTest::newRow("feed not JSON")
        << "feed garbage"
        << QStringList{"error: The update feed is not signed with the update key; it is refused."};
    QTest::newRow("signed document not JSON")
        << "document garbage" << QStringList{"error: The update feed is not a JSON object."};
    QTest::newRow("feed missing a field")
        << "feed without hash" << QStringList{"error: The update feed has no valid \"sha256\"."};
    QTest::newRow("plain http feed")
        << "http feed"
        << QStringList{
               "error: The update feed http://updates.example.com/feed.json is "
               "neither an https address nor a file."};
    // The feed itself is valid in this and the next rows, so "found" comes first; the fault shows
    // only while the archive is fetched or checked.
    QTest::newRow("archive larger than announced")
        << "short size" << QStringList{"found", "error: <archive> sent more than the expected "};
    QTest::newRow("archive smaller than announced")
        << "long size" << QStringList{"found", "error: The downloaded update has "};
    QTest::newRow("archive changed on the server")
        << "tampered"
        << QStringList{"found", "error: The downloaded update does not match its SHA-256 "};
    // Two signatures are involved: the feed's, which is right here, and the archive's inside the
    // document, which comes from another key.
    QTest::newRow("archive signed with another key")
        << "foreign key"
        << QStringList{"found", "error: The downloaded update is not signed with the update "};
    // Refused once downloaded, before the runner is stopped for it.
    QTest::newRow("archive holds more than a bundle")
        << "extra file"
        << QStringList{"found",
                       "error: The update holds tando-camera-helper/README.txt, which is not part "
                       "of a bundle; it is refused."};
    // Versions are compared by value, not as text: "2.0" equals "2", both for the version rolled
    // back and for the one running.
    QTest::newRow("version rolled back before, spelled differently")
        << "rolled back as 2.0" << QStringList{"not found"};
    QTest::newRow("running version, spelled differently")
        << "same version as 2.0" << QStringList{"not found"};
    QTest::newRow("feed valid for longer than 90 days")
        << "long validity" << QStringList{"error: The update feed is valid until "};
}

// Applies one fault to a valid release, runs a single check, and compares the events and the files
// it leaves. Faults have to be in place before the updater is built from the Setup.
void TestFeedUpdater::check() {
    QFETCH(QString, fault);
    QFETCH(QStringList, events);

    FeedFixture fixture;
    FeedUpdater::Setup setup = fixture.setup();
    // Changes to this copy reach the updater only if the feed is written again below.
    UpdateFeedEntry announced = fixture.entry;
    if (fault == "same version" || fault == "older version") {
        setup.runningVersion = fault == "same version" ? "2" : "3";
    } else if (fault == "no key") {
        setup.key.reset();
    } else if (fault == "no feed") {
        setup.feedUrl = QUrl();
    } else if (fault == "feed missing") {
        QFile::remove(fixture.root.filePath("server/feed.json"));
    } else if (fault == "feed garbage") {
        fixture.writeFeed("<html>502 Bad Gateway</html>");
    } else if (fault == "document garbage") {
        // Signed with the right key, so that the check gets past the signature and fails on the
        // content; the same holds for the row with the renamed hash field.
        fixture.writeFeed(fixture.key.signedFeed("<html>502 Bad Gateway</html>"));
    } else if (fault == "feed without hash") {
        fixture.writeFeed(fixture.key.signedFeed(
            feedDocument(fixture.entry, "helper.tar.gz").replace("\"sha256\"", "\"sha-256\"")));
    } else if (fault == "version lie") {
        // The signed document of version 2, edited to announce version 4.
        const QByteArray feed =
            fixture.key.signedFeed(feedDocument(fixture.entry, "helper.tar.gz"));
        // Gives the same bytes as the document just signed, so its Base64 form can be found in the
        // feed and swapped. The signature stays that of the unedited text.
        const QByteArray document = feedDocument(fixture.entry, "helper.tar.gz");
        QByteArray lie = document;
        lie.replace("\"bundleVersion\": \"2\"", "\"bundleVersion\": \"4\"");
        // The replacement depends on the exact spacing of the JSON; if it matched nothing, the row
        // would test a genuine feed.
        QVERIFY(lie != document);
        fixture.writeFeed(QByteArray(feed).replace(document.toBase64(), lie.toBase64()));
    } else if (fault == "expired") {
        announced.expires = QDateTime::currentDateTimeUtc().addSecs(-1);
    } else if (fault == "bad signature") {
        QByteArray feed = fixture.key.signedFeed(feedDocument(fixture.entry, "helper.tar.gz"));
        // The searched text has 14 characters, so 15 places on is the second character of the
        // signature. It is swapped for another Base64 letter: the feed stays well formed and only
        // the signature's value changes.
        const qsizetype at = feed.indexOf("\"signature\": \"") + 15;
        feed[at] = feed[at] == 'A' ? 'B' : 'A';
        fixture.writeFeed(feed);
    } else if (fault == "wrong key") {
        fixture.writeFeed(
            TestSigningKey().signedFeed(feedDocument(fixture.entry, "helper.tar.gz")));
    } else if (fault == "unsigned") {
        fixture.writeFeed(feedDocument(fixture.entry, "helper.tar.gz"));
    } else if (fault == "http feed") {
        setup.feedUrl = QUrl("http://updates.example.com/feed.json");
    } else if (fault == "short size") {
        // The served file is unchanged, so it now holds one byte more than announced; the next row
        // is the reverse, one byte too few.
        announced.size -= 1;
    } else if (fault == "long size") {
        announced.size += 1;
    } else if (fault == "tampered") {
        QByteArray changed = fixture.archive;
        // Flips a single bit and keeps the length, so the size check passes and the hash has to
        // catch it.
        changed[100] = static_cast<char>(changed[100] ^ 1);
        writeFile(fixture.root.filePath("server/helper.tar.gz"), changed);
    } else if (fault == "foreign key") {
        // Size and hash are those of the real archive; only the archive's signature differs.
        announced = TestSigningKey().entryFor(fixture.archive, "2");
    } else if (fault == "no exchange") {
        exchangeUnsupported = true;
    } else if (fault == "rolled back") {
        fixture.settings.setValue("TandoUpdateRolledBackVersion", "2");
    } else if (fault == "later than rolled back") {
        fixture.settings.setValue("TandoUpdateRolledBackVersion", "2");
        announced.bundleVersion = "3";
    } else if (fault == "rolled back as 2.0") {
        // Rolled back as "2"; the feed now spells it "2.0".
        fixture.settings.setValue("TandoUpdateRolledBackVersion", "2");
        announced.bundleVersion = "2.0";
    } else if (fault == "same version as 2.0") {
        setup.runningVersion = "2";
        announced.bundleVersion = "2.0";
    } else if (fault == "long validity") {
        announced.expires = QDateTime::currentDateTimeUtc().addDays(200);
    } else if (fault == "extra file") {
        QVERIFY(writeFile(fixture.root.filePath("release/README.txt"), "Read me first."));
        const QByteArray archive = tarGzOf(fixture.root.filePath("release"));
        QVERIFY(writeFile(fixture.root.filePath("server/helper.tar.gz"), archive));
        announced = fixture.key.entryFor(archive, "2");
    }
    // The fixture's feed still describes the original entry, so a changed one must be signed and
    // served anew. The size comparison covers the rows that alter the size; the others keep it and
    // are named one by one.
    if (announced.size != fixture.entry.size || fault == "foreign key" || fault == "expired" ||
        fault == "later than rolled back" || fault == "same version as 2.0" ||
        fault == "rolled back as 2.0" || fault == "long validity") {
        fixture.writeFeed(fixture.key.signedFeed(feedDocument(announced, "helper.tar.gz")));
    }

    RecordingUpdaterDelegate delegate;
    RecordingLog log;
    FeedUpdater updater(delegate, log, setup);
    updater.setAutomaticallyDownloadsUpdates(fault != "no downloads");
    updater.startUpdater();
    updater.checkForUpdatesInBackground();
    QVERIFY(delegate.events.isEmpty());  // never answered inside the call
    // A session runs while the feed or the archive is fetched.
    const bool fetches = fault != "no key" && fault != "no feed" && fault != "http feed";
    // Without a key, without an address or with an http address the answer is decided without
    // fetching anything, so no session is open even though the event is still to come.
    QCOMPARE(updater.sessionInProgress(), fetches);
    const qsizetype expectedCount = events.size();
    QTRY_COMPARE(delegate.events.size(), expectedCount);
    QVERIFY(!updater.sessionInProgress());

    for (qsizetype i = 0; i < events.size(); ++i) {
        const QString expected =
            QString(events.at(i))
                .replace("<feed>", fixture.feedUrl().toDisplayString())
                .replace("<applications>", fixture.root.filePath("Applications"))
                .replace("<archive>",
                         QUrl::fromLocalFile(fixture.root.filePath("server/helper.tar.gz"))
                             .toDisplayString());
        // A mismatch prints the event actually received, which a bare comparison of the beginnings
        // would hide.
        QVERIFY2(delegate.events.at(i).startsWith(expected), qPrintable(delegate.events.at(i)));
    }
    // Only a verified archive is kept; nothing half downloaded is left behind.
    const bool downloaded = events.last() == "will install";
    // The archive stays only when the last event is "will install", as the installation needs it
    // later; after an error it is gone.
    QCOMPARE(QFileInfo::exists(updater.archivePath()), downloaded);
    QVERIFY(!QFileInfo::exists(updater.archivePath() + ".part"));
    if (!events.contains("found")) {
        // Refused before any download began.
        QVERIFY(!QFileInfo::exists(setup.cacheFolder));
    }
    // A check by itself, whatever its outcome, leaves the installed bundle as it was and does not
    // end the program.
    QCOMPARE(completeBundleVersion(fixture.bundlePath()), "1");
    QVERIFY(!fixture.quitCalled);
}

void TestFeedUpdater::installsTheDownloadedVersion() {
    FeedFixture fixture;
    RecordingUpdaterDelegate delegate;
    RecordingLog log;
    FeedUpdater updater(delegate, log, fixture.setup());
    updater.setAutomaticallyDownloadsUpdates(true);
    updater.startUpdater();
    updater.checkForUpdatesInBackground();
    QTRY_COMPARE(delegate.events, QStringList({"found", "will install"}));
    // A check that is still running when the installation is due gives way to it.
    updater.checkForUpdatesInBackground();

    // Plays the moment at which the controller lets the installation go ahead. It works on after
    // the call returns, hence the open session and the wait for the quit callback.
    delegate.installNow();
    QVERIFY(updater.sessionInProgress());
    QTRY_VERIFY(fixture.quitCalled);

    // Still two events: the second check was dropped without reporting a result of its own.
    QCOMPARE(delegate.events, QStringList({"found", "will install"}));
    QCOMPARE(completeBundleVersion(fixture.bundlePath()), "2");
    // The new version is a process of its own and may write its file only after this one has been
    // told to quit, so the content is awaited.
    QTRY_COMPARE(readFile(fixture.root.filePath("started")), "started\n");
    QCOMPARE(log.lines.last(), "[UPDATE] Started version 9.0.2; this one ends.");
    QVERIFY(!QFileInfo::exists(updater.archivePath()));
}

void TestFeedUpdater::removesDownloadsItNoLongerNeeds() {
    FeedFixture fixture;
    FeedUpdater::Setup setup = fixture.setup();
    RecordingUpdaterDelegate delegate;
    RecordingLog log;
    FeedUpdater updater(delegate, log, setup);
    // What a crash in the middle of a download left.
    QVERIFY(writeFile(updater.archivePath() + ".part", "half"));
    // With downloads off the check writes no partial file of its own, so the one looked for below
    // can only be the leftover.
    updater.setAutomaticallyDownloadsUpdates(false);
    updater.startUpdater();
    updater.checkForUpdatesInBackground();
    QTRY_COMPARE(delegate.events, QStringList{"found"});
    QVERIFY(!QFileInfo::exists(updater.archivePath() + ".part"));

    // A downloaded update whose installation fails is not kept.
    QVERIFY(writeFile(fixture.bundlePath() + "/Other App/run", "#!/bin/sh\n", true));
    // The same updater now downloads. The foreign program just put into the installed bundle does
    // not hinder the check; it makes the installation refuse to replace the folder.
    updater.setAutomaticallyDownloadsUpdates(true);
    updater.checkForUpdatesInBackground();
    QTRY_COMPARE(delegate.events, QStringList({"found", "found", "will install"}));
    QVERIFY(QFileInfo::exists(updater.archivePath()));
    delegate.installNow();
    // The fourth event is the error of the failed installation, after the two finds and "will
    // install".
    QTRY_COMPARE(delegate.events.size(), 4);
    QVERIFY2(delegate.events.last().endsWith("it is left alone."),
             qPrintable(delegate.events.last()));
    QVERIFY(!QFileInfo::exists(updater.archivePath()));
}

void TestFeedUpdater::startFinishesAnInterruptedInstallation() {
    FeedFixture fixture;
    const BundleFolders folders = BundleFolders::beside(fixture.bundlePath());
    // The process ended between the two renames.
    QVERIFY(QDir().rename(folders.bundle, folders.previous));
    // A complete new version waits beside the empty place of the bundle, so the start can finish
    // the step that was left out.
    QVERIFY(writeScriptedBundle(folders.incoming, "2"));

    RecordingUpdaterDelegate delegate;
    RecordingLog log;
    FeedUpdater updater(delegate, log, fixture.setup());
    // No check and no event loop follow: the repair is finished when startUpdater() returns, and
    // the log holds that one line and nothing else.
    updater.startUpdater();

    QCOMPARE(log.lines,
             QStringList{"[UPDATE] Finished an interrupted update of " + folders.bundle + "."});
    QCOMPARE(completeBundleVersion(folders.bundle), "2");
}

void TestFeedUpdater::reportsARollBack() {
    FeedFixture fixture;
    FeedUpdater::Setup setup = fixture.setup();
    // What a start after a roll-back is told: the version that failed and the reason. The
    // fixture's settings name no such version, so the refusal further down goes back to this value
    // alone.
    setup.rolledBack = RolledBackUpdate{"2", "it exited with status 1"};
    RecordingUpdaterDelegate delegate;
    RecordingLog log;
    FeedUpdater updater(delegate, log, setup);
    updater.setAutomaticallyDownloadsUpdates(true);
    updater.startUpdater();

    QCOMPARE(log.lines.value(0),
             "[UPDATE] ERROR: The update to version 2 was rolled back: it exited with status 1. "
             "Version 1 runs again; version 2 is not offered again.");
    // The feed still offers it: the check finds nothing, and says why.
    updater.checkForUpdatesInBackground();
    QTRY_COMPARE(delegate.events, QStringList{"not found"});
    QCOMPARE(log.lines.last(),
             "[UPDATE] Version 2 was rolled back before; it is not offered again.");
    // The barred version is turned down before a download, so not even the cache folder is made.
    QVERIFY(!QFileInfo::exists(setup.cacheFolder));
}

void TestFeedUpdater::keepsThePreviousVersionOnTrial() {
    FeedFixture fixture;
    const BundleFolders folders = BundleFolders::beside(fixture.bundlePath());
    // Version "0" differs from the running "1" and the offered "2", so reading it back shows that
    // this very folder survived the start.
    QVERIFY(writeScriptedBundle(folders.previous, "0"));
    FeedUpdater::Setup setup = fixture.setup();
    setup.onTrial = true;
    RecordingUpdaterDelegate delegate;
    RecordingLog log;
    FeedUpdater updater(delegate, log, setup);
    updater.startUpdater();

    // Its supervisor may still swap it back.
    QCOMPARE(completeBundleVersion(folders.previous), "0");
}

void TestFeedUpdater::removesStaleExchangeProbes() {
    FeedFixture fixture;
    const QString applications = fixture.root.filePath("Applications");
    // What a crash during the probe left, beside names that merely look alike.
    const QString stale = applications + "/.exchange-probe-Ab12Cd";
    // The one entry that counts as a leftover: an empty regular file whose name ends in six
    // letters or digits after the prefix.
    QVERIFY(writeFile(stale, ""));
    QVERIFY(writeFile(applications + "/.exchange-probe-notes.txt", "the user's"));
    // "Folder" and, below, "Link12" also have six characters after the prefix, but one is a
    // directory and the other a symbolic link. The name alone must not be enough for deletion.
    QVERIFY(writeFile(applications + "/.exchange-probe-Folder/notes.txt", "the user's"));
    QVERIFY(writeFile(fixture.root.filePath("Documents/notes.txt"), "the user's"));
    QVERIFY(QFile::link(fixture.root.filePath("Documents/notes.txt"),
                        applications + "/.exchange-probe-Link12"));
    // Taken after all files are laid out and before the updater exists, so the comparison below
    // notices anything else that the start removes, and anything it adds.
    const QStringList before = entriesBelow(fixture.root.path());

    RecordingUpdaterDelegate delegate;
    RecordingLog log;
    FeedUpdater updater(delegate, log, fixture.setup());
    updater.startUpdater();

    QStringList expected = before;
    expected.removeOne(stale);
    QCOMPARE(entriesBelow(fixture.root.path()), expected);
    QVERIFY2(log.lines.contains("[UPDATE] Removed " + stale + "."),
             qPrintable(log.lines.join('\n')));
}

void TestFeedUpdater::archiveDeadlineGrowsWithItsSize() {
    // A trickle at the minimum rate (16 KiB every 30 s) would take hours; the deadline stays
    // within the time at 16 KiB a second, and never below a minute.
    for (const qint64 size : {qint64{1000}, qint64{15'000'000}, kMaximumArchiveSize}) {
        // For 15,000,000 bytes the upper bound is 60 s plus 915 + 1 s, about 16 minutes; 16 KiB
        // every 30 s would need more than seven hours. The extra second makes up for the division
        // rounding down.
        const auto deadline = archiveDeadline(size);
        QVERIFY2(deadline >= std::chrono::minutes(1), qPrintable(QString::number(size)));
        QVERIFY2(deadline <= std::chrono::minutes(1) + std::chrono::seconds(size / 16384 + 1),
                 qPrintable(QString::number(size)));
    }
    QVERIFY(archiveDeadline(15'000'000) < std::chrono::minutes(20));
    // The deadline must really grow: a constant of one minute would pass the bounds in the loop.
    QVERIFY(archiveDeadline(kMaximumArchiveSize) > archiveDeadline(15'000'000));
}

// Files, processes and timers need an event loop but no display.
QTEST_GUILESS_MAIN(TestFeedUpdater)
#include "tst_feed_updater.moc"
