#include <sys/resource.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "platform/linux/updates/url_fetch.h"
#include "update_test_support.h"

using namespace tando::app;
using namespace tando::app::test;

Q_DECLARE_METATYPE(tando::app::FetchLimits)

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

// An HTTP server on loopback that announces a body and then sends it one byte per tick, as a
// hostile feed host does to hold a check open.
class TricklingServer final : public QObject {
  public:
    explicit TricklingServer(std::chrono::milliseconds tick) {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* client = server_.nextPendingConnection();
            client->setParent(this);
            client->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
            connect(&tick_, &QTimer::timeout, client, [client] { client->write("x"); });
        });
        tick_.start(tick);
    }
    QUrl url() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/feed.json").arg(server_.serverPort()));
    }

  private:
    QTcpServer server_;
    QTimer tick_;
};

}  // namespace

class TestUrlFetch : public QObject {
    Q_OBJECT

  private slots:
    void fetch_data();
    void fetch();
    void givesUpOnATricklingServer_data();
    void givesUpOnATricklingServer();
    void refusesALargeFileWithoutReadingIt();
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
    QTest::newRow("named pipe") << "fifo"
                                << "%1 is not a plain file.";
    QTest::newRow("disk fills up") << "full disk"
                                   << "The download from %1 could not be saved: No space left";
}

void TestUrlFetch::fetch() {
    QFETCH(QString, fault);
    QFETCH(QString, errorStart);

    QTemporaryDir dir;
    const QByteArray content(100000, 'u');
    const QString path = dir.filePath("feed.json");
    if (fault == "fifo") {
        // Nobody ever writes to it: opening it would block the thread for good.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (fault != "missing") {
        QVERIFY(writeFile(path, content));
    }
    const QUrl url = QUrl::fromLocalFile(path);

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    FullDiskDevice fullDisk(1000);
    QIODevice& sink = fault == "full disk" ? static_cast<QIODevice&>(fullDisk) : buffer;
    QNetworkAccessManager network;
    UrlFetch fetch(network, url, sink,
                   FetchLimits{fault == "limit" ? content.size() - 1 : content.size()});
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

void TestUrlFetch::givesUpOnATricklingServer_data() {
    QTest::addColumn<FetchLimits>("limits");
    QTest::addColumn<QString>("error");

    // One byte every 50 ms: every byte resets the transfer's time-out, so only the whole
    // transfer's deadline or its rate ends it.
    QTest::newRow("total deadline") << FetchLimits{100000, std::chrono::milliseconds(400)}
                                    << "%1 did not finish within 0.4 s; it is given up.";
    QTest::newRow("minimum rate") << FetchLimits{100000, {}, std::chrono::milliseconds(300), 100}
                                  << "%1 sent fewer than 100 bytes in 0.3 s; it is given up.";
}

void TestUrlFetch::givesUpOnATricklingServer() {
    QFETCH(FetchLimits, limits);
    QFETCH(QString, error);

    TricklingServer server(std::chrono::milliseconds(50));
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    QNetworkAccessManager network;
    UrlFetch fetch(network, server.url(), sink, limits);
    QSignalSpy finished(&fetch, &UrlFetch::finished);
    QVERIFY(finished.wait());
    QCOMPARE(finished.at(0).at(0).toString(), error.arg(server.url().toDisplayString()));
    QVERIFY(!sink.data().isEmpty());  // the server did send, only too little
}

void TestUrlFetch::refusesALargeFileWithoutReadingIt() {
    // A gibibyte that a file: feed names, without a byte of it on disk: reading it whole to
    // compare its size would take that much memory.
    QTemporaryDir dir;
    const QString path = dir.filePath("feed.json");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(qint64{1} << 30));
    file.close();
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);

    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    QNetworkAccessManager network;
    UrlFetch fetch(network, QUrl::fromLocalFile(path), sink, FetchLimits{64 * 1024});
    QSignalSpy finished(&fetch, &UrlFetch::finished);
    QVERIFY(finished.wait());

    QCOMPARE(finished.at(0).at(0).toString(), QUrl::fromLocalFile(path).toDisplayString() +
                                                  " sent more than the expected 65536 bytes.");
    QVERIFY(sink.data().isEmpty());
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // Peak resident memory in KiB: far below the file's size.
    QVERIFY2(after.ru_maxrss - before.ru_maxrss < 64 * 1024,
             qPrintable(QString::number(after.ru_maxrss - before.ru_maxrss)));
}

QTEST_GUILESS_MAIN(TestUrlFetch)
#include "tst_url_fetch.moc"
