#pragma once

#include <cstdint>
#include <optional>

namespace tando::platform::linux_usb {

// Which Video Control entity a request addresses.
enum class UvcEntity { ProcessingUnit, CameraTerminal };

// The V4L2 control that uvcvideo maps a UVC control onto, for the seven controls the runner
// uses: backlight compensation, contrast, saturation, white-balance temperature and its
// automatic mode on the processing unit; the automatic-exposure mode and the absolute
// exposure time (in the same 100 µs units) on the camera terminal.
struct V4l2Control {
    std::uint32_t id;
    std::uint16_t size;  // the UVC data length in bytes
    bool aeModeMenu;     // a menu whose items stand for the UVC mode bits
};
std::optional<V4l2Control> v4l2ControlFor(UvcEntity entity, std::uint8_t selector);

// The automatic-exposure mode: UVC sends one bit per mode (1 manual, 2 auto, 4 shutter
// priority, 8 aperture priority); V4L2 numbers the menu items 1, 0, 2 and 3 for them.
std::optional<std::int32_t> aeMenuIndexForModeBit(std::uint32_t bit);
std::uint8_t aeModeBitForMenuIndex(std::int32_t index);

}  // namespace tando::platform::linux_usb
