#pragma once

#include <QProcessEnvironment>
#include <chrono>

namespace tando::app {

// The environment variable through which an updating version tells the version it starts
// which process it is; the new one waits for that process to end before it asks whether the
// application already runs, so a slow shutdown of the old one never makes the new one quit.
inline constexpr char kPredecessorPidVariable[] = "TANDO_UPDATE_PREDECESSOR_PID";

// Blocks until the process named in the environment has ended, at most for limit; returns at
// once when none is named or it has already gone.
void waitForPredecessorExit(const QProcessEnvironment& environment,
                            std::chrono::milliseconds limit);

}  // namespace tando::app
