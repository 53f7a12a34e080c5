/*
 * Packs a bus number and a port path into one 32-bit id. The path is parsed first; if its ports
 * fit the six nibbles below the bus byte they are written there, otherwise the device number takes
 * their place.
 */
#include "platform/linux/usb_location.h"

#include <charconv>
#include <vector>

namespace tando::platform::linux_usb {

namespace {

constexpr unsigned kMaxPort = 15;
constexpr std::size_t kMaxDepth = 6;
constexpr std::uint32_t kDeviceNumberMask = 0x000FFFFF;

// Ports of a path like "2.3"; false when a part is not a positive decimal number.
bool parsePorts(std::string_view path, std::vector<unsigned>& ports) {
    while (!path.empty()) {
        const auto dot = path.find('.');
        const auto part = path.substr(0, dot);
        unsigned port = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), port);
        // The whole part must be consumed, so "2a" fails, as does the empty part in "2..3". Port 0
        // is refused because a zero nibble stands for no port.
        if (part.empty() || error != std::errc{} || end != part.data() + part.size() || port == 0) {
            return false;
        }
        ports.push_back(port);
        if (dot == std::string_view::npos) {
            break;
        }
        path.remove_prefix(dot + 1);
        if (path.empty()) {
            return false;  // a trailing dot
        }
    }
    return true;
}

}  // namespace

std::optional<std::uint32_t> usbLocationId(unsigned bus, std::string_view portPath,
                                           unsigned deviceNumber) {
    std::vector<unsigned> ports;
    if (!parsePorts(portPath, ports)) {
        return std::nullopt;
    }
    const std::uint32_t top = (bus & 0xFFu) << 24;
    bool fits = ports.size() <= kMaxDepth;
    for (const unsigned port : ports) {
        fits = fits && port <= kMaxPort;
    }
    if (!fits) {
        // Number 0 would produce the same id as the bus's root hub.
        if (deviceNumber == 0) {
            return std::nullopt;
        }
        return top | (deviceNumber & kDeviceNumberMask);
    }
    std::uint32_t location = top;
    // The first port takes bits 20 to 23: bus 3 with path "1.4.2" gives 0x03142000. The depth
    // limit keeps the shift from going below 0, which the sixth port uses.
    int shift = 20;
    for (const unsigned port : ports) {
        location |= port << shift;
        shift -= 4;
    }
    return location;
}

}  // namespace tando::platform::linux_usb
