/*
 * Translates between UVC control addresses and V4L2 control ids by searching small constant
 * tables, with no state to guard between threads. A caller first looks up a control by entity and
 * selector. When the result has aeModeMenu set, its value must also go through the two mode
 * functions, because UVC carries a mode bit where V4L2 carries a menu index.
 */
#include "platform/linux/uvc_v4l2_map.h"

#include <linux/videodev2.h>

#include <array>

namespace tando::platform::linux_usb {

namespace {

struct Mapping {
    UvcEntity entity;
    std::uint8_t selector;
    V4l2Control control;
};

constexpr std::array kMappings{
    Mapping{UvcEntity::ProcessingUnit, 0x01, {V4L2_CID_BACKLIGHT_COMPENSATION, 2, false}},
    Mapping{UvcEntity::ProcessingUnit, 0x03, {V4L2_CID_CONTRAST, 2, false}},
    Mapping{UvcEntity::ProcessingUnit, 0x07, {V4L2_CID_SATURATION, 2, false}},
    Mapping{UvcEntity::ProcessingUnit, 0x0A, {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 2, false}},
    Mapping{UvcEntity::ProcessingUnit, 0x0B, {V4L2_CID_AUTO_WHITE_BALANCE, 1, false}},
    Mapping{UvcEntity::CameraTerminal, 0x02, {V4L2_CID_EXPOSURE_AUTO, 1, true}},
    Mapping{UvcEntity::CameraTerminal, 0x04, {V4L2_CID_EXPOSURE_ABSOLUTE, 4, false}},
};

// Menu index → UVC mode bit, in the order of enum v4l2_exposure_auto_type.
constexpr std::array<std::uint8_t, 4> kAeModeBits{0x02, 0x01, 0x04, 0x08};
// A position in kAeModeBits serves as the menu index, so other enum numbers must stop the build
// instead of selecting a wrong mode.
static_assert(V4L2_EXPOSURE_AUTO == 0 && V4L2_EXPOSURE_MANUAL == 1 &&
              V4L2_EXPOSURE_SHUTTER_PRIORITY == 2 && V4L2_EXPOSURE_APERTURE_PRIORITY == 3);

}  // namespace

std::optional<V4l2Control> v4l2ControlFor(UvcEntity entity, std::uint8_t selector) {
    for (const auto& mapping : kMappings) {
        if (mapping.entity == entity && mapping.selector == selector) {
            return mapping.control;
        }
    }
    return std::nullopt;
}

std::optional<std::int32_t> aeMenuIndexForModeBit(std::uint32_t bit) {
    for (std::size_t index = 0; index < kAeModeBits.size(); ++index) {
        if (kAeModeBits[index] == bit) {
            return static_cast<std::int32_t>(index);
        }
    }
    return std::nullopt;
}

// Index 2 gives 0x04. An index outside 0 to 3 gives 0, which is no mode's bit and adds nothing
// when ORed into a bitmap.
std::uint8_t aeModeBitForMenuIndex(std::int32_t index) {
    if (index < 0 || index >= static_cast<std::int32_t>(kAeModeBits.size())) {
        return 0;
    }
    return kAeModeBits[static_cast<std::size_t>(index)];
}

}  // namespace tando::platform::linux_usb
