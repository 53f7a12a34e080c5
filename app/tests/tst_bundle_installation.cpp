/*
 * Runs an update installation from downloaded archive to started program, one data row per fault,
 * inside a temporary folder. Each row builds a scripted release of version 2, packs and signs it,
 * and puts it beside an installed version 1. The signed entry is made before an archive is
 * tampered with, and the signal spies are attached before the start. After exactly one signal, the
 * test checks the bundle's version, the unpack folder and a marker file the new program writes. A
 * second test swaps the archive between its check and its unpacking.
 */
#include <sys/stat.h>

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "platform/linux/updates/bundle_installation.h"
#include "update_test_support.h"

using namespace tando::app;
using namespace tando::app::test;

namespace {

// The folder's contents with no top folder, as archives were packed before.
QByteArray tarGzOfContents(const QString& folder) {
    // Packing "." from inside the folder gives entries such as ./ and ./Info.json, so the first
    // name already lies outside the layout. A failed tar yields an empty array, which install()
    // catches with its isEmpty() check.
    QProcess tar;
    tar.start("tar", {"--create", "--gzip", "--directory", folder, "."});
    tar.waitForFinished();
    return tar.exitCode() == 0 ? tar.readAllStandardOutput() : QByteArray();
}

// The bundle as make-update packs it, with its information repeated count times: every entry a
// name of the layout, but without end. Copies from a folder beside it, as tar would store the
// same file again as a link to the first.
QByteArray tarGzRepeatingInformation(const QString& folder, int count) {
    const QString copies = folder + ".copies";
    // The first transform turns ./info7 into tando-camera-helper/Info.json. The second then finds
    // no leading dot there and leaves it alone, but turns ./bin into tando-camera-helper/bin. Each
    // --directory holds for the names after it, so the copies appended below are looked up in the
    // second folder.
    QStringList arguments{"--create",    "--gzip",
                          "--transform", "s,^\\./info[0-9]*$,tando-camera-helper/Info.json,S",
                          "--transform", "s,^\\.,tando-camera-helper,S",
                          "--directory", folder,
                          ".",           "--directory",
                          copies};
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("info%1").arg(i);
        // QFile::copy creates no parent folder, so the first copy fails, the folder is made and
        // the copy is tried again. Later copies succeed at the first attempt.
        if (!QFile::copy(folder + "/Info.json", copies + "/" + name) &&
            !(QDir().mkpath(copies) && QFile::copy(folder + "/Info.json", copies + "/" + name))) {
            return QByteArray();
        }
        // The leading ./ is needed for the first transform to match; without it the copies would
        // keep their own names.
        arguments << "./" + name;
    }
    QProcess tar;
    tar.start("tar", arguments);
    tar.waitForFinished();
    return tar.exitCode() == 0 ? tar.readAllStandardOutput() : QByteArray();
}

}  // namespace

// Qt Test calls install() once for each row of install_data(), pairing the two by name. The
// fixture keeps no members, so the rows share nothing but the process environment.
class TestBundleInstallation : public QObject {
    Q_OBJECT

  private slots:
    void install_data();
    void install();
    void unpacksTheCheckedFile();
};

void TestBundleInstallation::install_data() {
    // install() compares this text with literals to decide what to spoil. A text matching none of
    // them runs as a plain installation, so a new fault needs its branch there.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("error");  // empty: the new version was started

    QTest::newRow("installed") << ""
                               << "";
    QTest::newRow("archive changed after the download")
        << "tampered"
        << "The downloaded update does not match its SHA-256 checksum.";
    QTest::newRow("signed archive of another version")
        << "other version"
        << "The update does not hold a complete bundle of version 3.";
    // An expected error is compared as a prefix. Texts ending in a colon and a space leave the
    // rest open, as it gives the reason for the failure.
    QTest::newRow("signed bytes that are no archive") << "not an archive"
                                                      << "The update could not be unpacked: ";
    QTest::newRow("new version does not start")
        << "cannot start"
        << "<bundle>/bin/TandoCameraCalibration could not be started: ";
    QTest::newRow("bundle folder cannot be moved aside") << "previous occupied"
                                                         << "<bundle> could not be renamed to ";
    QTest::newRow("tar and gzip on the search path do harm") << "hostile search path"
                                                             << "";
    QTest::newRow("signed archive without the top folder")
        << "no top folder"
        << "The update holds ./, which is not part of a bundle; it is refused.";
    // The number in the message is the limit install() sets, 1024 * 1024 = 1048576; the two must
    // change together.
    QTest::newRow("decompression bomb")
        << "bomb"
        << "The update unpacks to more than 1048576 bytes; it is refused.";
    QTest::newRow("bundle folder holds another application")
        << "foreign bundle folder"
        << "<bundle> holds more than a bundle of this application; it is left alone.";
    // The unpack folder's name taken by something of the user's: never entered or emptied.
    QTest::newRow("unpack folder is a link to the user's folder")
        << "incoming link"
        << "<incoming> holds more than a bundle of this application; it is left alone.";
    QTest::newRow("unpack folder holds a user's file")
        << "incoming folder"
        << "<incoming> holds more than a bundle of this application; it is left alone.";
    // Signed archives a careless release could carry: refused before anything is unpacked.
    QTest::newRow("information is a named pipe")
        << "fifo information"
        << "The update holds tando-camera-helper/Info.json, which is neither a plain file nor a "
           "folder; it is refused.";
    QTest::newRow("a file outside the layout")
        << "extra file"
        << "The update holds tando-camera-helper/README.txt, which is not part of a bundle; it is "
           "refused.";
    QTest::newRow("a link in the bundle")
        << "link"
        << "The update holds tando-camera-helper/libexec/tando-camera-uvc-runner, which is neither "
           "a plain file nor a folder; it is refused.";
    // The 100 repeated information entries alone exceed 64, while their names all belong to the
    // layout, so the count has to be what stops them.
    QTest::newRow("entries without end") << "entry bomb"
                                         << "The update holds more than 64 entries; it is refused.";
}

