/*
 * Answers class control requests the way a UVC camera would, from a table of controls and a set of
 * configurable deviations. A request is first checked for interface, entity, selector and exact
 * length, then goes to the write or the read path, which share the stored control values. Whatever
 * the camera does not accept ends in a stall with no bytes moved and no value changed. Separately,
 * it builds configuration descriptors, whose ids and interface numbers follow the same settings as
 * the request handling.
 */
#include "platform/sim/uvc_camera.h"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>

namespace tando::platform::sim {

namespace {

constexpr std::uint8_t kVideoControlInterface = 0;

constexpr TransferResult kStall{kReturnPipeStall, 0};

// Says where a control's limits come from: the table for Fixed, the settings for Exposure, and the
// mask of supported modes for AeMode.
enum class Range { Fixed, AeMode, Exposure };

// Works from the last byte down, so {0xf0, 0x0a} becomes 0x0a, then 0x0af0, or 2800. More than
// four bytes would overflow the result.
std::uint32_t readLittleEndian(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = bytes.size(); i > 0; --i) {
        value = (value << 8) | bytes[i - 1];
    }
    return value;
}

// The span's size decides how many bytes are written; higher bits of the value are dropped.
void writeLittleEndian(std::uint32_t value, std::span<std::uint8_t> bytes) {
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(value & 0xff);
        value >>= 8;
    }
}

void appendU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xff));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// A nine-byte interface descriptor with alternate setting 0 and no endpoints.
void appendInterface(std::vector<std::uint8_t>& out, std::uint8_t number, std::uint8_t cls,
                     std::uint8_t subclass) {
    out.insert(out.end(), {9, 4, number, 0, 0, cls, subclass, 0, 0});
}

