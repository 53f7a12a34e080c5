#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tando::platform::linux_usb {

// The location id of a USB device: the bus number in the top byte, then one 4-bit nibble per
// port along the port path, from the root hub down (bus 1, path "2.3" gives 0x01230000; a root
// hub, with an empty path, gives 0x01000000).
//
// A path that does not fit (a port above 15, or more than six ports deep) cannot be written
// that way. Such a device gets the bus in the top byte, a zero first nibble, which no port
// path produces, and its device number on the bus below: unique among the devices present on
// that bus, stable while the device stays plugged in, new after a re-plug.
// Nothing when the path is malformed, or when an overflowing device has no device number.
std::optional<std::uint32_t> usbLocationId(unsigned bus, std::string_view portPath,
                                           unsigned deviceNumber);

}  // namespace tando::platform::linux_usb
