/*
 * Drives LogStore with appended entries and judges it by the bytes it leaves on disk. Plain tests
 * use the store made in init(); the failure tests replace it with one whose files consult a shared
 * fault value, so the disk can break and heal between two entries. Writing can lag behind
 * append(), so a test calls drain() before it reads a file or changes the fault. Times come from a
 * fake clock that moves only when a test moves it, which lets whole lines be compared exactly.
 */
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimeZone>
#include <atomic>
#include <memory>

#include "core/log_store.h"
#include "fakes.h"
#include "log_reconciliation.h"

using tando::app::LogStore;
using tando::app::WallClock;
using tando::app::test::FakeWallClock;
using tando::app::test::LostEntriesLine;
using tando::app::test::TeeLog;

namespace {

// What the disk does to the next appends.
enum class Fault {
    None,
    Open,             // the file cannot be opened
    Write,            // nothing can be written
    ShortWrite,       // the first five bytes are written, then nothing
    ShortWriteUncut,  // the same, and the file cannot be cut back either
};

// A log file on a disk that fails as told; otherwise a plain file.
class FailingFile final : public QFile {
  public:
    // The fault is kept by reference, so a change made by the test also reaches files that already
    // exist.
    FailingFile(const QString& path, const std::atomic<Fault>& fault)
        : QFile(path), fault_(fault) {}

    using QFile::open;
    // The error string is set by hand because it ends up in the warning line: the row for a
    // failing open expects the warning to close with Permission denied.
    bool open(OpenMode mode) override {
        if (fault_ == Fault::Open) {
            setErrorString(QStringLiteral("Permission denied"));
            return false;
        }
        return QFile::open(mode);
    }
    // With ShortWriteUncut the call returns false before QFile::resize runs, so the part already
    // written stays in the file.
    bool resize(qint64 size) override {
        return fault_ != Fault::ShortWriteUncut && QFile::resize(size);
    }

  protected:
    qint64 writeData(const char* data, qint64 size) override {
        // Read once, so that one call acts on a single value even if the test thread changes the
        // fault meanwhile.
        const Fault fault = fault_;
        if (fault == Fault::None) {
            return QFile::writeData(data, size);
        }
        // The first call of an object writes at most five bytes, and a line that starts with
        // 2025-03-14 leaves 2025- behind. Later calls of that object fall through to the error
        // below.
        if ((fault == Fault::ShortWrite || fault == Fault::ShortWriteUncut) && !wrote_) {
            wrote_ = true;
            return QFile::writeData(data, std::min<qint64>(size, 5));
        }
        setErrorString(QStringLiteral("No space left on device"));
        // QIODevice takes -1 as a failed write; 0 would mean that no byte was written but nothing
        // went wrong.
        return -1;
    }

  private:
    const std::atomic<Fault>& fault_;
    // Never reset, so an object makes one short write in its life. The table row with three
    // left-over parts depends on a new object for each lost entry.
    bool wrote_ = false;
};

}  // namespace

Q_DECLARE_METATYPE(Fault)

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
    void lostEntriesAreToldWhenWritingResumes_data();
    void lostEntriesAreToldWhenWritingResumes();
    void rotationDuringASpell_data();
    void rotationDuringASpell();
    void everyEntryIsWrittenOrCountedAcrossSpellsAndFiles();

  private:
    void startFailingStore();

    QByteArray readFile(const QString& path) const;
    void writeFile(const QString& path, const QByteArray& content) const;

    // Members are destroyed in reverse order, so the store goes before the fault and the clock it
    // was given.
    FakeWallClock clock_;
    std::unique_ptr<QTemporaryDir> home_;
    std::atomic<Fault> fault_{Fault::None};  // outlives the store that reads it
    std::unique_ptr<LogStore> store_;
};

namespace {

// The pattern has no multiline option, so it matches just at the very start of the content. It
// includes the space that parts the stamp from the message.
const QRegularExpression kStamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ "));

// Tells the time only to the thread that appends; any other thread reads an invalid time.
class AppendingThreadClock final : public WallClock {
  public:
    QDateTime time;

    // A store that asked for the time on its writing thread would get an invalid time, and the
    // stamps in the file would not match.
    QDateTime now() const override {
        return QThread::currentThread() == appendingThread_ ? time : QDateTime();
    }

  private:
    // Taken from the thread that constructs the clock, so the clock must be created on the thread
    // that appends.
    QThread* const appendingThread_ = QThread::currentThread();
};

}  // namespace

// Runs before each test and each data row. The clock is set back to its starting time,
// 2025-03-14T09:26:53Z, which the expected lines spell out; without this, the time advanced by one
// row would leak into the next.
void TestLogStore::init() {
    clock_.current = FakeWallClock().current;
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
    store_ = std::make_unique<LogStore>(home_->path(), clock_);
}

