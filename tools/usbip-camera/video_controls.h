#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "class_request.h"

namespace tando::usbip_camera {

// The current values of the camera's controls; what the picture is painted from.
struct ControlValues {
    std::int32_t brightness = 0;
    std::int32_t contrast = 32;
    std::int32_t saturation = 64;
    std::int32_t wbTemperature = 4600;
    std::int32_t wbAuto = 1;
    std::int32_t backlight = 1;
    std::int32_t aeMode = 8;
    std::int32_t exposureTime = 156;
};

// The colour temperature and exposure time the automatic modes settle on for the scene.
inline constexpr std::int32_t kSceneTemperature = 4600;
inline constexpr std::int32_t kSceneExposure = 156;

// Whether `name` names a control (for --not-settable and --hold-set-cur).
bool isControlName(std::string_view name);

// Whether `selector` of unit or terminal `entity` is the control named `name`.
bool isControlAt(std::string_view name, std::uint8_t entity, std::uint8_t selector);

// The names of the controls, separated by commas, for the usage text.
std::string_view controlNames();

// The camera terminal's and processing unit's controls on the Video Control interface, with
// the ranges and refusals of a typical webcam.
class VideoControls {
  public:
    explicit VideoControls(std::set<std::string> notSettable)
        : notSettable_(std::move(notSettable)) {}

    // Answers request `bRequest` for `selector` of unit or terminal `entity`; `data` is the
    // SET_CUR value, `length` the request's wLength.
    ClassAnswer handle(std::uint8_t bRequest, std::uint8_t entity, std::uint8_t selector,
                       std::span<const std::uint8_t> data, std::uint16_t length);

    const ControlValues& values() const { return values_; }

  private:
    std::set<std::string> notSettable_;
    ControlValues values_;
};

}  // namespace tando::usbip_camera
