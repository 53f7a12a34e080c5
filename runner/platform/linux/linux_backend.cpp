/*
 * Serves the backend interface from udev. A scan wraps each enumerated device in a Service, and
 * the plug-in and watch calls later cast that Service's entry back to the Linux type to reach the
 * device. The object has no fields of its own: each scan builds its own udev context and queue.
 */
#include "platform/linux/linux_backend.h"

#include <libudev.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/linux_device_interface.h"
#include "platform/linux/linux_return_codes.h"
#include "platform/linux/udev_enumeration.h"
#include "platform/linux/udev_notification_port.h"
#include "platform/linux/v4l2_control_watch.h"

namespace tando::platform {

namespace {

constexpr std::string_view kUsbDeviceClass = "IOUSBDevice";

class LinuxUsbBackend final : public UsbBackend {
  public:
    ReturnCode getMatchingServices(std::string_view className, ServiceIterator& iterator) override {
        auto queue = std::make_shared<ServiceQueue>();
        // Tied to the queue before anything can fail, so the caller's iterator is replaced on
        // every path, and the devices pushed below reach it through the shared queue.
        iterator = ServiceIterator(queue);
        // Another class is no error: the caller gets success and an empty iterator.
        if (className != kUsbDeviceClass) {
            return kReturnSuccess;
        }
        // A context of its own: the reapply command scans on its own thread.
        linux_usb::UdevPtr context(udev_new());
        if (!context) {
            return linux_usb::codeForErrno(errno);
        }
        for (auto& entry : linux_usb::enumerateUsbDevices(context.get())) {
            queue->push(Service(std::move(entry)));
        }
        return kReturnSuccess;
    }

    ReturnCode createNotificationPort(std::unique_ptr<NotificationPort>& port) override {
        ReturnCode code = kReturnSuccess;
        port = linux_usb::UdevNotificationPort::create(code);
        return code;
    }

    ReturnCode createPlugIn(const Service& service,
                            std::unique_ptr<DevicePlugIn>& plugIn) override {
        // Cleared first, so a failure never leaves the caller with an earlier plug-in.
        plugIn.reset();
        auto entry = std::dynamic_pointer_cast<const linux_usb::LinuxDeviceEntry>(service.entry());
        // Null when the service has no entry or one of another type, such as another backend's;
        // both answer kReturnBadArgument.
        if (!entry) {
            return kReturnBadArgument;
        }
        // The plug-in is given shared ownership of the entry, not a reference into the service.
        plugIn = std::make_unique<linux_usb::LinuxPlugIn>(std::move(entry));
        return kReturnSuccess;
    }

    ReturnCode watchControls(const Service& service, RunLoop& loop, ControlWatch::Changed changed,
                             std::unique_ptr<ControlWatch>& watch) override {
        watch.reset();
        auto entry = std::dynamic_pointer_cast<const linux_usb::LinuxDeviceEntry>(service.entry());
        if (!entry) {
            return kReturnBadArgument;
        }
        return linux_usb::watchV4l2Controls(*entry, loop, std::move(changed), watch);
    }
};

}  // namespace

std::unique_ptr<UsbBackend> createLinuxBackend(std::string& error) {
    // Fail at start-up, with a reason, rather than at the first scan.
    linux_usb::UdevPtr context(udev_new());
    if (!context) {
        error = std::string("linux USB backend: udev unavailable: ") + std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<LinuxUsbBackend>();
}

}  // namespace tando::platform
