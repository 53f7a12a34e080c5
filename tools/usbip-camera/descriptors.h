#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "camera_model.h"

namespace tando::usbip_camera {

// The standard descriptor types the camera answers GET_DESCRIPTOR for.
inline constexpr std::uint8_t kDescriptorDevice = 1;
inline constexpr std::uint8_t kDescriptorConfiguration = 2;
inline constexpr std::uint8_t kDescriptorString = 3;
inline constexpr std::uint8_t kDescriptorDeviceQualifier = 6;

std::vector<std::uint8_t> deviceDescriptor(const CameraModel& model);
std::vector<std::uint8_t> deviceQualifierDescriptor();

// The whole configuration: IAD, Video Control and Video Streaming interfaces.
std::vector<std::uint8_t> configurationDescriptor();

// String descriptor `index` (0: the language list), or nothing when there is none.
std::optional<std::vector<std::uint8_t>> stringDescriptor(std::uint8_t index,
                                                          const CameraModel& model,
                                                          std::string_view serial);

}  // namespace tando::usbip_camera
