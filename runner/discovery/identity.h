#pragma once

#include <cstdint>
#include <string>

#include "platform/usb_registry.h"

namespace tando {

inline constexpr const char* kUsbDeviceClass = "IOUSBDevice";

struct DeviceIdentity {
    std::int32_t vid = -1;
    std::int32_t pid = -1;
    std::uint32_t locationID = 0;
    std::string name;
};

// "name='...' vid=0x.... pid=0x.... locationID=0x........" for log lines; the name, which
// the device supplies, escaped.
std::string describeDevice(const DeviceIdentity& identity);

// Fills identity (first -1, -1, 0 and empty); true when both ids were read.
bool readDeviceIdentity(const platform::Service& service, DeviceIdentity& identity);
std::string getStringProperty(const platform::Service& service, const char* key);

}  // namespace tando
