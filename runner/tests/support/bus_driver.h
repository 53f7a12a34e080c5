#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/runner_process.h"

namespace tando::testing {

// The bus an end-to-end test drives, spoken to in the simulated bus's control protocol
// ("attach", "detach", "list", "requests", "controls", "hold", "release") and answering in it.
// Which bus a test binary gets is chosen when it is linked: the simulated bus inside the
// runner, or emulated USB devices in this process.
class BusDriver {
  public:
    virtual ~BusDriver() = default;

    // The environment a runner needs to see this bus, with the devices present at its start
    // (attach syntax without the verb, separated by ";"). folder is the test's own folder.
    virtual ChildProcess::Env runnerEnvironment(const std::string& folder,
                                                const std::string& devices) = 0;
    // Carries out one command line; returns the answer lines.
    virtual std::vector<std::string> command(const std::string& line) = 0;
};

std::unique_ptr<BusDriver> makeBusDriver();

}  // namespace tando::testing
