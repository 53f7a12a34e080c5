#pragma once

#include <memory>
#include <vector>

#include "platform/linux/linux_device_entry.h"

struct udev;

namespace tando::platform::linux_usb {

// The filter of every scan and notification: whole USB devices, not their interfaces.
inline constexpr const char* kUsbSubsystem = "usb";
inline constexpr const char* kUsbDeviceType = "usb_device";
inline constexpr const char* kUsbInterfaceType = "usb_interface";

// Every USB device present now, in sysfs order. A device that vanishes while the list is
// being read is left out.
std::vector<std::shared_ptr<LinuxDeviceEntry>> enumerateUsbDevices(udev* context);

}  // namespace tando::platform::linux_usb
