#pragma once

#include <QString>

namespace tando::app {

// The source tag of every line copied from the runner's output.
inline const QString kRunnerLogTag = QStringLiteral("[RUNNER] ");

// Where the application's log lines go. The log store is the one real sink; tests record.
class LogSink {
  public:
    virtual ~LogSink() = default;

    // Queues one entry; never waits for the disk. Callable from any thread.
    virtual void append(const QString& message) = 0;
    virtual QString currentLogPath() const = 0;
};

}  // namespace tando::app
