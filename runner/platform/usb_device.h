#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/return_codes.h"

namespace tando::platform {

// One control transfer on the default pipe, laid out like the USB setup packet.
struct DeviceRequest {
    std::uint8_t bmRequestType = 0;
    std::uint8_t bRequest = 0;
    std::uint16_t wValue = 0;
    std::uint16_t wIndex = 0;
    std::uint16_t wLength = 0;
    void* data = nullptr;
    std::uint32_t wLenDone = 0;  // filled with the number of bytes transferred
};

// The interfaces a device plug-in can hand out. Standard is the basic device interface;
// WithTimeouts adds requests with time-outs and configuration descriptors.
enum class DeviceInterfaceKind { Standard, WithTimeouts };

// A user-space interface to one USB device. Destroying it releases it (and closes the
// device when it is still open).
class UsbDeviceInterface {
  public:
    virtual ~UsbDeviceInterface() = default;
    // Opens the device for exclusive use.
    virtual ReturnCode open() = 0;
    virtual ReturnCode close() = 0;
    virtual ReturnCode deviceRequest(DeviceRequest& request) = 0;
    virtual ReturnCode deviceRequestWithTimeout(DeviceRequest& request,
                                                std::uint32_t noDataTimeoutMs,
                                                std::uint32_t completionTimeoutMs) = 0;
    // The configuration descriptor at index; the bytes stay valid while the interface lives.
    virtual ReturnCode configurationDescriptor(std::uint8_t index,
                                               std::span<const std::uint8_t>& descriptor) = 0;
};

// The intermediate object through which a device interface is obtained for a service.
class DevicePlugIn {
  public:
    virtual ~DevicePlugIn() = default;
    // Returns 0 on success; any other value is the query's own result code.
    virtual std::int32_t queryInterface(DeviceInterfaceKind kind,
                                        std::unique_ptr<UsbDeviceInterface>& out) = 0;
};

}  // namespace tando::platform
