/*
 * Tests how an update feed is read and how build versions are compared. feedWith writes a valid
 * JSON feed with one field changed or left out, so a refusal can be put down to that field.
 * parseUpdateFeed gets this text with the feed's address and returns a variant holding either the
 * entry or an error text, and the tests check which one it is and what it says.
 * isNewerBundleVersion is tested on its own with pairs of versions.
 */
#include <QTest>
#include <QTimeZone>

#include "platform/linux/updates/bundle_version.h"
#include "platform/linux/updates/update_feed.h"

using namespace tando::app;

namespace {

// 64 hex digits decode to 32 bytes, the length of a SHA-256 digest.
const QByteArray kSha256Hex(64, 'a');
const QByteArray kSignatureBase64 = QByteArray(64, '\x01').toBase64();

// A valid feed with one field replaced (or removed, when value is null).
QByteArray feedWith(const char* key, const QByteArray& value) {
    // Values are raw JSON, quotes included, so a caller can supply a wrong type as well as a wrong
    // value: 12 with quotes is a text, without them a number. A key that matches no field, such as
    // the empty one in validFeed, leaves the feed unchanged.
    QList<std::pair<QByteArray, QByteArray>> fields{
        {"shortVersion", "\"1.2.0\""},           {"bundleVersion", "\"12\""},
        {"archiveURL", "\"helper.tar.gz\""},     {"size", "4096"},
        {"sha256", '"' + kSha256Hex + '"'},      {"signature", '"' + kSignatureBase64 + '"'},
        {"expires", "\"2030-01-31T12:00:00Z\""},
    };
    QByteArrayList parts;
    for (const auto& [name, text] : fields) {
        const QByteArray chosen = name == key ? value : text;
        // Tests for null, not for empty: {} drops the field, while an empty JSON text still
        // consists of two quote characters and is kept.
        if (!chosen.isNull()) {
            parts << '"' + name + "\": " + chosen;
        }
    }
    return '{' + parts.join(", ") + '}';
}

}  // namespace

class TestUpdateFeed : public QObject {
    Q_OBJECT

  private slots:
    void validFeed();
    void archiveAddress_data();
    void archiveAddress();
    void badFeed_data();
    void badFeed();
    void newerVersion_data();
    void newerVersion();
};

void TestUpdateFeed::validFeed() {
    const auto parsed =
        parseUpdateFeed(feedWith("", {}), QUrl("https://updates.example.com/helper/feed.json"));
    QVERIFY(std::holds_alternative<UpdateFeedEntry>(parsed));
    const auto& entry = std::get<UpdateFeedEntry>(parsed);
    QCOMPARE(entry.shortVersion, "1.2.0");
    QCOMPARE(entry.bundleVersion, "12");
    // The archive's relative name is resolved against the feed's address and takes the place of
    // feed.json.
    QCOMPARE(entry.archiveUrl, QUrl("https://updates.example.com/helper/helper.tar.gz"));
    QCOMPARE(entry.size, 4096);
    // The entry holds decoded bytes, not the hex or base64 text of the feed.
    QCOMPARE(entry.sha256, QByteArray::fromHex(kSha256Hex));
    QCOMPARE(entry.signature, QByteArray(64, '\x01'));
    QCOMPARE(entry.expires, QDateTime(QDate(2030, 1, 31), QTime(12, 0), QTimeZone::utc()));
}

void TestUpdateFeed::archiveAddress_data() {
    QTest::addColumn<QString>("feedUrl");
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QUrl>("expected");  // empty: refused

    QTest::newRow("relative to a local feed")
        << "file:///srv/feed.json" << QByteArray("\"a/helper.tar.gz\"")
        << QUrl("file:///srv/a/helper.tar.gz");
    QTest::newRow("absolute https")
        << "file:///srv/feed.json" << QByteArray("\"https://cdn.example.com/h.tar.gz\"")
        << QUrl("https://cdn.example.com/h.tar.gz");
    QTest::newRow("plain http") << "https://example.com/feed.json"
                                << QByteArray("\"http://example.com/h.tar.gz\"") << QUrl();
    // The archive's own text names no scheme here. It inherits http from the feed, so the scheme
    // has to be checked after resolving.
    QTest::newRow("relative to a plain http feed")
        << "http://example.com/feed.json" << QByteArray("\"h.tar.gz\"") << QUrl();
    QTest::newRow("other scheme") << "https://example.com/feed.json"
                                  << QByteArray("\"ftp://example.com/h.tar.gz\"") << QUrl();
    QTest::newRow("empty") << "https://example.com/feed.json" << QByteArray("\"\"") << QUrl();
    // A local archive is accepted from a local feed, as in the first row, but a remote feed must
    // not point into the local file system.
    QTest::newRow("local file from an https feed")
        << "https://example.com/feed.json" << QByteArray("\"file:///run/user/1000/fifo\"")
        << QUrl();
}

