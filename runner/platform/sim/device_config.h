#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/return_codes.h"
#include "platform/sim/uvc_camera.h"

namespace tando::platform::sim {

// Everything an attach says about one simulated device.
struct DeviceConfig {
    std::uint32_t location = 0;
    // The ids the device really has; the model follows these even when a property is hidden.
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    bool vidProperty = true;
    bool pidProperty = true;
    std::optional<std::string> productName;    // "USB Product Name"
    std::optional<std::string> productString;  // "kUSBProductString"
    std::optional<std::string> entryName;
    std::uint32_t busyMs = 0;
    std::optional<ReturnCode> openError;
    std::optional<ReturnCode> interfaceError;
    CameraSettings camera;

    bool isCamera() const { return isUvcCamera(vid, pid); }
    // The name a reader of the registry ends up with: product name, product string, entry name.
    std::string displayName() const;
};

// Parses "LOCATION VID PID [key=value ...]" given as words. On failure returns false with
// a one-line reason.
bool parseDeviceConfig(std::span<const std::string_view> words, DeviceConfig& config,
                       std::string& error);

}  // namespace tando::platform::sim
