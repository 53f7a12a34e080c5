#include <QBuffer>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "platform/linux/updates/url_fetch.h"
#include "update_test_support.h"

using namespace tando::app;
using namespace tando::app::test;

namespace {

// A device that accepts a number of bytes and then fails as a full disk does.
class FullDiskDevice final : public QIODevice {
  public:
    explicit FullDiskDevice(qint64 capacity) : capacity_(capacity) { open(QIODevice::WriteOnly); }

  protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 length) override {
        if (written_ + length > capacity_) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        written_ += length;
        return length;
    }

  private:
    qint64 capacity_;
    qint64 written_ = 0;
};

}  // namespace

class TestUrlFetch : public QObject {
    Q_OBJECT

  private slots:
    void fetch_data();
    void fetch();
};

void TestUrlFetch::fetch_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("errorStart");  // empty: every byte arrived

    QTest::newRow("whole file") << ""
                                << "";
    QTest::newRow("more than allowed") << "limit"
                                       << "%1 sent more than the expected 99999 bytes.";
    QTest::newRow("no such file") << "missing"
                                  << "%1 could not be fetched: ";
    QTest::newRow("disk fills up") << "full disk"
                                   << "The download from %1 could not be saved: No space left";
}

void TestUrlFetch::fetch() {
    QFETCH(QString, fault);
    QFETCH(QString, errorStart);

    QTemporaryDir dir;
    const QByteArray content(100000, 'u');
    const QString path = dir.filePath("feed.json");
    if (fault != "missing") {
        QVERIFY(writeFile(path, content));
    }
    const QUrl url = QUrl::fromLocalFile(path);

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    FullDiskDevice fullDisk(1000);
    QIODevice& sink = fault == "full disk" ? static_cast<QIODevice&>(fullDisk) : buffer;
    QNetworkAccessManager network;
    UrlFetch fetch(network, url, sink, fault == "limit" ? content.size() - 1 : content.size());
    QSignalSpy finished(&fetch, &UrlFetch::finished);
    QVERIFY(finished.wait());

    const QString error = finished.at(0).at(0).toString();
    if (errorStart.isEmpty()) {
        QCOMPARE(error, QString());
        QCOMPARE(buffer.data(), content);
    } else {
        QVERIFY2(error.startsWith(errorStart.arg(url.toDisplayString())), qPrintable(error));
    }
}

QTEST_GUILESS_MAIN(TestUrlFetch)
#include "tst_url_fetch.moc"
