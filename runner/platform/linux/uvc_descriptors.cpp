/*
 * Walks raw USB descriptors by the lengths they declare, checking each length against the bytes
 * left before using it. One function cuts a whole configuration out of a device's descriptors; the
 * other scans such a block for the unit and terminal ids inside a Video Control interface.
 */
#include "platform/linux/uvc_descriptors.h"

namespace tando::platform::linux_usb {

namespace {

constexpr std::size_t kDeviceDescriptorLength = 18;
constexpr std::size_t kConfigurationHeaderLength = 9;
constexpr std::uint8_t kInterfaceDescriptor = 0x04;
constexpr std::uint8_t kClassSpecificInterface = 0x24;
constexpr std::uint8_t kVideoClass = 0x0E;
constexpr std::uint8_t kVideoControlSubclass = 0x01;
constexpr std::uint8_t kInputTerminal = 0x02;
constexpr std::uint8_t kProcessingUnit = 0x05;
constexpr std::uint16_t kCameraTerminalType = 0x0201;

}  // namespace

std::optional<std::vector<std::uint8_t>> configurationAt(std::span<const std::uint8_t> raw,
                                                         std::uint8_t index) {
    std::size_t offset = kDeviceDescriptorLength;
    for (unsigned current = 0;; ++current) {
        if (raw.size() < offset + kConfigurationHeaderLength) {
            return std::nullopt;
        }
        // The total is little-endian: bytes 0x2C 0x01 give 300. A total shorter than the header is
        // refused, since zero would leave the offset on the same configuration for every later
        // index.
        const std::size_t total = raw[offset + 2] | (raw[offset + 3] << 8);
        if (total < kConfigurationHeaderLength || raw.size() < offset + total) {
            return std::nullopt;
        }
        if (current == index) {
            const auto bytes = raw.subspan(offset, total);
            return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
        }
        offset += total;
    }
}

UvcEntities findUvcEntities(std::span<const std::uint8_t> configuration) {
    UvcEntities entities;
    bool insideVideoControl = false;
    std::size_t offset = 0;
    while (offset + 2 <= configuration.size()) {
        const std::size_t length = configuration[offset];
        // A length below 2 cannot cover the length and type bytes, and zero would keep the walk in
        // place forever.
        if (length < 2 || offset + length > configuration.size()) {
            break;
        }
        const auto descriptor = configuration.subspan(offset, length);
        if (descriptor[1] == kInterfaceDescriptor && length >= 9) {
            // Set anew at each interface descriptor, so a streaming interface that follows
            // switches it off; the subtype values tested below mean other things there.
            insideVideoControl =
                descriptor[5] == kVideoClass && descriptor[6] == kVideoControlSubclass;
        } else if (insideVideoControl && descriptor[1] == kClassSpecificInterface && length >= 4) {
            // Byte 3 holds the id in both kinds. An input terminal counts only when its
            // little-endian type is 0x0201, and of several matches the last is kept.
            if (descriptor[2] == kProcessingUnit) {
                entities.processingUnit = descriptor[3];
            } else if (descriptor[2] == kInputTerminal && length >= 8 &&
                       (descriptor[4] | (descriptor[5] << 8)) == kCameraTerminalType) {
                entities.cameraTerminal = descriptor[3];
            }
        }
        offset += length;
    }
    return entities;
}

}  // namespace tando::platform::linux_usb
