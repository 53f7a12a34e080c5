#include "core/log_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include "core/line_ends.h"
#include "platform/wall_clock.h"

namespace tando::app {

namespace {

const QString kFileName = QStringLiteral("tando-camera-calibration.log");

QString isoStamp(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODate);
}

bool endsWithLineFeed(const QString& path) {
    QFile file(path);
    char last = '\n';
    return !file.open(QIODevice::ReadOnly) || file.size() == 0 || !file.seek(file.size() - 1) ||
           !file.getChar(&last) || last == '\n';
}

QString trimLineEnds(const QString& message) {
    qsizetype begin = 0;
    qsizetype end = message.size();
    while (begin < end && isLineEnd(message.at(begin))) {
        ++begin;
    }
    while (end > begin && isLineEnd(message.at(end - 1))) {
        --end;
    }
    return message.mid(begin, end - begin);
}

}  // namespace

LogStore::LogStore(const QString& applicationSupportPath, const WallClock& clock,
                   FileMaker makeFile)
    : clock_(clock),
      makeFile_(makeFile ? std::move(makeFile) : FileMaker([](const QString& path) {
          return std::make_unique<QFile>(path);
      })),
      logDirectoryPath_(applicationSupportPath + QStringLiteral("/Tando Camera Calibration/Logs")),
      currentLogPath_(logDirectoryPath_ + u'/' + kFileName) {
    QDir().mkpath(logDirectoryPath_);
    worker_.reset(QThread::create([this] { work(); }));
    worker_->setObjectName(QStringLiteral("com.tando.camera-calibration.logs"));
    worker_->start();
}

LogStore::~LogStore() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    worker_->wait();
}

QString LogStore::defaultApplicationSupportPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

void LogStore::append(const QString& message) {
    Entry entry{clock_.now(), message};
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(entry));
    }
    wake_.notify_one();
}

void LogStore::drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !writing_; });
}

void LogStore::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
        if (queue_.empty()) {
            return;
        }
        std::deque<Entry> batch;
        batch.swap(queue_);
        writing_ = true;
        lock.unlock();
        for (const Entry& entry : batch) {
            write(entry);
        }
        lock.lock();
        writing_ = false;
        idle_.notify_all();
    }
}

void LogStore::write(const Entry& entry) {
    const QString stamp = isoStamp(entry.stamp);
    rotateIfNeeded(stamp);
    const QString message = trimLineEnds(entry.message);
    QString text;
    // The first line after a spell of dropped entries owns up to them; it goes in the same
    // write as the entry, so neither lands without the other.
    if (lost_.count > 0) {
        text = stamp + u' ' + lostEntriesMessage() + u'\n';
    }
    text += stamp + u' ' + message + u'\n';
    QString reason;
    if (appendToCurrentFile(text.toUtf8(), reason)) {
        lost_ = {};
        return;
    }
    if (lost_.count == 0) {
        lost_.first = entry.stamp;
        lost_.reason = reason;
    }
    ++lost_.count;
    lost_.last = entry.stamp;
    if (message.startsWith(kRunnerLogTag)) {
        ++lost_.fromRunner;
    }
}

bool LogStore::appendToCurrentFile(const QByteArray& bytes, QString& reason) {
    // Opened per entry, so a file moved away by anyone is never written through a stale handle.
    // Unbuffered, so a full disk shows in the result of write and not in a silent close.
    const std::unique_ptr<QFile> file = makeFile_(currentLogPath_);
    const auto open = [&file] {
        return file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    };
    // Someone may have deleted the log folder while the application runs.
    if (!open() && !(QDir().mkpath(logDirectoryPath_) && open())) {
        reason = file->errorString();
        return false;
    }
    QByteArray pending = bytes;
    // A part of a line that could not be cut off after a failed write must not swallow this one.
    if (lost_.count > 0 && !endsWithLineFeed(currentLogPath_)) {
        pending.prepend('\n');
    }
    qint64 done = 0;
    while (done < pending.size()) {
        // A short write is retried with the rest; the retry tells the error, if there is one.
        const qint64 written = file->write(pending.constData() + done, pending.size() - done);
        if (written <= 0) {
            reason = written < 0 ? file->errorString() : QStringLiteral("nothing was written");
            if (done > 0) {
                file->resize(file->size() - done);
            }
            return false;
        }
        done += written;
    }
    return true;
}

QString LogStore::lostEntriesMessage() const {
    return QStringLiteral(
               "[APP] WARN: %1 log %2 lost between %3 and %4 (%5 from the runner); the log "
               "could not be written: %6")
        .arg(QString::number(lost_.count),
             lost_.count == 1 ? QStringLiteral("entry") : QStringLiteral("entries"),
             isoStamp(lost_.first), isoStamp(lost_.last), QString::number(lost_.fromRunner),
             lost_.reason);
}

void LogStore::rotateIfNeeded(const QString& stamp) {
    const QFileInfo current(currentLogPath_);
    if (!current.exists() || current.size() < kMaximumBytes) {
        return;
    }
    QFile oldest(rotatedPath(kRetainedFiles));
    const bool oldestGone = !oldest.exists() || oldest.remove();
    for (int n = kRetainedFiles - 1; n >= 1; --n) {
        QFile::rename(rotatedPath(n), rotatedPath(n + 1));
    }
    QFile file(currentLogPath_);
    if (file.rename(rotatedPath(1))) {
        return;
    }
    // The chain is stuck; without this the current file would grow without limit.
    const QString reason =
        oldestGone ? file.errorString()
                   : QStringLiteral("cannot remove %1: %2")
                         .arg(QFileInfo(oldest.fileName()).fileName(), oldest.errorString());
    const QString notice =
        QStringLiteral(
            "%1 [APP] Log rotation failed (%2); the log was emptied to keep its size "
            "limit.\n")
            .arg(stamp, reason);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(notice.toUtf8());
    }
}

QString LogStore::rotatedPath(int number) const {
    return currentLogPath_ + u'.' + QString::number(number);
}

}  // namespace tando::app