void TestUpdateFeed::archiveAddress() {
    QFETCH(QString, feedUrl);
    QFETCH(QByteArray, archive);
    QFETCH(QUrl, expected);

    const auto parsed = parseUpdateFeed(feedWith("archiveURL", archive), QUrl(feedUrl));
    if (expected.isEmpty()) {
        // std::get throws if the variant holds the other type, so a wrongly accepted address fails
        // the test here.
        QCOMPARE(std::get<QString>(parsed), "The update feed has no valid \"archiveURL\".");
    } else {
        QCOMPARE(std::get<UpdateFeedEntry>(parsed).archiveUrl, expected);
    }
}

void TestUpdateFeed::badFeed_data() {
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("error");

    const QString notObject = "The update feed is not a JSON object.";
    QTest::newRow("not JSON") << QByteArray("<html>Not found</html>") << notObject;
    QTest::newRow("JSON array") << QByteArray("[]") << notObject;
    QTest::newRow("empty") << QByteArray() << notObject;

    // Names the row after key and reason, and expects the message to name the same key.
    const auto field = [](const char* key, const QByteArray& value, const char* why) {
        QTest::addRow("%s %s", key, why)
            << feedWith(key, value) << QString("The update feed has no valid \"%1\".").arg(key);
    };
    field("shortVersion", {}, "missing");
    field("shortVersion", "\"\"", "empty");
    field("bundleVersion", {}, "missing");
    field("bundleVersion", "12", "a number");
    field("bundleVersion", "\"12b\"", "not numeric");
    field("archiveURL", {}, "missing");
    field("size", {}, "missing");
    field("size", "\"4096\"", "a text");
    field("size", "0", "zero");
    field("size", "-5", "negative");
    field("size", "40.5", "fractional");
    // A positive whole number, so only an upper limit can refuse it.
    field("size", "1e12", "beyond the largest archive");
    field("sha256", {}, "missing");
    // Valid hex for 31 bytes, which only a length check catches; the next row has the right length
    // but wrong digits.
    field("sha256", '"' + QByteArray(62, 'a') + '"', "short");
    field("sha256", '"' + QByteArray(64, 'g') + '"', "not hex");
    field("signature", {}, "missing");
    field("signature", '"' + QByteArray(63, 'x').toBase64() + '"', "short");
    field("signature", "\"@@@@\"", "not base64");
    field("expires", {}, "missing");
    field("expires", "\"next month\"", "not a time");
    // Without a zone the moment of expiry would depend on the reader's local time.
    field("expires", "\"2030-01-31T12:00:00\"", "without a time zone");
}

void TestUpdateFeed::badFeed() {
    QFETCH(QByteArray, document);
    QFETCH(QString, error);

    const auto parsed = parseUpdateFeed(document, QUrl("https://example.com/feed.json"));
    QVERIFY(std::holds_alternative<QString>(parsed));
    QCOMPARE(std::get<QString>(parsed), error);
}

void TestUpdateFeed::newerVersion_data() {
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("newer");

    QTest::newRow("higher build") << "8"
                                  << "7" << true;
    // As text, \"10\" would sort before \"9\"; the parts must be compared as numbers.
    QTest::newRow("numeric, not textual") << "10"
                                          << "9" << true;
    QTest::newRow("same") << "7"
                          << "7" << false;
    QTest::newRow("older") << "6"
                           << "7" << false;
    QTest::newRow("dotted") << "1.2.10"
                            << "1.2.9" << true;
    // The shared parts are equal, so the remaining 0.1 decides.
    QTest::newRow("extra component") << "1.2.0.1"
                                     << "1.2" << true;
    // If either side cannot be read as a version, the answer is false, so no update is offered on
    // a guess.
    QTest::newRow("candidate not a version") << "8beta"
                                             << "7" << false;
    QTest::newRow("current not a version") << "8"
                                           << "" << false;
}

void TestUpdateFeed::newerVersion() {
    QFETCH(QString, candidate);
    QFETCH(QString, current);
    QFETCH(bool, newer);

    QCOMPARE(isNewerBundleVersion(candidate, current), newer);
}

QTEST_GUILESS_MAIN(TestUpdateFeed)
#include "tst_update_feed.moc"