// Prefixes the configuration descriptor once the rest is known, for wTotalLength.
std::vector<std::uint8_t> withConfigurationHeader(const std::vector<std::uint8_t>& body,
                                                  std::uint8_t interfaceCount) {
    std::vector<std::uint8_t> out{9, 2};
    // The total includes this nine-byte header: a body of 22 bytes gives 31.
    appendU16(out, static_cast<std::uint16_t>(body.size() + 9));
    out.insert(out.end(), {interfaceCount, 1, 0, 0x80, 250});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace

struct UvcCamera::Control {
    std::uint8_t entity;  // kProcessingUnitId, or 0 for the camera terminal
    std::uint8_t selector;
    std::uint16_t length;
    // A pointer to member lets set() and get() serve all controls without a case for each.
    std::uint32_t CameraControls::*value;
    Range range;
    // Both limits are used for Range::Fixed alone; the other kinds leave them at 0.
    std::uint32_t min;
    std::uint32_t max;
};

namespace {

// A marker for the table, not an entity id: the terminal's real id is a setting, while the table
// is static and shared by all cameras.
constexpr std::uint8_t kTerminal = 0;

}  // namespace

bool isUvcCamera(std::uint16_t vid, std::uint16_t pid) {
    return (vid == 0x2b16 && pid == 0x6689) || (vid == 0x16d0 && pid == 0x14cf) ||
           (vid == 0x0c45 && pid == 0x636d);
}

// Maps the entity id to the unit or the terminal first, then searches by selector. Returns null
// for an unknown entity, or for a selector that belongs to the other entity, such as 0x04 on the
// processing unit. The table is static, so the pointer stays valid.
const UvcCamera::Control* UvcCamera::findControl(std::uint8_t entity, std::uint8_t selector) const {
    static const Control kControls[] = {
        {kProcessingUnitId, 0x01, 2, &CameraControls::backlight, Range::Fixed, 0, 2},
        {kProcessingUnitId, 0x03, 2, &CameraControls::contrast, Range::Fixed, 0, 95},
        {kProcessingUnitId, 0x07, 2, &CameraControls::saturation, Range::Fixed, 0, 100},
        {kProcessingUnitId, 0x0A, 2, &CameraControls::wbTemp, Range::Fixed, 2800, 6500},
        {kProcessingUnitId, 0x0B, 1, &CameraControls::wbAuto, Range::Fixed, 0, 1},
        {kTerminal, 0x02, 1, &CameraControls::aeMode, Range::AeMode, 0, 0},
        {kTerminal, 0x04, 4, &CameraControls::exposureTime, Range::Exposure, 0, 0},
    };
    std::uint8_t kind = kTerminal;
    if (entity == kProcessingUnitId) {
        kind = kProcessingUnitId;
    } else if (entity != settings_.terminalId) {
        return nullptr;
    }
    for (const auto& control : kControls) {
        if (control.entity == kind && control.selector == selector) {
            return &control;
        }
    }
    return nullptr;
}

// Mode 8 if it is supported, otherwise 2: a mask of 0x09 gives 8, and 0x03 gives 2.
std::uint32_t UvcCamera::automaticMode() const {
    return (settings_.aeModes & 0x08) ? 8 : 2;
}

// Steps aside to 4 when the camera terminal already uses 3, so the two terminals do not share an
// id.
std::uint8_t UvcCamera::outputTerminalId() const {
    return settings_.terminalId == 3 ? 4 : 3;
}

TransferResult UvcCamera::handle(std::uint8_t bmRequestType, std::uint8_t bRequest,
                                 std::uint16_t wValue, std::uint16_t wIndex,
                                 std::span<std::uint8_t> data) {
    // Without a Video Control interface nothing on the device understands class requests.
    if (!settings_.videoControl || (wIndex & 0xff) != kVideoControlInterface ||
        (wValue & 0xff) != 0) {
        return kStall;
    }
    const Control* control =
        findControl(static_cast<std::uint8_t>(wIndex >> 8), static_cast<std::uint8_t>(wValue >> 8));
    // The exact length matters beyond this check: get() relies on it to fit its four-byte buffer
    // and to have at least one byte to drop.
    if (control == nullptr || data.size() != control->length) {
        return kStall;
    }
    if (bmRequestType == kRequestTypeSet && bRequest == kSetCur) {
        return set(*control, data);
    }
    // A SET_CUR sent with the GET type also lands here, and get() stalls it as an unknown request.
    if (bmRequestType == kRequestTypeGet) {
        return get(*control, bRequest, data);
    }
    return kStall;
}

// All checks come before the store, so a refused write leaves the old value in place.
TransferResult UvcCamera::set(const Control& control, std::span<const std::uint8_t> data) {
    if (writesFail_ || settings_.stallSelectors.contains(control.selector)) {
        return kStall;
    }
    const std::uint32_t value = readLittleEndian(data);
    switch (control.range) {
        case Range::Fixed:
            if (value < control.min || value > control.max) {
                return kStall;
            }
            break;
        // With supported modes 0x09, the value 0x09 fails for having two bits and 0x02 for not
        // being in the mask.
        case Range::AeMode:
            // Exactly one supported mode bit.
            if (std::popcount(value) != 1 || (value & settings_.aeModes) == 0) {
                return kStall;
            }
            break;
        case Range::Exposure:
            if (value < settings_.exposureMin || value > settings_.exposureMax) {
                return kStall;
            }
            break;
    }
    controls_.*control.value = value;
    return {kReturnSuccess, static_cast<std::uint32_t>(data.size())};
}

TransferResult UvcCamera::get(const Control& control, std::uint8_t bRequest,
                              std::span<std::uint8_t> data) {
    // Stays empty when the control has no answer to the request, such as GET_MIN of the AE mode,
    // and that becomes a stall below.
    std::optional<std::uint32_t> value;
    switch (bRequest) {
        case kGetCur:
            if (settings_.getCurStallSelectors.contains(control.selector)) {
                return kStall;
            }
            value = controls_.*control.value;
            // Replaces the answer only; the written mode stays in controls_.
            if (control.range == Range::AeMode && settings_.aeReadbackAuto) {
                value = automaticMode();
            }
            break;
        case kGetMin:
            if (control.range == Range::Fixed) {
                value = control.min;
            } else if (control.range == Range::Exposure) {
                value = settings_.exposureMin;
            }
            break;
        case kGetMax:
            if (control.range == Range::Fixed) {
                value = control.max;
            } else if (control.range == Range::Exposure) {
                value = settings_.exposureMax;
            }
            break;
        case kGetRes:
            if (control.range == Range::Fixed) {
                value = 1;
            } else if (control.range == Range::AeMode) {
                value = settings_.aeModes;
            } else {
                value = settings_.exposureRes;
            }
            break;
        default:
            break;
    }
    if (!value) {
        return kStall;
    }
    // Table lengths start at 1, so this cannot go below zero. A one-byte control then moves
    // nothing and still reports success.
    std::size_t moved = data.size();
    if (settings_.shortReadSelectors.contains(control.selector)) {
        moved -= 1;
    }
    std::array<std::uint8_t, 4> bytes{};
    // The value is encoded at full length and cut only when copied, so a short read leaves the
    // last byte of the caller's buffer untouched.
    writeLittleEndian(*value, std::span(bytes).first(data.size()));
    std::copy_n(bytes.begin(), moved, data.begin());
    return {kReturnSuccess, static_cast<std::uint32_t>(moved)};
}

// Builds the body first and adds the header last. With Video Control the sizes are 9 + 9 + 52 + 9
// + 13 = 92 bytes, without it 9 + 9 + 13 = 31.
std::vector<std::uint8_t> UvcCamera::configurationDescriptor() const {
    std::vector<std::uint8_t> body;
    std::uint8_t interfaces = 1;
    if (settings_.videoControl) {
        appendInterface(body, 0, 0x0E, 0x01);
        // Class-specific part: header, camera terminal, processing unit, streaming output.
        const std::uint8_t terminal = settings_.terminalId;
        const std::uint8_t output = outputTerminalId();
        // The control masks must agree with the table in findControl(): 0x0a sets two bits for the
        // terminal's two controls, and 0x4a, 0x11 reads as 0x114a, five bits for the unit's five.
        const std::vector<std::uint8_t> units{
            // Camera terminal: type 0x0201, AE mode and absolute exposure time controls.
            18, 0x24, 0x02, terminal, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x0a, 0x00, 0x00,
            // Processing unit fed by the terminal: backlight, contrast, saturation, WB.
            12, 0x24, 0x05, kProcessingUnitId, terminal, 0, 0, 2, 0x4a, 0x11, 0, 0,
            // Output terminal of type streaming, fed by the processing unit.
            9, 0x24, 0x03, output, 0x01, 0x01, 0, kProcessingUnitId, 0};
        std::vector<std::uint8_t> vc{13, 0x24, 0x01, 0x10, 0x01};
        // Counts this 13-byte header and the 39 bytes of units, 52 in all. Adding a unit updates
        // it by itself, but each descriptor's own length byte is written by hand.
        appendU16(vc, static_cast<std::uint16_t>(13 + units.size()));
        // The closing 1, 1 announces one streaming interface with number 1, which must match the
        // number used below.
        vc.insert(vc.end(), {0x00, 0x6c, 0xdc, 0x02, 1, 1});
        vc.insert(vc.end(), units.begin(), units.end());
        body.insert(body.end(), vc.begin(), vc.end());
        interfaces = 2;
    }
    // Interface numbers start at 0, so streaming moves down to 0 when Video Control is absent.
    appendInterface(body, settings_.videoControl ? 1 : 0, 0x0E, 0x02);
    // Video Streaming input header without formats: enough for a descriptor walk.
    body.insert(body.end(), {13, 0x24, 0x01, 0, 13, 0, 0x81, 0, outputTerminalId(), 0, 0, 0, 0});
    return withConfigurationHeader(body, interfaces);
}

std::vector<std::uint8_t> plainConfigurationDescriptor() {
    std::vector<std::uint8_t> body;
    appendInterface(body, 0, 0xFF, 0x00);
    return withConfigurationHeader(body, 1);
}

}  // namespace tando::platform::sim
