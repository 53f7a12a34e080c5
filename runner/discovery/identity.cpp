/*
 * Turns the properties of a USB service into a DeviceIdentity and formats that for the log. Each
 * property is optional: one that is missing or of another type leaves the field's default, and
 * only the two ids decide whether the read succeeded.
 */
#include "identity.h"

#include <optional>

#include "log.h"

namespace tando {

namespace {

constexpr std::size_t kStringBufferSize = 512;
constexpr std::size_t kEntryNameBufferSize = 128;

std::optional<std::int64_t> numberProperty(const platform::Service& service, const char* key) {
    const auto value = service.property(key);
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
        return *number;
    }
    return std::nullopt;
}

}  // namespace

// A missing property, a value of another type and a text of 512 bytes or more all give an empty
// string, which makes readDeviceIdentity try its next source for the name.
std::string getStringProperty(const platform::Service& service, const char* key) {
    const auto value = service.property(key);
    const auto* text = std::get_if<std::string>(&value);
    // The conversion buffer keeps room for the terminating zero.
    if (!text || text->size() >= kStringBufferSize) {
        return {};
    }
    return *text;
}

std::string describeDevice(const DeviceIdentity& identity) {
    return "name='" + escapeDeviceText(identity.name) + "' vid=" + hex16(identity.vid) +
           " pid=" + hex16(identity.pid) + " locationID=" + hex32(identity.locationID);
}

bool readDeviceIdentity(const platform::Service& service, DeviceIdentity& identity) {
    identity = DeviceIdentity{};
    auto& [vid, pid, locationID, name] = identity;

    if (const auto number = numberProperty(service, "idVendor")) {
        vid = static_cast<std::int32_t>(*number);
    }
    if (const auto number = numberProperty(service, "idProduct")) {
        pid = static_cast<std::int32_t>(*number);
    }
    if (const auto number = numberProperty(service, "locationID")) {
        // Going through 32 bits gives one location for both signed and unsigned storage:
        // -2146435072 and 2148532224 both become 0x80100000.
        locationID = static_cast<std::uint32_t>(static_cast<std::int32_t>(*number));
    }

    name = getStringProperty(service, "USB Product Name");
    if (name.empty()) {
        name = getStringProperty(service, "kUSBProductString");
    }
    if (name.empty()) {
        if (auto entryName = service.entryName()) {
            // Last resort for the name, cut to 127 bytes.
            name = entryName->substr(0, kEntryNameBufferSize - 1);
        }
    }
    return vid >= 0 && pid >= 0;
}

}  // namespace tando
