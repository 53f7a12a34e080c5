#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>

namespace tando::app {

class RunnerController;

// Judges a version on trial by its runner: healthy once the runner has started, printed its
// first state line and stayed up for steadyFor after it; failed when the runner ends or cannot
// start before then. Decides once.
class TrialHealthWatch final : public QObject {
    Q_OBJECT

  public:
    // How long the runner must stay up after its first state line.
    static constexpr std::chrono::seconds kSteadyFor{5};

    TrialHealthWatch(RunnerController& runner, std::chrono::milliseconds steadyFor,
                     QObject* parent = nullptr);

  signals:
    void healthy();
    void failed(const QString& reason);

  private:
    void handleState();
    void handleRunnerEnded(const QString& description);

    std::chrono::milliseconds steadyFor_;
    QTimer steady_;
    bool decided_ = false;
};

}  // namespace tando::app
