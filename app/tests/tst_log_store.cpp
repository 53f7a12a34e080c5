#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

#include "core/log_store.h"
#include "fakes.h"

using tando::app::LogStore;
using tando::app::WallClock;
using tando::app::test::FakeWallClock;

class TestLogStore : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void createsTheFolderChainButNoFile();
    void entryFormat_data();
    void entryFormat();
    void keepsCallOrderAndAcceptsOtherThreads();
    void stampIsTakenWhenAppendedAndWrittenInUtc();
    void rotation_data();
    void rotation();
    void stuckRotationEmptiesTheCurrentFile();
    void recreatesADeletedFolder();

  private:
    QByteArray readFile(const QString& path) const;
    void writeFile(const QString& path, const QByteArray& content) const;

    FakeWallClock clock_;
    std::unique_ptr<QTemporaryDir> home_;
    std::unique_ptr<LogStore> store_;
};

namespace {

const QRegularExpression kStamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ "));

// Tells the time only to the thread that appends; any other thread reads an invalid time.
class AppendingThreadClock final : public WallClock {
  public:
    QDateTime time;

    QDateTime now() const override {
        return QThread::currentThread() == appendingThread_ ? time : QDateTime();
    }

  private:
    QThread* const appendingThread_ = QThread::currentThread();
};

}  // namespace

void TestLogStore::init() {
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
    store_ = std::make_unique<LogStore>(home_->path(), clock_);
}

void TestLogStore::cleanup() {
    store_.reset();
    home_.reset();
}

QByteArray TestLogStore::readFile(const QString& path) const {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

void TestLogStore::writeFile(const QString& path, const QByteArray& content) const {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

void TestLogStore::createsTheFolderChainButNoFile() {
    const QString folder = home_->path() + "/Tando Camera Calibration/Logs";
    QCOMPARE(store_->logDirectoryPath(), folder);
    QCOMPARE(store_->currentLogPath(), folder + "/tando-camera-calibration.log");
    QVERIFY(QFileInfo(folder).isDir());
    QVERIFY(!QFileInfo::exists(store_->currentLogPath()));
}

void TestLogStore::entryFormat_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("stored");  // what follows the time stamp and the space

    QTest::newRow("plain") << "[APP] started" << QByteArray("[APP] started\n");
    QTest::newRow("trailing line feed") << "word\n" << QByteArray("word\n");
    QTest::newRow("line ends around")
        << QString::fromUtf8("\r\n\v\fword\u0085\u2028\u2029\r") << QByteArray("word\n");
    QTest::newRow("line feed inside stays") << "first\nsecond" << QByteArray("first\nsecond\n");
    QTest::newRow("blanks are kept") << "  spaced  " << QByteArray("  spaced  \n");
    QTest::newRow("empty") << "" << QByteArray("\n");
    QTest::newRow("only line ends") << "\n\r\n" << QByteArray("\n");
    QTest::newRow("utf-8") << QString::fromUtf8("Configuring camera\u2026")
                           << QByteArray("Configuring camera\xe2\x80\xa6\n");
}

void TestLogStore::entryFormat() {
    QFETCH(QString, message);
    QFETCH(QByteArray, stored);

    store_->append(message);
    store_->drain();

    QCOMPARE(readFile(store_->currentLogPath()), "2025-03-14T09:26:53Z " + stored);
}

void TestLogStore::stampIsTakenWhenAppendedAndWrittenInUtc() {
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Asia/Tokyo");
    AppendingThreadClock clock;
    LogStore store(home_->path(), clock);

    clock.time = QDateTime(QDate(2025, 3, 14), QTime(18, 26, 53));
    store.append(QStringLiteral("first"));
    clock.time = QDateTime(QDate(2025, 3, 15), QTime(8, 0, 1));
    store.append(QStringLiteral("second"));
    store.drain();
    qputenv("TZ", zone);

    QCOMPARE(readFile(store.currentLogPath()),
             QByteArray("2025-03-14T09:26:53Z first\n2025-03-14T23:00:01Z second\n"));
}

void TestLogStore::keepsCallOrderAndAcceptsOtherThreads() {
    for (int i = 0; i < 500; ++i) {
        store_->append(QString::number(i));
    }
    std::unique_ptr<QThread> other(QThread::create([this] {
        for (int i = 0; i < 100; ++i) {
            store_->append(QStringLiteral("other"));
        }
    }));
    other->start();
    other->wait();
    store_->drain();

    const QList<QByteArray> lines = readFile(store_->currentLogPath()).split('\n');
    QCOMPARE(lines.size(), 601);  // the last line feed leaves an empty tail
    QStringList numbered;
    for (const QByteArray& line : lines) {
        const QByteArray text = line.mid(line.indexOf(' ') + 1);
        if (!text.isEmpty() && text != "other") {
            numbered.append(QString::fromUtf8(text));
        }
    }
    QCOMPARE(numbered.size(), 500);
    for (int i = 0; i < 500; ++i) {
        QCOMPARE(numbered.at(i), QString::number(i));
    }
}

void TestLogStore::rotation_data() {
    QTest::addColumn<qint64>("currentSize");
    QTest::addColumn<QStringList>("before");  // contents of .1, .2, .3; "-" when absent
    QTest::addColumn<QStringList>("after");   // current, .1, .2, .3: "big", "big+entry",
                                              // "entry", a previous content or "-"

    const qint64 limit = LogStore::kMaximumBytes;
    QTest::newRow("one byte below the limit")
        << limit - 1 << QStringList{"-", "-", "-"} << QStringList{"big+entry", "-", "-", "-"};
    QTest::newRow("at the limit, nothing rotated yet")
        << limit << QStringList{"-", "-", "-"} << QStringList{"entry", "big", "-", "-"};
    QTest::newRow("at the limit, all rotated files present")
        << limit << QStringList{"one", "two", "three"} << QStringList{"entry", "big", "one", "two"};
    QTest::newRow("at the limit, only the second present")
        << limit << QStringList{"-", "two", "-"} << QStringList{"entry", "big", "-", "two"};
    QTest::newRow("above the limit")
        << limit + 5000 << QStringList{"one", "-", "-"} << QStringList{"entry", "big", "one", "-"};
}

void TestLogStore::rotation() {
    QFETCH(qint64, currentSize);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);

    const QString current = store_->currentLogPath();
    const QByteArray big(currentSize, 'c');
    writeFile(current, big);
    for (int n = 1; n <= 3; ++n) {
        if (before.at(n - 1) != "-") {
            writeFile(current + '.' + QString::number(n), before.at(n - 1).toUtf8());
        }
    }

    store_->append(QStringLiteral("entry"));
    store_->drain();

    const QStringList paths{current, current + ".1", current + ".2", current + ".3"};
    for (int i = 0; i < paths.size(); ++i) {
        const QByteArray content = readFile(paths.at(i));
        QString seen;
        if (content == "<absent>") {
            seen = "-";
        } else if (content == big) {
            seen = "big";
        } else if (content.startsWith(big) && content.endsWith(" entry\n")) {
            seen = "big+entry";
        } else if (kStamp.match(QString::fromUtf8(content)).hasMatch() &&
                   content.endsWith(" entry\n") && content.count('\n') == 1) {
            seen = "entry";
        } else {
            seen = QString::fromUtf8(content);
        }
        QCOMPARE(seen, after.at(i));
    }
}

