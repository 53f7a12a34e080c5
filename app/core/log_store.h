#pragma once

#include <QDateTime>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/log_sink.h"

class QFile;
class QThread;

namespace tando::app {

class WallClock;

// The application's rotating log file. Callers only enqueue; one worker thread does every
// file operation in call order, so entries never interleave and rotation never races a write.
class LogStore final : public LogSink {
  public:
    static constexpr qint64 kMaximumBytes = 1000000;
    static constexpr int kRetainedFiles = 3;

    // Makes the file object that entries are appended through; tests hand in one that fails.
    using FileMaker = std::function<std::unique_ptr<QFile>(const QString& path)>;

    // Logs go to "<applicationSupportPath>/Tando Camera Calibration/Logs"; the folder chain is
    // created here and again whenever the file cannot be opened. The clock must outlive the
    // store; it is read on the appending thread. Without a file maker, plain files are used.
    LogStore(const QString& applicationSupportPath, const WallClock& clock,
             FileMaker makeFile = {});
    // Writes what is still queued, then ends the worker.
    ~LogStore() override;

    LogStore(const LogStore&) = delete;
    LogStore& operator=(const LogStore&) = delete;

    // Where the application's logs live for this user: the XDG data home.
    static QString defaultApplicationSupportPath();

    // Stamps the entry now, so a busy worker does not make it late.
    void append(const QString& message) override;
    QString currentLogPath() const override { return currentLogPath_; }
    QString logDirectoryPath() const { return logDirectoryPath_; }

    // Blocks until every entry queued so far is on disk (or dropped).
    void drain();

  private:
    struct Entry {
        QDateTime stamp;
        QString message;
    };

    // Entries dropped since the last one that reached the file.
    struct Lost {
        qint64 count = 0;
        qint64 fromRunner = 0;
        QDateTime first;
        QDateTime last;
        QString reason;  // why the first of them could not be written
    };

    void work();
    void write(const Entry& entry);
    // Appends the bytes whole or not at all; on failure says why.
    bool appendToCurrentFile(const QByteArray& bytes, QString& reason);
    QString lostEntriesMessage() const;
    // The stamp is that of the entry about to be written.
    void rotateIfNeeded(const QString& stamp);
    QString rotatedPath(int number) const;

    const WallClock& clock_;
    const FileMaker makeFile_;
    const QString logDirectoryPath_;
    const QString currentLogPath_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Entry> queue_;
    bool writing_ = false;
    bool stopping_ = false;
    std::unique_ptr<QThread> worker_;

    Lost lost_;  // only the worker touches it
};

}  // namespace tando::app
