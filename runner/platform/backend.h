#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/control_watch.h"
#include "platform/usb_device.h"
#include "platform/usb_registry.h"

namespace tando::platform {

class RunLoop;

// What the runner needs from the operating system's USB stack. One backend is chosen at
// start-up and serves the whole process.
class UsbBackend {
  public:
    virtual ~UsbBackend() = default;

    // A one-shot iterator over every device of the class present now.
    virtual ReturnCode getMatchingServices(std::string_view className,
                                           ServiceIterator& iterator) = 0;
    virtual ReturnCode createNotificationPort(std::unique_ptr<NotificationPort>& port) = 0;
    virtual ReturnCode createPlugIn(const Service& service,
                                    std::unique_ptr<DevicePlugIn>& plugIn) = 0;
    // Starts watching the controls of the camera behind service; changed runs on loop's
    // thread whenever another program may have changed one of them (never for a change of
    // flags alone). kReturnUnsupported when the camera cannot report changes.
    virtual ReturnCode watchControls(const Service& service, RunLoop& loop,
                                     ControlWatch::Changed changed,
                                     std::unique_ptr<ControlWatch>& watch) = 0;
};

// Creates the backend named by TANDO_USB_BACKEND: "linux" (real devices, the default) or
// "sim" (the simulated bus). Returns null and fills error when the name is unknown or the
// backend cannot start.
std::unique_ptr<UsbBackend> createBackendFromEnvironment(std::string& error);

// The process's backend, installed once by main before any other thread starts.
void installBackend(std::unique_ptr<UsbBackend> backend);
UsbBackend& backend();

}  // namespace tando::platform
