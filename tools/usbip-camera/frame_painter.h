#pragma once

#include <cstdint>
#include <vector>

#include "video_controls.h"

namespace tando::usbip_camera {

// One YUYV frame of the scene the camera looks at (colour bars and a moving marker), as the
// camera's processing renders it under `controls`: exposure, white balance, brightness,
// contrast, backlight compensation and saturation all show in the picture.
std::vector<std::uint8_t> paintFrame(const ControlValues& controls, std::uint32_t frameNumber);

}  // namespace tando::usbip_camera
