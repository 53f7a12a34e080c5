#include "platform/linux/linux_device_entry.h"

#include <libudev.h>

#include <atomic>
#include <charconv>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/linux/usb_location.h"

namespace tando::platform::linux_usb {

namespace {

// Handles grow by a fixed step from a value of their own, so that log lines tell entries apart.
std::atomic<std::uint32_t> gNextHandle{0x5003};
constexpr std::uint32_t kHandleStep = 0x100;

// The entries someone still holds, by syspath and device number: every scan and event that
// finds a device again yields the entry it already has, so that one plugged-in device keeps
// one identity (a re-plug gets a new device number, hence a new entry).
std::mutex gLiveEntriesMutex;
std::map<std::string, std::weak_ptr<LinuxDeviceEntry>> gLiveEntries;

std::string_view text(const char* value) {
    return value ? std::string_view(value) : std::string_view();
}

// A whole string as a number in the base; nothing for empty or trailing garbage.
std::optional<unsigned> parseNumber(std::string_view value, int base) {
    unsigned number = 0;
    const auto [end, error] =
        std::from_chars(value.data(), value.data() + value.size(), number, base);
    if (value.empty() || error != std::errc{} || end != value.data() + value.size()) {
        return std::nullopt;
    }
    return number;
}

// A sysfs attribute of a present device, else the property of the same fact in the event.
std::string_view attributeOrProperty(udev_device* device, const char* attribute,
                                     const char* property) {
    if (auto value = text(udev_device_get_sysattr_value(device, attribute)); !value.empty()) {
        return value;
    }
    return text(udev_device_get_property_value(device, property));
}

// The vendor and product ids: the sysfs attributes, else PRODUCT="vid/pid/bcd" of the event.
void readIds(udev_device* device, LinuxDeviceEntry::Fields& fields) {
    auto vendor = parseNumber(text(udev_device_get_sysattr_value(device, "idVendor")), 16);
    auto product = parseNumber(text(udev_device_get_sysattr_value(device, "idProduct")), 16);
    if (!vendor || !product) {
        const auto ids = text(udev_device_get_property_value(device, "PRODUCT"));
        const auto first = ids.find('/');
        const auto second = ids.find('/', first == std::string_view::npos ? first : first + 1);
        if (first != std::string_view::npos && second != std::string_view::npos) {
            vendor = vendor ? vendor : parseNumber(ids.substr(0, first), 16);
            product =
                product ? product : parseNumber(ids.substr(first + 1, second - first - 1), 16);
        }
    }
    if (vendor && *vendor <= 0xFFFF) {
        fields.properties["idVendor"] = static_cast<std::int64_t>(*vendor);
    }
    if (product && *product <= 0xFFFF) {
        fields.properties["idProduct"] = static_cast<std::int64_t>(*product);
    }
}

// The location from the bus number and the port path that the sysfs name carries ("1-2.3";
// root hubs are named "usb1" and have no path).
void readLocation(udev_device* device, LinuxDeviceEntry::Fields& fields) {
    const auto bus = parseNumber(attributeOrProperty(device, "busnum", "BUSNUM"), 10);
    const auto dash = std::string_view(fields.sysname).find('-');
    const auto portPath = dash == std::string_view::npos
                              ? std::string_view()
                              : std::string_view(fields.sysname).substr(dash + 1);
    if (!bus) {
        return;
    }
    fields.busNumber = *bus;
    if (const auto location = usbLocationId(*bus, portPath, fields.deviceNumber)) {
        // Kept bit for bit as the signed 32-bit value the registry stores.
        fields.properties["locationID"] =
            static_cast<std::int64_t>(static_cast<std::int32_t>(*location));
    }
}

}  // namespace

PropertyValue LinuxDeviceEntry::property(std::string_view key) const {
    const auto found = fields_.properties.find(key);
    return found == fields_.properties.end() ? PropertyValue{} : found->second;
}

std::optional<std::string> LinuxDeviceEntry::entryName() const {
    if (fields_.sysname.empty()) {
        return std::nullopt;
    }
    return fields_.sysname;
}

std::shared_ptr<LinuxDeviceEntry> makeDeviceEntry(udev_device* device) {
    LinuxDeviceEntry::Fields fields;
    fields.syspath = text(udev_device_get_syspath(device));
    fields.sysname = text(udev_device_get_sysname(device));
    fields.devnode = text(udev_device_get_devnode(device));
    fields.deviceNumber =
        parseNumber(attributeOrProperty(device, "devnum", "DEVNUM"), 10).value_or(0);
    readIds(device, fields);
    readLocation(device, fields);
    if (const auto product = text(udev_device_get_sysattr_value(device, "product"));
        !product.empty()) {
        fields.properties["USB Product Name"] = std::string(product);
    }
    if (const auto model = text(udev_device_get_property_value(device, "ID_MODEL_FROM_DATABASE"));
        !model.empty()) {
        fields.properties["kUSBProductString"] = std::string(model);
    }
    const std::string key = fields.syspath + "#" + std::to_string(fields.deviceNumber);
    std::lock_guard lock(gLiveEntriesMutex);
    std::erase_if(gLiveEntries, [](const auto& live) { return live.second.expired(); });
    if (auto known = gLiveEntries[key].lock()) {
        return known;
    }
    auto entry =
        std::make_shared<LinuxDeviceEntry>(gNextHandle.fetch_add(kHandleStep), std::move(fields));
    gLiveEntries[key] = entry;
    return entry;
}

}  // namespace tando::platform::linux_usb
