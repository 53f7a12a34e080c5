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
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(message);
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
        std::deque<QString> batch;
        batch.swap(queue_);
        writing_ = true;
        lock.unlock();
        for (const QString& message : batch) {
            write(message);
        }
        lock.lock();
        writing_ = false;
        idle_.notify_all();
    }
}

void LogStore::write(const QString& message) {
    rotateIfNeeded();
    const QString stamp = clock_.now().toUTC().toString(Qt::ISODate);
    const QByteArray entry = (stamp + u' ' + trimLineEnds(message) + u'\n').toUtf8();
    // Opened per entry, so a file moved away by anyone is never written through a stale handle.
    // Append mode does not create missing folders: once the folder is gone, entries are dropped.
    QFile file(currentLogPath_);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write(entry);
    }
}

void LogStore::rotateIfNeeded() {
    const QFileInfo current(currentLogPath_);
    if (!current.exists() || current.size() < kMaximumBytes) {
        return;
    }
    QFile::remove(rotatedPath(kRetainedFiles));
    for (int n = kRetainedFiles - 1; n >= 1; --n) {
        QFile::rename(rotatedPath(n), rotatedPath(n + 1));
    }
    QFile::rename(currentLogPath_, rotatedPath(1));
}

QString LogStore::rotatedPath(int number) const {
    return currentLogPath_ + u'.' + QString::number(number);
}

}  // namespace tando::app
