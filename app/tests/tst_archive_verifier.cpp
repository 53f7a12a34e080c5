/*
 * Checks the two gates of an update: reading the public key from text, and accepting a downloaded
 * archive against its feed entry. Each verification row starts from a sound archive with a
 * matching signed entry, brings in one fault, then opens the file and, if that works, verifies it.
 * The expected error text tells which step refused it.
 */
#include <QTemporaryDir>
#include <QTest>

#include "platform/linux/updates/archive_verifier.h"
#include "update_test_support.h"

using namespace tando::app;
using namespace tando::app::test;

class TestArchiveVerifier : public QObject {
    Q_OBJECT

  private slots:
    void publicKeyText_data();
    void publicKeyText();
    void verification_data();
    void verification();
};

// A key is valid when the text decodes to exactly 32 bytes, with a line end tolerated. The row
// that is not base64 has 44 characters, the length that 32 bytes encode to, so it fails on its
// characters and not on its length.
void TestArchiveVerifier::publicKeyText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    QTest::newRow("32 bytes") << QString::fromLatin1(QByteArray(32, 'k').toBase64()) << true;
    QTest::newRow("with a line end")
        << QString::fromLatin1(QByteArray(32, 'k').toBase64() + '\n') << true;
    QTest::newRow("empty (no key configured)") << QString() << false;
    QTest::newRow("31 bytes") << QString::fromLatin1(QByteArray(31, 'k').toBase64()) << false;
    QTest::newRow("not base64") << QString(44, u'!') << false;
}

void TestArchiveVerifier::publicKeyText() {
    QFETCH(QString, text);
    QFETCH(bool, valid);

    QCOMPARE(UpdatePublicKey::fromBase64(text).has_value(), valid);
}

// The expected texts also fix the order of the checks. A longer file has a wrong checksum too but
// must be reported by size, and a changed byte also breaks the signature but must be reported by
// checksum.
void TestArchiveVerifier::verification_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("error");  // empty: accepted

    QTest::newRow("intact") << ""
                            << "";
    QTest::newRow("one more byte") << "longer"
                                   << "The downloaded update has 4097 bytes instead of 4096.";
    QTest::newRow("cut short") << "shorter"
                               << "The downloaded update has 4095 bytes instead of 4096.";
    QTest::newRow("one byte changed")
        << "tampered"
        << "The downloaded update does not match its SHA-256 checksum.";
    QTest::newRow("signed with another key")
        << "foreign key"
        << "The downloaded update is not signed with the update key.";
    // Made with the right key, but over the first 100 bytes only. Size and checksum still match,
    // so the signature check alone can catch it.
    QTest::newRow("signature of other bytes")
        << "other signature"
        << "The downloaded update is not signed with the update key.";
    QTest::newRow("no file")
        << "missing"
        << "The downloaded update could not be read: No such file or directory";
    // The cache folder is not ours alone: a link there could point at any signed file.
    QTest::newRow("symbolic link to the signed archive")
        << "link"
        << "The downloaded update could not be read: Too many levels of symbolic links";
    // The path lies in a temporary folder and is known only at run time, so verification() fills
    // it in before comparing.
    QTest::newRow("a folder") << "folder"
                              << "The downloaded update <path> is not a plain file.";
}

void TestArchiveVerifier::verification() {
    QFETCH(QString, fault);
    QFETCH(QString, error);

    const TestSigningKey key;
    const TestSigningKey otherKey;
    QByteArray archive(4096, '\0');
    for (int i = 0; i < archive.size(); ++i) {
        // The cast keeps the low eight bits, so the bytes run through a repeating pattern: index
        // 37 gives 259, stored as 3.
        archive[i] = static_cast<char>(i * 7);
    }
    // The entry describes the intact archive, with its size, checksum and signature. For "foreign
    // key" the other key signs the same bytes, while the check further down still uses the first
    // key.
    UpdateFeedEntry entry = (fault == "foreign key" ? otherKey : key).entryFor(archive, "8");
    if (fault == "other signature") {
        entry.signature = key.sign(archive.left(100));
    }
    // A separate copy, so that the faults below change the file and not the data the entry was
    // made from.
    QByteArray onDisk = archive;
    if (fault == "longer") {
        onDisk.append('x');
    } else if (fault == "shorter") {
        onDisk.chop(1);
    } else if (fault == "tampered") {
        // Flips the lowest bit of one byte, here from 176 to 177, and leaves the size at 4096 so
        // that the size check passes.
        onDisk[2000] = static_cast<char>(onDisk[2000] ^ 1);
    }

    QTemporaryDir dir;
    const QString path = dir.filePath("update.tar.gz");
    // The link leads to intact, correctly signed bytes, so nothing but the refusal to follow links
    // can make this row fail.
    if (fault == "link") {
        QVERIFY(writeFile(dir.filePath("signed.tar.gz"), onDisk));
        QVERIFY(QFile::link(dir.filePath("signed.tar.gz"), path));
    } else if (fault == "folder") {
        QVERIFY(QDir().mkpath(path));
    } else if (fault != "missing") {
        QVERIFY(writeFile(path, onDisk));
    }

    // Opening gives either an archive or an error text. Both routes end in one optional error,
    // where no value means accepted and compares equal to the empty text in the table.
    auto opened = OpenArchive::open(path);
    const std::optional<QString> result =
        std::holds_alternative<QString>(opened)
            ? std::get<QString>(opened)
            : verifyArchive(std::get<OpenArchive>(opened), entry, key.publicKey());
    QCOMPARE(result.value_or(QString()), QString(error).replace("<path>", path));
}

QTEST_GUILESS_MAIN(TestArchiveVerifier)
#include "tst_archive_verifier.moc"
