#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "platform/return_codes.h"
#include "platform/uvc_wire.h"

namespace tando::platform::sim {

inline constexpr std::uint8_t kProcessingUnitId = 2;

// How a simulated camera deviates from a well-behaved one, and its exposure capabilities.
struct CameraSettings {
    std::set<std::uint8_t> stallSelectors;        // SET_CUR of these stalls
    std::set<std::uint8_t> shortReadSelectors;    // reads of these move one byte less
    std::set<std::uint8_t> getCurStallSelectors;  // GET_CUR of these stalls
    std::uint8_t aeModes = 0x09;
    std::uint32_t exposureMin = 1;
    std::uint32_t exposureMax = 5000;
    std::uint32_t exposureRes = 1;
    bool aeReadbackAuto = false;
    bool videoControl = true;
    std::uint8_t terminalId = 1;
    bool controlEvents = true;  // tells watchers when another program changes a control
};

// Current control values, as a camera fresh from power-up holds them.
struct CameraControls {
    std::uint32_t wbAuto = 1;
    std::uint32_t wbTemp = 4600;
    std::uint32_t contrast = 32;
    std::uint32_t saturation = 64;
    std::uint32_t backlight = 1;
    std::uint32_t aeMode = 8;
    std::uint32_t exposureTime = 156;
};

// The white-balance temperature the camera's automatic white balance settles on for the scene
// it pretends to see.
inline constexpr std::uint32_t kAutoWbTemperature = CameraControls{}.wbTemp;

// The controls as the bus's commands name them, in listing order.
struct NamedControl {
    std::string_view name;
    std::uint32_t CameraControls::*value;
};
inline constexpr std::array<NamedControl, 7> kNamedControls{{
    {"wb-auto", &CameraControls::wbAuto},
    {"wb-temp", &CameraControls::wbTemp},
    {"contrast", &CameraControls::contrast},
    {"saturation", &CameraControls::saturation},
    {"backlight", &CameraControls::backlight},
    {"ae-mode", &CameraControls::aeMode},
    {"exposure-time", &CameraControls::exposureTime},
}};

struct TransferResult {
    ReturnCode code = kReturnSuccess;
    std::uint32_t bytesMoved = 0;
};

// Whether the vendor and product ids belong to one of the UVC cameras the bus can model.
bool isUvcCamera(std::uint16_t vid, std::uint16_t pid);

// The video-control side of a UVC camera: a processing unit and a camera terminal on
// interface 0. Not thread-safe; the owning device serialises access.
class UvcCamera {
  public:
    explicit UvcCamera(CameraSettings settings) : settings_(std::move(settings)) {}

    // Answers one control transfer. `data` is the whole data stage: the value for a SET,
    // the buffer to fill for a GET.
    TransferResult handle(std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue,
                          std::uint16_t wIndex, std::span<std::uint8_t> data);

    const CameraControls& controls() const { return controls_; }
    // What another program does through the kernel's controls: no range checks, no stalls.
    CameraControls& overrideControls() { return controls_; }
    // Every SET_CUR stalls from now on.
    void failWrites() { writesFail_ = true; }
    std::vector<std::uint8_t> configurationDescriptor() const;

  private:
    struct Control;
    const Control* findControl(std::uint8_t entity, std::uint8_t selector) const;
    TransferResult set(const Control& control, std::span<const std::uint8_t> data);
    TransferResult get(const Control& control, std::uint8_t bRequest, std::span<std::uint8_t> data);
    std::uint32_t automaticMode() const;
    std::uint8_t outputTerminalId() const;

    CameraSettings settings_;
    CameraControls controls_;
    bool writesFail_ = false;
};

// The descriptor of a device the bus does not model: one vendor-specific interface.
std::vector<std::uint8_t> plainConfigurationDescriptor();

}  // namespace tando::platform::sim
