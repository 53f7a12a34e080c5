#pragma once

#include <memory>

#include "platform/control_watch.h"
#include "platform/linux/linux_device_entry.h"
#include "platform/return_codes.h"

namespace tando::platform {
class RunLoop;
}

namespace tando::platform::linux_usb {

// Watches a camera's controls through its capture node: subscribed to uvcvideo's control
// events, which every other open handle receives when a program changes a control, and
// waited on in the run loop for POLLPRI alone. Unsupported when no driver with events holds
// the camera.
ReturnCode watchV4l2Controls(const LinuxDeviceEntry& entry, RunLoop& loop,
                             ControlWatch::Changed changed, std::unique_ptr<ControlWatch>& watch);

}  // namespace tando::platform::linux_usb
