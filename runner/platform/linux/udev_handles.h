/*
 * Gives libudev's counted objects unique_ptr ownership: one deleter overloads on the pointer type,
 * so each alias drops its reference with the matching unref call. A null result can be wrapped
 * directly, since unique_ptr never runs its deleter on null.
 */
#pragma once

#include <libudev.h>

#include <memory>

namespace tando::platform::linux_usb {

// Owning handles for libudev's reference-counted objects.
struct UdevUnref {
    void operator()(udev* p) const { udev_unref(p); }
    void operator()(udev_device* p) const { udev_device_unref(p); }
    void operator()(udev_enumerate* p) const { udev_enumerate_unref(p); }
    void operator()(udev_monitor* p) const { udev_monitor_unref(p); }
};

using UdevPtr = std::unique_ptr<udev, UdevUnref>;
using UdevDevicePtr = std::unique_ptr<udev_device, UdevUnref>;
using UdevEnumeratePtr = std::unique_ptr<udev_enumerate, UdevUnref>;
using UdevMonitorPtr = std::unique_ptr<udev_monitor, UdevUnref>;

}  // namespace tando::platform::linux_usb
