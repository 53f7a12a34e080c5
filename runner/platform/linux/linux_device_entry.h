#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/access_denial_hint.h"
#include "platform/linux/deadline_caller.h"
#include "platform/usb_registry.h"

struct udev_device;

namespace tando::platform::linux_usb {

// A USB device as udev described it when it was seen. The properties are a snapshot, so they
// stay readable after the device has gone from sysfs.
class LinuxDeviceEntry final : public RegistryEntry {
  public:
    struct Fields {
        std::string syspath;
        std::string sysname;
        std::string devnode;  // the usbfs node, e.g. /dev/bus/usb/001/005
        unsigned busNumber = 0;
        unsigned deviceNumber = 0;
        std::map<std::string, PropertyValue, std::less<>> properties;
    };

    LinuxDeviceEntry(std::uint32_t handle, Fields fields)
        : handle_(handle), fields_(std::move(fields)) {}

    std::uint32_t handle() const override { return handle_; }
    PropertyValue property(std::string_view key) const override;
    std::optional<std::string> entryName() const override;

    const std::string& syspath() const { return fields_.syspath; }
    const std::string& sysname() const { return fields_.sysname; }
    const std::string& devnode() const { return fields_.devnode; }
    unsigned busNumber() const { return fields_.busNumber; }
    unsigned deviceNumber() const { return fields_.deviceNumber; }
    // When the runner first saw the device (its add event, or the enumeration it was in).
    std::chrono::steady_clock::time_point announcedAt() const { return announcedAt_; }
    // Shared by every open attempt on this device.
    AccessDenialHint& accessDenials() const { return accessDenials_; }
    // The camera's control calls that may outlive a request (see V4l2Transport).
    DeadlineCaller& controlCalls() const { return controlCalls_; }

  private:
    std::uint32_t handle_;
    Fields fields_;
    std::chrono::steady_clock::time_point announcedAt_ = std::chrono::steady_clock::now();
    mutable AccessDenialHint accessDenials_;
    mutable DeadlineCaller controlCalls_;
};

// Reads the identity of a usb_device from its sysfs attributes, or, for a device that is
// already gone (a remove event), from the event's own properties.
std::shared_ptr<LinuxDeviceEntry> makeDeviceEntry(udev_device* device);

}  // namespace tando::platform::linux_usb
