#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "camera_bridge.h"
#include "platform/usb_registry.h"

namespace tando {

using Quantizer = std::function<double(double seconds)>;

// The "linear-v1" scale: eleven exposure times from the minimum up to one frame period.
std::array<double, 11> exposureSteps(double minSeconds, double maxSeconds, double fps,
                                     const Quantizer& quantize);

// Snaps a time down onto the camera's grid minimum + n * resolution (units of 100 us).
double quantizeExposure(double seconds, std::uint32_t rawMinimum, std::uint32_t resolution);

struct VideoControlTarget {
    std::uint8_t interfaceNumber = 0;
    std::uint8_t terminalId = 0;
};

// Finds the camera terminal inside the Video Control interface of a configuration descriptor.
std::optional<VideoControlTarget> findCameraTerminal(std::span<const std::uint8_t> descriptor);

bool setRuntimeExposure(const platform::Service& device, bool autoMode, std::int32_t step,
                        double fps, Exposure& out);

// The exposure setter stored with a camera, bound to (and keeping alive) its registry entry.
ExposureSetter makeExposureSetter(platform::Service device);

}  // namespace tando
