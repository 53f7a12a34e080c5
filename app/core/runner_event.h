#pragma once

#include <QString>
#include <optional>

namespace tando::app {

// What one runner state line means for the application.
struct RunnerEvent {
    enum class Kind { Failed, Configuring, Configured, Disconnected, ReconnectRequired };

    Kind kind;
    QString text;  // only for Failed: what the user should do

    friend bool operator==(const RunnerEvent&, const RunnerEvent&) = default;
};

// Recognises the runner's state lines. The whole line must match exactly: a state line with
// anything around it is an ordinary log line.
class RunnerEventParser {
  public:
    static std::optional<RunnerEvent> parse(const QString& line);
};

}  // namespace tando::app
