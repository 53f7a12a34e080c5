#pragma once

#include <cstdint>
#include <vector>

#include "platform/usb_device.h"

namespace tando::platform::linux_usb {

// One way of carrying UVC control requests to a device.
class Transport {
  public:
    virtual ~Transport() = default;
    // A control request on the default pipe, answered within timeoutMs (more than 0).
    virtual ReturnCode request(DeviceRequest& request, std::uint32_t timeoutMs) = 0;
    virtual ReturnCode configurationDescriptor(std::uint8_t index,
                                               std::vector<std::uint8_t>& bytes) = 0;
};

}  // namespace tando::platform::linux_usb