void TestBundleInstallation::install() {
    QFETCH(QString, fault);
    QFETCH(QString, error);

    QTemporaryDir root;
    const QString marker = root.filePath("started");
    // The scripted program writes its arguments to the marker, which shows both that it ran and
    // what it was given.
    QVERIFY(writeScriptedBundle(root.filePath("release"), "2",
                                "echo \"$@\" > '" + marker.toUtf8() + "'"));
    if (fault == "cannot start") {
        // The file exists and is executable, but its interpreter is missing, so the failure comes
        // at the start and not while the bundle is checked.
        QVERIFY(writeFile(root.filePath("release/bin/TandoCameraCalibration"),
                          "#!/nonexistent/interpreter\n", true));
    }
    if (fault == "bomb") {
        // 3 MiB of zeros shrink to a few kilobytes in the archive, yet unpack to 3145728 bytes,
        // three times the limit set below.
        QVERIFY(writeFile(root.filePath("release/bin/padding"), QByteArray(3 * 1024 * 1024, '\0')));
    }
    if (fault == "fifo information") {
        // mkfifo fails on a name that exists, so the plain file has to go first.
        QVERIFY(QFile::remove(root.filePath("release/Info.json")));
        QCOMPARE(::mkfifo(QFile::encodeName(root.filePath("release/Info.json")).constData(), 0600),
                 0);
    }
    if (fault == "extra file") {
        QVERIFY(writeFile(root.filePath("release/README.txt"), "Read me first."));
    }
    if (fault == "link") {
        // A program of the system's, which nobody signed.
        const QString runner = root.filePath("release/libexec/tando-camera-uvc-runner");
        QVERIFY(QFile::remove(runner));
        QVERIFY(QFile::link("/bin/true", runner));
    }
    // Changes to the release folder must come before this, as the archive captures the folder as
    // it is now. Faults not named here use the ordinary packing, including those that altered the
    // folder above.
    QByteArray archive = fault == "not an archive"  ? QByteArray("plain text, signed")
                         : fault == "no top folder" ? tarGzOfContents(root.filePath("release"))
                         : fault == "entry bomb"
                             ? tarGzRepeatingInformation(root.filePath("release"), 100)
                             : tarGzOf(root.filePath("release"));
    QVERIFY(!archive.isEmpty());
    const TestSigningKey key;
    // The entry describes the intact archive. For "other version" it announces 3 while the packed
    // bundle says 2, so the signed bytes match and the version does not.
    const UpdateFeedEntry entry = key.entryFor(archive, fault == "other version" ? "3" : "2");
    if (fault == "tampered") {
        // Flipping one bit in the middle keeps the length, so the size cannot give the change
        // away.
        archive[archive.size() / 2] = static_cast<char>(archive[archive.size() / 2] ^ 0x20);
    }
    QVERIFY(writeFile(root.filePath("cache/update.tar.gz"), archive));

    const BundleFolders folders = BundleFolders::beside(root.filePath("Applications/Helper"));
    QVERIFY(writeScriptedBundle(folders.bundle, "1"));
    if (fault == "previous occupied") {
        // A folder with something in it cannot be replaced by a rename, which blocks moving the
        // old version there.
        QVERIFY(writeFile(folders.previous + "/something", "x"));
    }
    if (fault == "foreign bundle folder") {
        QVERIFY(writeFile(folders.bundle + "/Other App/run", "#!/bin/sh\n", true));
    }
    const QString usersFile = root.filePath("Documents/notes.txt");
    if (fault == "incoming link") {
        QVERIFY(writeFile(usersFile, "the user's notes"));
        QVERIFY(QFile::link(root.filePath("Documents"), folders.incoming));
    }
    if (fault == "incoming folder") {
        QVERIFY(writeFile(folders.incoming + "/notes.txt", "the user's notes"));
    }
    // Taken before the start, so the comparison below shows whether anything of the user's was
    // added or removed.
    const QStringList usersEntries =
        entriesBelow(root.filePath("Documents")) +
        (fault == "incoming folder" ? entriesBelow(folders.incoming) : QStringList());

    const QByteArray searchPath = qgetenv("PATH");
    if (fault == "hostile search path") {
        for (const char* program : {"tar", "gzip"}) {
            QVERIFY(writeFile(root.filePath(QString("hostile/") + program), "#!/bin/sh\nexit 1\n",
                              true));
        }
        // The harmful folder goes in front, so a lookup by name finds its tar and gzip first. The
        // archive was packed earlier, with the search path still intact.
        qputenv("PATH", root.filePath("hostile").toUtf8() + ':' + searchPath);
    }
    // Runs on early returns from failed checks too; otherwise the changed path would reach later
    // rows in this process.
    const auto restoreSearchPath = qScopeGuard([&] { qputenv("PATH", searchPath); });
    BundleInstallation installation(folders, root.filePath("cache/update.tar.gz"), entry,
                                    key.publicKey(), {"--allow-outside-applications"},
                                    launchBundleApplication);
    // Far above this bundle's size, far below the padding's.
    installation.setUnpackedSizeLimit(1024 * 1024);
    // The spies must exist before start(), or a signal sent during that call would be missed.
    QSignalSpy launched(&installation, &BundleInstallation::launched);
    QSignalSpy failed(&installation, &BundleInstallation::failed);
    installation.start();
    // Keeps the event loop running until one signal has arrived in total; both signals, or one
    // sent twice, would fail.
    QTRY_VERIFY(launched.size() + failed.size() == 1);

    if (fault == "incoming link" || fault == "incoming folder") {
        QCOMPARE(QFileInfo(folders.incoming).isSymLink(), fault == "incoming link");
        QCOMPARE(entriesBelow(root.filePath("Documents")) +
                     (fault == "incoming folder" ? entriesBelow(folders.incoming) : QStringList()),
                 usersEntries);
        QCOMPARE(readFile(fault == "incoming link" ? usersFile : folders.incoming + "/notes.txt"),
                 "the user's notes");
    } else {
        // Holds after failures as well as after success: what was unpacked must not stay behind.
        QVERIFY(!QFileInfo::exists(folders.incoming));
    }
    if (error.isEmpty()) {
        QCOMPARE(completeBundleVersion(folders.bundle), "2");
        // Kept until the new version has started and cleans up.
        QCOMPARE(completeBundleVersion(folders.previous), "1");
        // The marker is written by another process, possibly after the launched signal, so it is
        // polled. The line break comes from echo.
        QTRY_COMPARE(readFile(marker), "--allow-outside-applications\n");
    } else {
        // With a total of one signal, no launch means exactly one failure, so failed.at(0) below
        // exists.
        QCOMPARE(launched.size(), 0);
        const QString description = failed.at(0).at(0).toString();
        const QString expected = QString(error)
                                     .replace("<bundle>", folders.bundle)
                                     .replace("<incoming>", folders.incoming);
        QVERIFY2(description.startsWith(expected), qPrintable(description));
        // Wherever the installation stopped, the old version must be the one at the bundle path,
        // even when the new one had already failed to start.
        QCOMPARE(completeBundleVersion(folders.bundle), "1");
        QVERIFY(!QFileInfo::exists(marker));
    }
}

