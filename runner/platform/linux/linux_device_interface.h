#pragma once

#include <memory>
#include <vector>

#include "platform/linux/linux_device_entry.h"
#include "platform/linux/transport.h"
#include "platform/usb_device.h"

namespace tando::platform::linux_usb {

// The device interface of a real USB device. The transport is chosen when it is first needed,
// from what holds the Video Control interface at that moment: the V4L2 node of uvcvideo, or
// libusb when no kernel driver holds it.
class LinuxDeviceInterface final : public UsbDeviceInterface {
  public:
    explicit LinuxDeviceInterface(std::shared_ptr<const LinuxDeviceEntry> entry)
        : entry_(std::move(entry)) {}

    ReturnCode open() override;
    ReturnCode close() override;
    ReturnCode deviceRequest(DeviceRequest& request) override;
    ReturnCode deviceRequestWithTimeout(DeviceRequest& request, std::uint32_t noDataTimeoutMs,
                                        std::uint32_t completionTimeoutMs) override;
    ReturnCode configurationDescriptor(std::uint8_t index,
                                       std::span<const std::uint8_t>& descriptor) override;

  private:
    // For requests made without one: the exposure transfers' completion time-out.
    static constexpr std::uint32_t kRequestTimeoutMs = 500;

    // Makes the transport; with exclusive, as the exclusive open does.
    ReturnCode connect(bool exclusive);
    ReturnCode send(DeviceRequest& request, std::uint32_t timeoutMs);

    std::shared_ptr<const LinuxDeviceEntry> entry_;
    std::unique_ptr<Transport> transport_;
    bool open_ = false;
    std::vector<std::uint8_t> descriptor_;  // kept for the span handed out
};

class LinuxPlugIn final : public DevicePlugIn {
  public:
    explicit LinuxPlugIn(std::shared_ptr<const LinuxDeviceEntry> entry)
        : entry_(std::move(entry)) {}

    std::int32_t queryInterface(DeviceInterfaceKind kind,
                                std::unique_ptr<UsbDeviceInterface>& out) override;

  private:
    std::shared_ptr<const LinuxDeviceEntry> entry_;
};

}  // namespace tando::platform::linux_usb
