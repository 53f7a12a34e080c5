#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/usb_device.h"
#include "platform/usb_registry.h"

namespace tando {

// Wait before the next open attempt, for the elapsed milliseconds of the attempt that failed.
std::int32_t retryIntervalMs(std::int32_t elapsedMs);

// The white-balance temperature the calibration writes.
std::uint16_t calibratedWb();

// Writes the whole calibration to an open device in one pass; true when every write that
// counts succeeded.
bool writeCalibration(platform::UsbDeviceInterface& device);

struct ApplyOutcome {
    bool success = false;
    bool deviceGone = false;
};

// What a worker needs from whoever started it, so that it never reaches into the attach
// bookkeeping or the registry itself. Each is called on the worker's thread.
struct ApplyHooks {
    // The device as the worker's first log line names it.
    std::function<std::string(const platform::Service& service)> describeDevice;
    // False once the camera has gone: the worker stops trying.
    std::function<bool()> stillConnected;
    // The result, once, after the device was closed.
    std::function<void(const ApplyOutcome& outcome)> finished;
};

// The body of one apply worker: races to open the device and writes the calibration.
std::function<void()> makeApplyJob(platform::Service service, ApplyHooks hooks);

// The worker's attempts on their own, on the calling thread: open as the worker does, write,
// close. Only hooks.stillConnected is used.
ApplyOutcome applyCalibration(const platform::Service& service, const ApplyHooks& hooks);

}  // namespace tando