// Both bundles claim version 2 and differ in one script line, so the script's text is what shows
// which archive was unpacked.
void TestBundleInstallation::unpacksTheCheckedFile() {
    QTemporaryDir root;
    QVERIFY(writeScriptedBundle(root.filePath("signed"), "2", "# signed"));
    QVERIFY(writeScriptedBundle(root.filePath("unsigned"), "2", "# unsigned"));
    const QByteArray archive = tarGzOf(root.filePath("signed"));
    const TestSigningKey key;
    const QString archivePath = root.filePath("cache/update.tar.gz");
    QVERIFY(writeFile(archivePath, archive));
    QVERIFY(writeFile(root.filePath("cache/swap.tar.gz"), tarGzOf(root.filePath("unsigned"))));

    const BundleFolders folders = BundleFolders::beside(root.filePath("Applications/Helper"));
    QVERIFY(writeScriptedBundle(folders.bundle, "1"));
    BundleInstallation installation(folders, archivePath, key.entryFor(archive, "2"),
                                    key.publicKey(), {}, launchBundleApplication);
    // Whoever else writes to the cache folder swaps the archive once it has been checked.
    installation.setAfterVerification([&] {
        // The rename puts another file at the same path and leaves the checked file's contents
        // alone. An installation that opened the path again would therefore unpack the unsigned
        // bundle.
        QVERIFY(std::rename(QFile::encodeName(root.filePath("cache/swap.tar.gz")).constData(),
                            QFile::encodeName(archivePath).constData()) == 0);
    });
    QSignalSpy launched(&installation, &BundleInstallation::launched);
    QSignalSpy failed(&installation, &BundleInstallation::failed);
    installation.start();
    QTRY_VERIFY(launched.size() + failed.size() == 1);

    // The description may be evaluated even when the check passes, so it must not read the first
    // entry of an empty list.
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.at(0).at(0).toString()));
    QCOMPARE(readFile(folders.bundle + "/bin/TandoCameraCalibration"), "#!/bin/sh\n# signed\n");
}

QTEST_GUILESS_MAIN(TestBundleInstallation)
#include "tst_bundle_installation.moc"
