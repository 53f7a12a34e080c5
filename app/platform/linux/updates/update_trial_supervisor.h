#pragma once

#include <optional>

namespace tando::app {

// When this process was started as the supervisor of an update's trial (launchOnTrial), runs
// that supervisor and returns its exit status: it waits for the old version's process to end,
// starts the new version, and waits for its report of health. A new version that ends first,
// or stays silent for too long, is stopped and swapped back for the old one, which this
// process then becomes again (told in its environment what was rolled back and why). Returns
// nothing when this process is the application itself.
std::optional<int> superviseUpdateTrialIfAsked(int argc, char** argv);

}  // namespace tando::app
