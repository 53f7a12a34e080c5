#pragma once

#include <memory>
#include <vector>

#include "platform/sim/sim_device.h"
#include "platform/usb_device.h"

namespace tando::platform::sim {

// A user-space interface to a simulated device. Requests reach the device whether or not
// this interface opened it, as control requests on the default pipe do.
class SimDeviceInterface final : public UsbDeviceInterface {
  public:
    explicit SimDeviceInterface(std::shared_ptr<SimDevice> device) : device_(std::move(device)) {}
    ~SimDeviceInterface() override { device_->release(this); }
    SimDeviceInterface(const SimDeviceInterface&) = delete;
    SimDeviceInterface& operator=(const SimDeviceInterface&) = delete;

    ReturnCode open() override { return device_->open(this); }
    ReturnCode close() override { return device_->close(this); }
    ReturnCode deviceRequest(DeviceRequest& request) override { return device_->request(request); }
    // The simulated device answers at once, so the time-outs never come into play.
    ReturnCode deviceRequestWithTimeout(DeviceRequest& request, std::uint32_t,
                                        std::uint32_t) override {
        return device_->request(request);
    }
    ReturnCode configurationDescriptor(std::uint8_t index,
                                       std::span<const std::uint8_t>& descriptor) override;

  private:
    std::shared_ptr<SimDevice> device_;
    std::vector<std::uint8_t> descriptor_;  // kept for the span handed out
};

class SimPlugIn final : public DevicePlugIn {
  public:
    explicit SimPlugIn(std::shared_ptr<SimDevice> device) : device_(std::move(device)) {}

    std::int32_t queryInterface(DeviceInterfaceKind kind,
                                std::unique_ptr<UsbDeviceInterface>& out) override;

  private:
    std::shared_ptr<SimDevice> device_;
};

}  // namespace tando::platform::sim