// Replaces the store from init() with one on the same folder whose files can fail. The fault is
// cleared first, because a row that stopped at a failed check may have left one set.
void TestLogStore::startFailingStore() {
    fault_ = Fault::None;
    store_ = std::make_unique<LogStore>(home_->path(), clock_, [this](const QString& path) {
        return std::make_unique<FailingFile>(path, fault_);
    });
}

void TestLogStore::cleanup() {
    // The store goes first, so that it no longer uses the folder when the temporary directory
    // deletes it.
    store_.reset();
    home_.reset();
}

// A file that cannot be opened gives a marker text, which keeps a missing file apart from an empty
// one.
QByteArray TestLogStore::readFile(const QString& path) const {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

// A failed QVERIFY here returns from this helper alone; the calling test is marked as failed but
// runs on.
void TestLogStore::writeFile(const QString& path, const QByteArray& content) const {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Nothing is appended here: constructing the store in init() must already have made both folder
// levels, while the file waits for the first entry.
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
    // A message may therefore span several lines in the file, and just the first of them carries a
    // stamp.
    QTest::newRow("line feed inside stays") << "first\nsecond" << QByteArray("first\nsecond\n");
    QTest::newRow("blanks are kept") << "  spaced  " << QByteArray("  spaced  \n");
    // An empty message is not dropped: it leaves a line made of the stamp, the space and the line
    // feed.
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
    // Tokyo is nine hours ahead of UTC, so 18:26:53 becomes 09:26:53Z, and 08:00:01 on the 15th
    // becomes 23:00:01Z on the 14th. The zone is set before the local times are built.
    qputenv("TZ", "Asia/Tokyo");
    AppendingThreadClock clock;
    LogStore store(home_->path(), clock);

    clock.time = QDateTime(QDate(2025, 3, 14), QTime(18, 26, 53));
    store.append(QStringLiteral("first"));
    clock.time = QDateTime(QDate(2025, 3, 15), QTime(8, 0, 1));
    store.append(QStringLiteral("second"));
    store.drain();
    // Put back after drain(), so the entries are written under the test zone, and before the
    // comparison, which leaves the function when it fails.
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
    // The thread is joined before drain(), so its 100 entries are all appended by then and the
    // line count is exact.
    other->wait();
    store_->drain();

    const QList<QByteArray> lines = readFile(store_->currentLogPath()).split('\n');
    QCOMPARE(lines.size(), 601);  // the last line feed leaves an empty tail
    QStringList numbered;
    for (const QByteArray& line : lines) {
        // Cuts off the stamp up to the first space. On the empty tail indexOf gives -1, so mid
        // starts at 0 and the empty text is skipped below.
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
    // The size is judged before the entry is added. One byte below the limit the entry still goes
    // into the old file, which then grows past the limit.
    QTest::newRow("one byte below the limit")
        << limit - 1 << QStringList{"-", "-", "-"} << QStringList{"big+entry", "-", "-", "-"};
    QTest::newRow("at the limit, nothing rotated yet")
        << limit << QStringList{"-", "-", "-"} << QStringList{"entry", "big", "-", "-"};
    // The contents move on by one place and the oldest, three, is dropped.
    QTest::newRow("at the limit, all rotated files present")
        << limit << QStringList{"one", "two", "three"} << QStringList{"entry", "big", "one", "two"};
    // Gaps are kept: two moves from .2 to .3 although .1 was free, and .2 is left absent.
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
    // Each file is reduced to a short word before comparing, so a mismatch does not print a whole
    // log. A file counts as entry only if it begins with a stamp and holds exactly one line feed,
    // which rules out old content in front of it. Unrecognized content is shown as it is, which is
    // how one, two and three match.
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

// Rotation has to free the last place before anything moves. As that fails, .1 and .2 must keep
// their contents, and the current file is emptied so that it still respects the limit. The new
// entry is kept, after a line that tells why older ones are gone.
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
    // The notice, the entry and the empty tail after the last line feed.
    QCOMPARE(lines.size(), 3);
    // The system's own reason follows the colon and may vary, so just the text around it is
    // compared.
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
    // On Linux a handle kept open would go on writing to the deleted file without an error, so the
    // store has to notice that the path is gone.
    QVERIFY(QDir(store_->logDirectoryPath()).removeRecursively());

    store_->append(QStringLiteral("after"));
    store_->drain();
    QCOMPARE(readFile(store_->currentLogPath()), "2025-03-14T09:26:53Z after\n");
}

void TestLogStore::lostEntriesAreToldWhenWritingResumes_data() {
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QStringList>("lost");
    QTest::addColumn<QByteArray>("leftOver");  // what the failed writes leave in the file
    QTest::addColumn<QString>("warning");

    // The clock moves one second before each of these, so they are stamped :54, :55 and :56, and
    // the warning spans the first to the last. The time inside the second message plays no part.
    // Its [RUNNER] prefix makes it the one counted as from the runner.
    const QStringList three{"[APP] a", "[RUNNER] 2025-03-14 10:26:54 [INFO] b", "[UPDATE] c"};
    const QString threeLost =
        "[APP] WARN: 3 log entries lost between 2025-03-14T09:26:54Z and 2025-03-14T09:26:56Z "
        "(1 from the runner); the log could not be written: ";
    QTest::newRow("open fails") << Fault::Open << three << QByteArray()
                                << threeLost + "Permission denied";
    QTest::newRow("write fails") << Fault::Write << three << QByteArray()
                                 << threeLost + "No space left on device";
    QTest::newRow("short writes are cut off")
        << Fault::ShortWrite << three << QByteArray() << threeLost + "No space left on device";
    // Each part of a line that stays is ended before anything else is written.
    QTest::newRow("short writes that cannot be cut off")
        << Fault::ShortWriteUncut << three << QByteArray("2025-\n2025\n2025\n")
        << threeLost + "No space left on device";
    // A single entry uses the singular and gives the same time at both ends.
    QTest::newRow("one entry") << Fault::Write << QStringList{"[RUNNER] x"} << QByteArray()
                               << "[APP] WARN: 1 log entry lost between 2025-03-14T09:26:54Z "
                                  "and 2025-03-14T09:26:54Z (1 from the runner); the log "
                                  "could not be written: No space left on device";
}

void TestLogStore::lostEntriesAreToldWhenWritingResumes() {
    QFETCH(Fault, fault);
    QFETCH(QStringList, lost);
    // With ShortWriteUncut the first entry leaves 2025-. The next write begins with the line feed
    // that ends this part, so its five bytes are that line feed and 2025, and the third entry does
    // the same. The line feed after the last part comes when writing resumes.
    QFETCH(QByteArray, leftOver);
    QFETCH(QString, warning);
    startFailingStore();

    store_->append(QStringLiteral("before"));
    // Drained before the fault is set, so this entry surely reaches the file.
    store_->drain();
    fault_ = fault;
    for (const QString& message : lost) {
        clock_.advance(std::chrono::seconds(1));
        store_->append(message);
    }
    store_->drain();
    fault_ = Fault::None;
    // A time far from the losses shows that the warning is stamped when writing resumes, while its
    // range keeps the times of the lost entries.
    clock_.current = QDateTime(QDate(2025, 3, 14), QTime(9, 30, 0), QTimeZone::utc());
    store_->append(QStringLiteral("after"));
    // A second entry after the recovery shows that the warning is written once, ahead of the first
    // entry that succeeds.
    store_->append(QStringLiteral("later"));
    store_->drain();

    QCOMPARE(readFile(store_->currentLogPath()),
             "2025-03-14T09:26:53Z before\n" + leftOver + "2025-03-14T09:30:00Z " +
                 warning.toUtf8() + "\n2025-03-14T09:30:00Z after\n2025-03-14T09:30:00Z later\n");
}

void TestLogStore::rotationDuringASpell_data() {
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<qint64>("startSize");
    QTest::addColumn<QByteArray>("rotatedTail");  // what the rotated file holds after the start
    QTest::addColumn<QByteArray>("leftOver");     // what the new file holds before the warning

    QTest::newRow("the first lost entry rotates")
        << Fault::Write << LogStore::kMaximumBytes << QByteArray() << QByteArray();
    // The part of the first line takes the file over the limit, so the second rotates.
    QTest::newRow("a part of a line that stays takes the file to the limit")
        << Fault::ShortWriteUncut << LogStore::kMaximumBytes - 3 << QByteArray("2025-")
        << QByteArray("2025-\n");
}

void TestLogStore::rotationDuringASpell() {
    QFETCH(Fault, fault);
    // In the second row the start size plus the five bytes of 2025- comes to kMaximumBytes + 2, so
    // the next entry finds the file over the limit. In the first row the file is at the limit from
    // the start.
    QFETCH(qint64, startSize);
    QFETCH(QByteArray, rotatedTail);
    // The second part starts a new file, with no earlier part to end, so all five bytes are text:
    // 2025-. The line feed is added before the warning.
    QFETCH(QByteArray, leftOver);
    startFailingStore();
    const QString current = store_->currentLogPath();
    const QByteArray start(startSize, 'c');
    writeFile(current, start);

    fault_ = fault;
    store_->append(QStringLiteral("[RUNNER] lost"));
    clock_.advance(std::chrono::seconds(1));
    store_->append(QStringLiteral("[APP] lost too"));
    store_->drain();
    fault_ = Fault::None;
    clock_.advance(std::chrono::seconds(1));
    store_->append(QStringLiteral("after"));
    store_->drain();

    QCOMPARE(readFile(current + ".1"), start + rotatedTail);
    // One warning covers both losses, at :53 and :54, although the spell crossed a rotation; it
    // goes to the new file at :55.
    QCOMPARE(readFile(current),
             leftOver +
                 "2025-03-14T09:26:55Z [APP] WARN: 2 log entries lost between "
                 "2025-03-14T09:26:53Z and 2025-03-14T09:26:54Z (1 from the runner); the log "
                 "could not be written: No space left on device\n2025-03-14T09:26:55Z after\n");
    // A second rotation during the spell would have pushed the full file on to .2.
    QCOMPARE(readFile(current + ".2"), "<absent>");
}

// Appends 400 entries while the disk breaks and heals at random, then accounts for each one: it is
// either in the files or included in the count of a warning. The rotated and the current file are
// joined and handed to reconcileLog with the entries that were sent.
void TestLogStore::everyEntryIsWrittenOrCountedAcrossSpellsAndFiles() {
    startFailingStore();
    TeeLog log(*store_, clock_);
    const QString current = store_->currentLogPath();
    // Close enough to the limit that the run rotates early, and then goes on.
    const QByteArray start = QByteArray(LogStore::kMaximumBytes - 6000, 'c') + '\n';
    // The run must rotate exactly once. With no rotation there is no .1 to read, and a second one
    // would move this start text to .2, so the content checks below would fail.
    writeFile(current, start);

    // A fixed seed gives the same run each time, so a failure can be repeated. Adding or moving a
    // call to random changes everything after it.
    const quint32 seed = 32;
    QRandomGenerator random(seed);
    const Fault faults[] = {Fault::Open, Fault::Write, Fault::ShortWrite, Fault::ShortWriteUncut};
    qint64 spells = 0;
    qint64 failed = 0;
    for (int i = 0; i < 400; ++i) {
        if (random.bounded(6) == 0) {
            // A fault is followed by None, never directly by another fault, and the state changes
            // at most once per entry. So each spell loses at least one entry, each gap writes at
            // least one, and spells equals the number of warnings to expect.
            if (fault_ == Fault::None) {
                ++spells;
                fault_ = faults[random.bounded(4)];
            } else {
                fault_ = Fault::None;
            }
        }
        // Adds 1 when the coming entry meets a fault, otherwise 0.
        failed += fault_ != Fault::None;
        clock_.advance(std::chrono::seconds(random.bounded(2)));
        log.append((i % 3 == 0 ? QStringLiteral("[RUNNER] ") : QStringLiteral("[APP] ")) +
                   QString::number(i) + QString(random.bounded(60), u'.'));
        // One entry at a time, so the fault applies to the entry it was set for.
        store_->drain();
    }
    // A spell still open at the end has not been reported yet. One more entry on a working disk
    // brings out its warning.
    if (fault_ != Fault::None) {
        fault_ = Fault::None;
        log.append(QStringLiteral("[APP] the end"));
        store_->drain();
    }

    // The rotated file may end in a part of a line that could not be cut off.
    QByteArray content = readFile(current + ".1");
    if (!content.endsWith('\n')) {
        content += '\n';
    }
    content += readFile(current);
    QVERIFY(QFileInfo::exists(current + ".1"));
    QVERIFY(content.startsWith(start));
    content.remove(0, start.size());
    // Parts of lines that could not be cut off are not entries; they stand on lines of their own.
    QList<QByteArray> lines = content.split('\n');
    // A part is five characters, 2025-, or four, 2025, when its first byte went to the line feed
    // that ended the part before it. A real line is longer, as the stamp and its space alone take
    // 21. The empty tail has length 0 and stays, so the joined text still ends with a line feed.
    lines.removeIf([](const QByteArray& line) { return line.size() == 4 || line.size() == 5; });
    QList<LostEntriesLine> found;
    const QString mismatch = tando::app::test::reconcileLog(log.entries, lines.join('\n'), found);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // Exactly one warning per spell, also for a spell that crosses the rotation.
    QCOMPARE(found.size(), spells);
    qint64 counted = 0;
    for (const LostEntriesLine& line : found) {
        counted += line.count;
    }
    QCOMPARE(counted, failed);
}

QTEST_GUILESS_MAIN(TestLogStore)
#include "tst_log_store.moc"
