/*
 * Decides how to reach a USB device by walking sysfs through udev: from the device to its
 * interfaces, then to the video nodes below the first Video Control interface. That interface's
 * driver and nodes settle the answer, and nothing is cached, so a caller that gets Binding has to
 * ask again later. Descriptors are read separately, straight from the device's sysfs directory.
 */
#include "platform/linux/device_route.h"

#include <fcntl.h>
#include <libudev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "platform/linux/settled_interfaces.h"
#include "platform/linux/udev_handles.h"

namespace tando::platform::linux_usb {

namespace {

// A missing attribute reads as empty. The view borrows udev's memory, so it must not outlive the
// device.
std::string_view attribute(udev_device* device, const char* name) {
    const char* value = udev_device_get_sysattr_value(device, name);
    return value ? std::string_view(value) : std::string_view();
}

// The children of parent in a subsystem (and of a device type, when given).
std::vector<UdevDevicePtr> children(udev* context, udev_device* parent, const char* subsystem,
                                    const char* devtype) {
    std::vector<UdevDevicePtr> found;
    UdevEnumeratePtr enumerate(udev_enumerate_new(context));
    if (!enumerate || udev_enumerate_add_match_parent(enumerate.get(), parent) < 0 ||
        udev_enumerate_add_match_subsystem(enumerate.get(), subsystem) < 0 ||
        (devtype && udev_enumerate_add_match_property(enumerate.get(), "DEVTYPE", devtype) < 0) ||
        udev_enumerate_scan_devices(enumerate.get()) < 0) {
        return found;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        // A device can vanish between the scan and this lookup; it is then left out.
        if (UdevDevicePtr child{
                udev_device_new_from_syspath(context, udev_list_entry_get_name(entry))}) {
            found.push_back(std::move(child));
        }
    }
    return found;
}

// sysfs gives these as two-digit hexadecimal text, so they are compared as strings: 0e is the
// video class, 01 its control subclass.
bool isVideoControl(udev_device* interface) {
    return attribute(interface, "bInterfaceClass") == "0e" &&
           attribute(interface, "bInterfaceSubClass") == "01";
}

}  // namespace

DeviceRoute inspectDeviceRoute(const std::string& syspath,
                               std::chrono::steady_clock::time_point announcedAt) {
    DeviceRoute route;
    UdevPtr context(udev_new());
    if (!context) {
        // Without udev nothing can be inspected, so the route falls to libusb rather than to Gone,
        // which would say the device had left.
        route.kind = DeviceRoute::Kind::Libusb;
        return route;
    }
    UdevDevicePtr device(udev_device_new_from_syspath(context.get(), syspath.c_str()));
    if (!device) {
        return route;  // gone
    }
    // The device itself is in the usb subsystem too; the type filter keeps only interfaces.
    const auto interfaces = children(context.get(), device.get(), "usb", "usb_interface");
    // Interfaces appear, and drivers bind, after the device itself has been announced.
    route.kind = interfaces.empty() ? DeviceRoute::Kind::Binding : DeviceRoute::Kind::Libusb;
    for (const auto& interface : interfaces) {
        if (!isVideoControl(interface.get())) {
            continue;
        }
        const auto number = attribute(interface.get(), "bInterfaceNumber");
        unsigned value = 0;
        // Base 16, so "0a" gives 10; text that does not parse leaves 0.
        std::from_chars(number.data(), number.data() + number.size(), value, 16);
        route.interfaceNumber = static_cast<std::uint8_t>(value);
        // No driver gives two answers: still Binding while udev has not settled the interface and
        // less than kDriverGrace has passed, else the Libusb set above. An unsettled interface
        // seen 1000 ms ago is Binding, at 3000 ms Libusb.
        if (udev_device_get_driver(interface.get()) == nullptr) {
            // Until udev is done with the interface its driver may still be loading, and a
            // claim now would keep the camera from it.
            const bool settled = interfaceSettled(udev_device_get_syspath(interface.get())) ||
                                 std::chrono::steady_clock::now() - announcedAt >= kDriverGrace;
            if (!settled) {
                route.kind = DeviceRoute::Kind::Binding;
            }
            return route;
        }
        for (const auto& node : children(context.get(), interface.get(), "video4linux", nullptr)) {
            if (const char* devnode = udev_device_get_devnode(node.get())) {
                route.videoNodes.emplace_back(devnode);
            }
        }
        // Plain string order, so /dev/video10 comes before /dev/video2.
        std::sort(route.videoNodes.begin(), route.videoNodes.end());
        // A bound driver without nodes yet is still being set up; libusb is not an option here
        // because the driver holds the interface.
        route.kind =
            route.videoNodes.empty() ? DeviceRoute::Kind::Binding : DeviceRoute::Kind::V4l2;
        return route;
    }
    return route;
}

std::optional<std::vector<std::uint8_t>> readSysfsDescriptors(const std::string& syspath) {
    const int fd = ::open((syspath + "/descriptors").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[4096];
    for (;;) {
        const auto count = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data came, so it is tried again.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            // Saved first, since close may overwrite the errno that the caller is promised.
            const int error = count < 0 ? errno : 0;
            ::close(fd);
            if (count < 0) {
                errno = error;
                return std::nullopt;
            }
            return bytes;
        }
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
}

}  // namespace tando::platform::linux_usb
