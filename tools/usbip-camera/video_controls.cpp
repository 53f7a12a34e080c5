/*
 * Answers class requests for the camera's picture controls from one constant table, which gives
 * each control's address, width, limits and place in ControlValues. VideoControls::handle looks up
 * the entity and selector, answers the GET requests from the table or from values_, and lets a
 * SET_CUR through only after its length, settability, range and automatic mode have been checked.
 * A refused request leaves values_ as it was. An accepted one may also change the value that an
 * automatic mode governs.
 */
#include "video_controls.h"

#include <array>

#include "byte_order.h"
#include "video_format.h"

namespace tando::usbip_camera {

namespace {

enum class Kind {
    Range,   // a number between a minimum and a maximum
    Bitmap,  // one bit of the bitmap that GET_RES reports (auto-exposure mode)
};

// What puts a control under the camera's own automatic control.
enum class GovernedBy { Nothing, WhiteBalanceAuto, AutoExposure };

// One row of the table. `size` is both the value's width in bytes and the wLength that the value
// requests must carry. For a Bitmap, `res` is the mask of supported modes, and `min` and `max` are
// not used.
struct Control {
    std::string_view name;
    std::uint8_t entity;
    std::uint8_t selector;
    std::uint8_t size;
    bool isSigned;
    Kind kind;
    std::int32_t min, max, res, def;
    // A pointer to member, so handle can read and write any control through its row without a case
    // for each.
    std::int32_t ControlValues::*value;
    GovernedBy governedBy;
};

// Auto-exposure modes: manual (1) and aperture priority (8).
constexpr std::int32_t kAeModes = 0x09;
constexpr std::int32_t kAeManual = 0x01;

// Selectors repeat between entities (0x02 is brightness on one and ae-mode on the other), so only
// the pair identifies a row. The `def` values match the initial values in ControlValues; change
// both together.
constexpr std::array<Control, 8> kControls{{
    {"backlight", kProcessingUnitId, 0x01, 2, false, Kind::Range, 0, 2, 1, 1,
     &ControlValues::backlight, GovernedBy::Nothing},
    {"brightness", kProcessingUnitId, 0x02, 2, true, Kind::Range, -64, 64, 1, 0,
     &ControlValues::brightness, GovernedBy::Nothing},
    {"contrast", kProcessingUnitId, 0x03, 2, false, Kind::Range, 0, 95, 1, 32,
     &ControlValues::contrast, GovernedBy::Nothing},
    {"saturation", kProcessingUnitId, 0x07, 2, false, Kind::Range, 0, 100, 1, 64,
     &ControlValues::saturation, GovernedBy::Nothing},
    {"wb-temp", kProcessingUnitId, 0x0A, 2, false, Kind::Range, 2800, 6500, 10, kSceneTemperature,
     &ControlValues::wbTemperature, GovernedBy::WhiteBalanceAuto},
    {"wb-auto", kProcessingUnitId, 0x0B, 1, false, Kind::Range, 0, 1, 1, 1, &ControlValues::wbAuto,
     GovernedBy::Nothing},
    {"ae-mode", kCameraTerminalId, 0x02, 1, false, Kind::Bitmap, 0, 0, kAeModes, 8,
     &ControlValues::aeMode, GovernedBy::Nothing},
    {"exposure-time", kCameraTerminalId, 0x04, 4, false, Kind::Range, 3, 2047, 1, kSceneExposure,
     &ControlValues::exposureTime, GovernedBy::AutoExposure},
}};

const Control* findControl(std::uint8_t entity, std::uint8_t selector) {
    for (const auto& control : kControls) {
        if (control.entity == entity && control.selector == selector) {
            return &control;
        }
    }
    return nullptr;
}

bool isAutomatic(const ControlValues& values, GovernedBy governedBy) {
    switch (governedBy) {
        case GovernedBy::WhiteBalanceAuto:
            return values.wbAuto != 0;
        case GovernedBy::AutoExposure:
            return values.aeMode != kAeManual;
        case GovernedBy::Nothing:
            break;
    }
    return false;
}

std::vector<std::uint8_t> encode(const Control& control, std::int32_t value) {
    std::vector<std::uint8_t> out;
    putLe(out, static_cast<std::uint32_t>(value), control.size);
    return out;
}

// Undoes encode, extending the sign of narrow signed controls. Brightness -64 arrives as 0xFFC0:
// bit 15 is set, so the upper 16 bits are filled to give 0xFFFFFFC0. The `bits < 32` test keeps
// the shift by `bits` defined.
std::int32_t decode(const Control& control, std::span<const std::uint8_t> data) {
    const auto raw = getLe(data, 0, control.size);
    const unsigned bits = 8u * control.size;
    if (control.isSigned && bits < 32 && (raw >> (bits - 1)) != 0) {
        return static_cast<std::int32_t>(raw | ~((1u << bits) - 1));
    }
    return static_cast<std::int32_t>(raw);
}

bool isValid(const Control& control, std::int32_t value) {
    if (control.kind == Kind::Bitmap) {
        // A mode must be exactly one bit and in the mask 0x09: 8 passes, 9 has two bits, 2 is not
        // in the mask. Zero would pass the bit trick, hence `value > 0`.
        const bool oneBit = value > 0 && (value & (value - 1)) == 0;
        return oneBit && (value & control.res) != 0;
    }
    return value >= control.min && value <= control.max;
}

}  // namespace

bool isControlName(std::string_view name) {
    for (const auto& control : kControls) {
        if (control.name == name) {
            return true;
        }
    }
    return false;
}

bool isControlAt(std::string_view name, std::uint8_t entity, std::uint8_t selector) {
    const Control* control = findControl(entity, selector);
    return control != nullptr && control->name == name;
}

// Written out by hand, so a control added to kControls must be added here too.
std::string_view controlNames() {
    return "backlight, brightness, contrast, saturation, wb-temp, wb-auto, ae-mode, "
           "exposure-time";
}

ClassAnswer VideoControls::handle(std::uint8_t bRequest, std::uint8_t entity, std::uint8_t selector,
                                  std::span<const std::uint8_t> data, std::uint16_t length) {
    const Control* control = findControl(entity, selector);
    if (control == nullptr) {
        // The output terminal has no row in the table but does exist, so it gets InvalidControl
        // rather than InvalidUnit.
        const bool knownEntity = entity == kCameraTerminalId || entity == kProcessingUnitId ||
                                 entity == kOutputTerminalId;
        return ClassAnswer::stall(knownEntity ? RequestError::InvalidControl
                                              : RequestError::InvalidUnit);
    }
    const bool settable = !notSettable_.contains(std::string(control->name));
    const bool automatic = isAutomatic(values_, control->governedBy);
    // These two have reply lengths of their own, one and two bytes, so they are answered before
    // the check against the control's size.
    if (bRequest == kGetInfo || bRequest == kGetLen) {
        if (length != (bRequest == kGetInfo ? 1 : 2)) {
            return ClassAnswer::stall(RequestError::InvalidRequest);
        }
        if (bRequest == kGetLen) {
            return {RequestError::None, {control->size, 0}};
        }
        std::uint8_t info = kInfoGet;
        info |= settable ? kInfoSet : 0;
        info |= automatic ? kInfoDisabledByAuto : 0;
        // Depends on the table alone: wb-temp keeps this bit with wb-auto off, while
        // kInfoDisabledByAuto goes away.
        info |= control->governedBy != GovernedBy::Nothing ? kInfoAutoUpdate : 0;
        return {RequestError::None, {info}};
    }
    if (length != control->size) {
        return ClassAnswer::stall(RequestError::InvalidRequest);
    }
    switch (bRequest) {
        case kGetCur:
            return {RequestError::None, encode(*control, values_.*control->value)};
        case kGetDef:
            return {RequestError::None, encode(*control, control->def)};
        case kGetRes:
            return {RequestError::None, encode(*control, control->res)};
        case kGetMin:
        case kGetMax:
            if (control->kind == Kind::Bitmap) {
                return ClassAnswer::stall(RequestError::InvalidRequest);
            }
            return {RequestError::None,
                    encode(*control, bRequest == kGetMin ? control->min : control->max)};
        case kSetCur:
            break;
        default:
            return ClassAnswer::stall(RequestError::InvalidRequest);
    }
    if (!settable) {
        return ClassAnswer::stall(RequestError::InvalidRequest);
    }
    const auto value = decode(*control, data);
    if (!isValid(*control, value)) {
        return ClassAnswer::stall(RequestError::OutOfRange);
    }
    // Tested after the range, so a wb-temp of 9000 is OutOfRange even while wb-auto is on.
    if (automatic) {
        return ClassAnswer::stall(RequestError::WrongState);
    }
    values_.*control->value = value;
    // Handing a value back to the camera's automatic makes it settle on the scene again.
    if (values_.wbAuto != 0) {
        values_.wbTemperature = kSceneTemperature;
    }
    // Runs after every accepted SET_CUR, so ae-mode 8 puts exposure-time back to 156, and a later
    // return to manual starts from there.
    if (values_.aeMode != kAeManual) {
        values_.exposureTime = kSceneExposure;
    }
    return {};
}

}  // namespace tando::usbip_camera
