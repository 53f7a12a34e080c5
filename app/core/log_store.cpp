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

LogStore::LogStore(const QString& applicationSupportPath, const WallClock& clock)
    : clock_(clock),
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
    const QString stamp = entry.stamp.toUTC().toString(Qt::ISODate);
    rotateIfNeeded(stamp);
    const QByteArray bytes = (stamp + u' ' + trimLineEnds(entry.message) + u'\n').toUtf8();
    // Someone may have deleted the log folder while the application runs.
    if (!appendToCurrentFile(bytes) && QDir().mkpath(logDirectoryPath_)) {
        appendToCurrentFile(bytes);
    }
}

bool LogStore::appendToCurrentFile(const QByteArray& bytes) const {
    // Opened per entry, so a file moved away by anyone is never written through a stale handle.
    QFile file(currentLogPath_);
    return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(bytes) == bytes.size();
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
