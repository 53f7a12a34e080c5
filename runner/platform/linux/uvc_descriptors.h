#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tando::platform::linux_usb {

// The Video Control entities that the runner addresses, as a configuration describes them.
struct UvcEntities {
    std::optional<std::uint8_t> processingUnit;
    std::optional<std::uint8_t> cameraTerminal;
};

// The configuration descriptor at index from a device's raw descriptors as sysfs and usbfs
// give them: the device descriptor, then each configuration with its full length. Nothing
// when the bytes run short or the index does not exist.
std::optional<std::vector<std::uint8_t>> configurationAt(std::span<const std::uint8_t> raw,
                                                         std::uint8_t index);

// The processing unit and camera terminal ids inside the Video Control interface of a
// configuration; a malformed descriptor ends the walk with what was found before it.
UvcEntities findUvcEntities(std::span<const std::uint8_t> configuration);

}  // namespace tando::platform::linux_usb
