#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/bus_driver.h"
#include "support/runner_process.h"

namespace tando::testing {

inline const std::string kAgentAlive =
    "[INFO] Agent is alive. Connect/disconnect the camera. Press Ctrl+C to quit.";
inline const std::string kTargetDefaults =
    "[INFO] Target VID=0x2b16 PID=0x6689 hardcodedWbMin=2800 useRequestedWb=0 requestedWb=2800 "
    "contrast=1 saturation=50 backlight=0 initialDelayMs=0 fastRetryMs=25 fastWindowMs=1000 "
    "mediumRetryMs=100 mediumWindowMs=5000 slowRetryMs=500 totalRetryMs=15000 postOpenHoldMs=0 "
    "verifyAfterWrite=0";

// Starts the real runner on the bus this test binary was linked with (its own simulated bus,
// or emulated USB devices), in a fresh folder.
class RunnerFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the runner; devices use the attach syntax, separated by ";".
    void startRunner(const std::vector<std::string>& args = {}, const std::string& devices = "");
    // Starts the runner and waits until it is ready for commands.
    void startRunnerAlive(const std::vector<std::string>& args = {},
                          const std::string& devices = "");
    // Sends one command to the bus; returns the answer lines.
    std::vector<std::string> sim(const std::string& command);
    // Stops the runner through the end of its input and checks it ends with status 0.
    void stopRunner();
    std::vector<std::string> lines() { return runner_->lines(); }

    std::string folder_;
    std::unique_ptr<BusDriver> bus_;
    std::unique_ptr<ChildProcess> runner_;
};

}  // namespace tando::testing