void TestLogStore::stuckRotationEmptiesTheCurrentFile() {
    const QString current = store_->currentLogPath();
    writeFile(current, QByteArray(LogStore::kMaximumBytes, 'c'));
    writeFile(current + ".1", "one");
    writeFile(current + ".2", "two");
    // A folder in the place of the oldest file cannot be removed, so no file can move on.
    QVERIFY(QDir().mkpath(current + ".3/inside"));

    store_->append(QStringLiteral("entry"));
    store_->drain();

    const QList<QByteArray> lines = readFile(current).split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.at(0).startsWith("2025-03-14T09:26:53Z [APP] Log rotation failed (cannot "
                                    "remove tando-camera-calibration.log.3: "),
             lines.at(0).constData());
    QVERIFY(lines.at(0).endsWith("); the log was emptied to keep its size limit."));
    QCOMPARE(lines.at(1), "2025-03-14T09:26:53Z entry");
    QCOMPARE(readFile(current + ".1"), "one");
    QCOMPARE(readFile(current + ".2"), "two");
}

void TestLogStore::recreatesADeletedFolder() {
    store_->append(QStringLiteral("before"));
    store_->drain();
    QVERIFY(QDir(store_->logDirectoryPath()).removeRecursively());

    store_->append(QStringLiteral("after"));
    store_->drain();
    QCOMPARE(readFile(store_->currentLogPath()), "2025-03-14T09:26:53Z after\n");
}

QTEST_GUILESS_MAIN(TestLogStore)
#include "tst_log_store.moc"
