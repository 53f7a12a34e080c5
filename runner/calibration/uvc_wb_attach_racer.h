#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "camera_bridge.h"
#include "platform/usb_device.h"
#include "platform/usb_registry.h"

namespace tando {

// Wait before the next open attempt, for the elapsed milliseconds of the attempt that failed.
std::int32_t retryIntervalMs(std::int32_t elapsedMs);

// Writes the whole calibration to an open device in one pass; true when every write that
// counts succeeded.
bool writeCalibration(platform::UsbDeviceInterface& device);

// The body of one apply worker: races to open the device and writes the calibration.
std::function<void()> makeApplyJob(platform::Service service, std::uint32_t location,
                                   std::shared_ptr<Camera> camera);

}  // namespace tando
