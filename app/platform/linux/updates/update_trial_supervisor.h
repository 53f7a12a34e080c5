#pragma once

#include <chrono>
#include <optional>

#include "platform/linux/updates/predecessor_exit.h"

namespace tando::app {

struct TrialSupervision {
    // How long the old version may take to end before it is killed.
    std::chrono::milliseconds predecessorExitLimit = kPredecessorExitLimit;
};

// When this process was started as the supervisor of an update's trial (launchOnTrial), or is
// an ordinary start of a bundle whose trial a quit interrupted (its previous version still
// beside it, the trial lock free), runs that supervisor and returns its exit status: it holds
// the trial lock, waits for the old version's process to end, starts the new version, and
// waits for its report of health. A new version that reports a failure, ends with a status
// other than 0 first, or stays silent for too long, is stopped and swapped back for the old
// one, which this process then becomes again (told in its environment what was rolled back
// and why). One that exits with 0 was quit by its user: it stays, the previous version too, and
// the next start finishes the trial. Returns nothing when this process is the application
// itself.
std::optional<int> superviseUpdateTrialIfAsked(int argc, char** argv,
                                               const TrialSupervision& supervision);

}  // namespace tando::app
