/*
 * Asks libudev for the whole USB devices on the system and turns each one into a shared entry. A
 * failure to set up or run the scan gives an empty list, the same result as a bus with no devices.
 */
#include "platform/linux/udev_enumeration.h"

#include <libudev.h>

#include "platform/linux/udev_handles.h"

namespace tando::platform::linux_usb {

std::vector<std::shared_ptr<LinuxDeviceEntry>> enumerateUsbDevices(udev* context) {
    std::vector<std::shared_ptr<LinuxDeviceEntry>> devices;
    UdevEnumeratePtr enumerate(udev_enumerate_new(context));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), kUsbSubsystem) < 0 ||
        udev_enumerate_add_match_property(enumerate.get(), "DEVTYPE", kUsbDeviceType) < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0) {
        return devices;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        // The scan yields only syspaths, so each device is opened here just long enough to build
        // its entry.
        UdevDevicePtr device(
            udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
        if (device) {
            devices.push_back(makeDeviceEntry(device.get()));
        }
    }
    return devices;
}

}  // namespace tando::platform::linux_usb
