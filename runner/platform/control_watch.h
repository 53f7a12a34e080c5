#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace tando::platform {

// The camera controls a watch follows: what the calibration writes, and the exposure a
// control session may hold.
enum class CameraControl : std::uint8_t {
    WbAuto,
    WbTemperature,
    Contrast,
    Saturation,
    Backlight,
    AeMode,
    ExposureTime,
};
inline constexpr std::size_t kCameraControlCount = 7;

// "white balance automatic", "exposure time absolute", ... for log lines.
std::string_view cameraControlName(CameraControl control);

// A value per control, in UVC terms (the automatic-exposure mode as its UVC mode bit); empty
// where the camera has no such control or it could not be read.
using ControlValues = std::array<std::optional<std::int64_t>, kCameraControlCount>;

inline std::optional<std::int64_t>& at(ControlValues& values, CameraControl control) {
    return values[static_cast<std::size_t>(control)];
}
inline const std::optional<std::int64_t>& at(const ControlValues& values, CameraControl control) {
    return values[static_cast<std::size_t>(control)];
}

// Follows a camera's controls without opening it for exclusive use, so that exposure
// requests and calibrations go on as before. Created on a run loop's thread, which it then
// calls when a control may have changed value; destroy it on that thread.
class ControlWatch {
  public:
    using Changed = std::function<void()>;

    virtual ~ControlWatch() = default;
    // The values the camera holds now.
    virtual ControlValues read() = 0;
};

}  // namespace tando::platform
