#pragma once

#include <QProcessEnvironment>
#include <chrono>

namespace tando::app {

// The environment variable through which an updating version tells the version it starts
// which process it is; the new one waits for that process to end before it asks whether the
// application already runs, so a slow shutdown of the old one never makes the new one quit.
inline constexpr char kPredecessorPidVariable[] = "TANDO_UPDATE_PREDECESSOR_PID";

// How long an old version may take to shut down. Its runner has five seconds to stop and its
// log is drained after that; one still running after this is stuck.
inline constexpr std::chrono::milliseconds kPredecessorExitLimit = std::chrono::minutes(2);

// Blocks until the process named in the environment has ended, and with it the instance
// channel it listens on; returns at once when none is named or it has already gone. A process
// still there after limit is killed and waited for, so that the version starting now is never
// taken for a second instance and ends too, leaving no helper. Returns whether it had to be
// killed.
bool awaitPredecessorExit(const QProcessEnvironment& environment, std::chrono::milliseconds limit);

}  // namespace tando::app
