#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/usb_registry.h"

namespace tando::testing {

// A simulated bus installed as this process's USB backend, driven through its control
// socket in a fresh folder.
class InProcessSim : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Sends one command; returns the answer lines.
    std::vector<std::string> sim(const std::string& command);
    // The value of one `controls` entry of the device at location.
    std::string control(const std::string& location, const std::string& name);
    // Attaches a device and returns its registry service (empty when it is not there).
    platform::Service attach(const std::string& location, const std::string& arguments);

    std::string folder_;
};

}  // namespace tando::testing
