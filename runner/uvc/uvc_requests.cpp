/*
 * Builds USB control requests for the camera's processing unit, sends them through a device
 * interface and logs the outcome. A caller first obtains that interface from a registry service
 * and then passes it to the set and get functions, which share one request builder. Failures are
 * logged and, except for the read that only logs, also reported to the caller.
 */
#include "uvc_requests.h"

#include <cstdio>
#include <vector>

#include "log.h"

namespace tando {

namespace {

// Processing unit 2 on interface 0, fixed for the supported camera.
constexpr std::uint16_t kProcessingUnitIndex = 0x0200;

platform::DeviceRequest processingUnitRequest(std::uint8_t type, std::uint8_t code,
                                              std::uint8_t selector, std::uint16_t length,
                                              void* data) {
    platform::DeviceRequest request;
    request.bmRequestType = type;
    request.bRequest = code;
    // The control selector travels in the high byte of wValue: 0x0A becomes 0x0A00.
    request.wValue = static_cast<std::uint16_t>(selector << 8);
    request.wIndex = kProcessingUnitIndex;
    request.wLength = length;
    request.data = data;
    return request;
}

}  // namespace

bool makeDeviceInterface(const platform::Service& service, DeviceInterfacePtr& deviceInterface) {
    // Cleared first, so a failure never leaves the caller with the interface of an earlier device.
    deviceInterface.reset();
    std::unique_ptr<platform::DevicePlugIn> plugIn;
    const auto code = platform::backend().createPlugIn(service, plugIn);
    if (code != platform::kReturnSuccess || !plugIn) {
        logLine("ERROR", "IOCreatePlugInInterfaceForService(device) failed: " + krString(code));
        return false;
    }
    const auto result =
        plugIn->queryInterface(platform::DeviceInterfaceKind::Standard, deviceInterface);
    // The plug-in only serves to obtain the interface, so it is released here for both outcomes.
    plugIn.reset();
    // Both are checked, since a zero result without an interface would give the caller a null
    // pointer.
    if (result == 0 && deviceInterface) {
        return true;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<std::uint32_t>(result));
    logLine("ERROR", std::string("QueryInterface(kIOUSBDeviceInterfaceID) failed: 0x") + hex);
    deviceInterface.reset();
    return false;
}

platform::ReturnCode setPuControl(platform::UsbDeviceInterface& deviceInterface,
                                  std::uint8_t selector, std::uint16_t length,
                                  std::uint16_t value) {
    // Low byte first: 2800 is 0x0AF0 and goes out as F0 0A. With length 1 only the low byte is
    // sent, and length must not exceed the two bytes held here.
    std::uint8_t buffer[2] = {static_cast<std::uint8_t>(value & 0xFF),
                              static_cast<std::uint8_t>(value >> 8)};
    auto request = processingUnitRequest(kRequestTypeSet, kSetCur, selector, length, buffer);
    return deviceInterface.deviceRequest(request);
}

bool setPuControlU16(platform::UsbDeviceInterface& deviceInterface, std::uint8_t selector,
                     std::uint16_t value, const std::string& name) {
    const auto code = setPuControl(deviceInterface, selector, 2, value);
    if (code == platform::kReturnSuccess) {
        logLine("INFO", "SET_CUR " + name + " succeeded: " + std::to_string(value));
        return true;
    }
    logLine("ERROR", "SET_CUR " + name + " failed: " + krString(code));
    return false;
}

void logGetCur(platform::UsbDeviceInterface& deviceInterface, std::uint8_t selector,
               std::uint16_t length, const std::string& name) {
    std::vector<std::uint8_t> buffer(length, 0);
    auto request = processingUnitRequest(kRequestTypeGet, kGetCur, selector, length, buffer.data());
    auto code = deviceInterface.deviceRequest(request);
    // A short transfer counts as a failure; otherwise the zeros the buffer was filled with would
    // be logged as values from the camera.
    if (code == platform::kReturnSuccess && request.wLenDone != length) {
        code = platform::kReturnUnderrun;
    }
    if (code != platform::kReturnSuccess) {
        logLine("WARN", name + " GET_CUR failed: " + krString(code));
        return;
    }
    std::string text = name + " GET_CUR ok: [";
    char byte[4];
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        std::snprintf(byte, sizeof byte, "%02x", buffer[i]);
        text += (i ? " " : "") + std::string(byte);
    }
    text += "]";
    if (length == 2) {
        // Puts the little-endian pair together again: bytes f0 0a are logged as "[f0 0a]
        // u16=2800".
        text += " u16=" + std::to_string(buffer[0] | (buffer[1] << 8));
    } else if (length == 1) {
        text += " u8=" + std::to_string(buffer[0]);
    }
    logLine("INFO", text);
}

}  // namespace tando
