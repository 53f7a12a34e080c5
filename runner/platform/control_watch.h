#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/return_codes.h"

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

// Writes a camera's controls on a watch's own handle. Shared by the watch and whoever writes,
// so that a write stuck in a camera that stopped answering may outlive the watch.
class ControlWriter {
  public:
    virtual ~ControlWriter() = default;
    // One value, in the units ControlValues holds; any thread. What the camera then holds
    // counts for the watch's read, which hears of no write of its own handle.
    virtual ReturnCode write(CameraControl control, std::int64_t value) = 0;
};

// Follows a camera's controls without opening it for exclusive use, so that exposure
// requests and calibrations go on as before. Created on a run loop's thread, which it then
// calls when a control may have changed value; destroy it on that thread.
class ControlWatch {
  public:
    using Changed = std::function<void()>;

    virtual ~ControlWatch() = default;
    // The values the camera holds as its control events and the writer's writes tell them,
    // the newest of each; nothing is asked of the camera. On the loop's thread.
    virtual ControlValues read() = 0;
    virtual std::shared_ptr<ControlWriter> writer() = 0;
    // While not listening, changes wake nobody and wait, each control's newest, for the next
    // read or for listening again: a restore's writes then share the camera with nothing.
    virtual void listen(bool listening) = 0;
};

}  // namespace tando::platform
