/*
 * Provides a fixture with a simulated USB backend whose time stands still until a test moves it.
 * Devices are plugged in through text commands and unplugged directly on the bus, and helpers lead
 * from a location to its service entry and on to a device interface.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim/bus_commands.h"
#include "platform/sim/sim_usb_backend.h"

namespace tando::platform::sim::testing {

// A steady clock that only moves when a test says so.
class ManualClock {
  public:
    // Captures the shared counter instead of this, so the function stays usable after the clock
    // object is gone. The counter is atomic, so other threads may read the time during an advance.
    SteadyClock function() const {
        return [now = now_] {
            return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now->load()));
        };
    }
    void advance(std::chrono::milliseconds by) { *now_ += by.count(); }

  private:
    std::shared_ptr<std::atomic<std::int64_t>> now_ =
        std::make_shared<std::atomic<std::int64_t>>(1'000'000);
};

// A backend over a bus with a manual clock, and shortcuts to its devices.
class SimBackendTest : public ::testing::Test {
  protected:
    void attach(const std::string& arguments) {
        ASSERT_EQ(answerCommand(bus(), "attach " + arguments), std::vector<std::string>{"ok"});
    }
    void detach(std::uint32_t location) {
        std::string error;
        ASSERT_TRUE(bus().detach(location, error)) << error;
    }
    Service service(std::uint32_t location) { return Service(bus().device(location)); }

    // Passes on the code of whichever step fails. The plug-in is destroyed on return, so the
    // interface has to work without it.
    ReturnCode makeInterface(const Service& device, std::unique_ptr<UsbDeviceInterface>& out) {
        std::unique_ptr<DevicePlugIn> plugIn;
        const ReturnCode created = backend_.createPlugIn(device, plugIn);
        if (created != kReturnSuccess) {
            return created;
        }
        return plugIn->queryInterface(DeviceInterfaceKind::WithTimeouts, out);
    }
    std::unique_ptr<UsbDeviceInterface> interfaceAt(std::uint32_t location) {
        std::unique_ptr<UsbDeviceInterface> out;
        EXPECT_EQ(makeInterface(service(location), out), kReturnSuccess);
        return out;
    }

    SimBus& bus() { return backend_.bus(); }

    ManualClock clock_;
    // Must follow clock_, which its initializer uses.
    SimUsbBackend backend_{std::make_shared<SimBus>(clock_.function())};
};

}  // namespace tando::platform::sim::testing
