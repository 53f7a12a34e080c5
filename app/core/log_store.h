#pragma once

#include <QString>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "core/log_sink.h"

class QThread;

namespace tando::app {

class WallClock;

// The application's rotating log file. Callers only enqueue; one worker thread does every
// file operation in call order, so entries never interleave and rotation never races a write.
class LogStore final : public LogSink {
  public:
    static constexpr qint64 kMaximumBytes = 1000000;
    static constexpr int kRetainedFiles = 3;

    // Logs go to "<applicationSupportPath>/Tando Camera Calibration/Logs"; the folder chain is
    // created here (a failure is ignored: later entries are then dropped). The clock must
    // outlive the store.
    LogStore(const QString& applicationSupportPath, const WallClock& clock);
    // Writes what is still queued, then ends the worker.
    ~LogStore() override;

    LogStore(const LogStore&) = delete;
    LogStore& operator=(const LogStore&) = delete;

    // Where the application's logs live for this user: the XDG data home.
    static QString defaultApplicationSupportPath();

    void append(const QString& message) override;
    QString currentLogPath() const override { return currentLogPath_; }
    QString logDirectoryPath() const { return logDirectoryPath_; }

    // Blocks until every entry queued so far is on disk (or dropped).
    void drain();

  private:
    void work();
    void write(const QString& message);
    void rotateIfNeeded();
    QString rotatedPath(int number) const;

    const WallClock& clock_;
    const QString logDirectoryPath_;
    const QString currentLogPath_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<QString> queue_;
    bool writing_ = false;
    bool stopping_ = false;
    std::unique_ptr<QThread> worker_;
};

}  // namespace tando::app
