#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tando::platform::linux_usb {

// How requests reach a USB device, decided from what sits below it in sysfs right now.
struct DeviceRoute {
    enum class Kind {
        Gone,     // the device has left sysfs
        V4l2,     // a kernel driver holds the Video Control interface and has video nodes
        Binding,  // the kernel is still setting it up: no interfaces yet, uvcvideo not yet
                  // bound to its Video Control interface, or no video nodes yet
        Libusb,   // no kernel driver holds it (or the device has no such interface)
    };
    Kind kind = Kind::Gone;
    std::vector<std::string> videoNodes;  // for V4l2, in name order
    std::uint8_t interfaceNumber = 0;     // the Video Control interface, else 0
};

// How long a Video Control interface without a driver is taken to be still binding when udev
// has not yet reported its own event (an event lost to an overflow, or one handled before
// the runner started), counted from when the runner first saw the device. uvcvideo's module
// loads and binds well within it.
inline constexpr std::chrono::milliseconds kDriverGrace{3000};

// announcedAt: when the runner first saw the device.
DeviceRoute inspectDeviceRoute(const std::string& syspath,
                               std::chrono::steady_clock::time_point announcedAt);

// The raw descriptors sysfs keeps for a device (device descriptor, then its configurations).
// Nothing, with errno set, when they cannot be read.
std::optional<std::vector<std::uint8_t>> readSysfsDescriptors(const std::string& syspath);

}  // namespace tando::platform::linux_usb
