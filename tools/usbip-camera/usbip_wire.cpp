/*
 * Translates between USB/IP messages and the structs the server works with. Reply builders append
 * fields in wire order to a fresh byte vector, and the parsers read fixed offsets of a header. The
 * parsers do not check lengths: the caller must first have buffered the full header, or for an
 * import request the header and bus id. Field order and padding are the format itself, so a field
 * added or dropped shifts everything after it.
 */
#include "usbip_wire.h"

#include <algorithm>

#include "byte_order.h"

namespace tando::usbip_camera {

namespace {

// Without ISO packets the kernel's vhci sends a packet count of 0, the protocol text asks for
// 0xffffffff; either means none.
constexpr std::uint32_t kNoIsoPackets = 0xFFFFFFFF;

// Writes exactly `size` bytes, which must be at least 1. Text is cut to size - 1, so a terminating
// zero remains: "1-1" in 32 bytes becomes 3 characters and 29 zeros.
void putFixedString(std::vector<std::uint8_t>& out, const std::string& text, std::size_t size) {
    const auto count = std::min(text.size(), size - 1);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(count));
    out.insert(out.end(), size - count, 0);
}

void putOpHeader(std::vector<std::uint8_t>& out, std::uint16_t code, std::uint32_t status) {
    putBe16(out, kUsbipVersion);
    putBe16(out, code);
    putBe32(out, status);
}

// The 312 bytes that describe the device in both replies.
void putDevice(std::vector<std::uint8_t>& out, const ExportedDevice& d) {
    // The sum is 256 + 32 for the strings, 12 for three 32-bit fields, 6 for three 16-bit fields
    // and 6 single bytes.
    putFixedString(out, d.path, 256);
    putFixedString(out, d.busId, kBusIdBytes);
    putBe32(out, d.busNumber);
    putBe32(out, d.deviceNumber);
    putBe32(out, d.speed);
    putBe16(out, d.vendorId);
    putBe16(out, d.productId);
    putBe16(out, d.bcdDevice);
    out.insert(out.end(), {d.deviceClass, d.deviceSubClass, d.deviceProtocol, d.configurationValue,
                           d.configurationCount, static_cast<std::uint8_t>(d.interfaces.size())});
}

void putBasicHeader(std::vector<std::uint8_t>& out, std::uint32_t command, std::uint32_t seqnum) {
    putBe32(out, command);
    putBe32(out, seqnum);
    putBe32(out, 0);  // devid, direction and ep are 0 in replies
    putBe32(out, 0);
    putBe32(out, 0);
}

}  // namespace

std::vector<std::uint8_t> devlistReply(const ExportedDevice& device) {
    std::vector<std::uint8_t> out;
    putOpHeader(out, kOpRepDevlist, 0);
    // The number of exported devices in the list.
    putBe32(out, 1);
    putDevice(out, device);
    for (const auto& interface : device.interfaces) {
        // The fourth byte is padding.
        out.insert(out.end(), {interface[0], interface[1], interface[2], 0});
    }
    return out;
}

std::vector<std::uint8_t> importReply(const ExportedDevice* device) {
    std::vector<std::uint8_t> out;
    putOpHeader(out, kOpRepImport, device != nullptr ? 0 : 1);
    // A refusal consists of the 8-byte header alone; a success is 8 + 312 = 320 bytes.
    if (device != nullptr) {
        putDevice(out, *device);
    }
    return out;
}

std::string requestedBusId(std::span<const std::uint8_t> request) {
    const auto field = request.subspan(kOpHeaderBytes, kBusIdBytes);
    // If the field has no zero byte, the id is all 32 bytes.
    const auto end = std::find(field.begin(), field.end(), 0);
    return {field.begin(), end};
}

std::size_t SubmitCommand::trailingBytes() const {
    // For IN the transfer length is what the host wants back, so no data follows the header.
    const std::size_t data = isIn() ? 0 : transferLength;
    const std::size_t packets = packetCount == kNoIsoPackets ? 0 : packetCount;
    return data + packets * kIsoDescriptorBytes;
}

SubmitCommand parseSubmit(std::span<const std::uint8_t> h) {
    SubmitCommand c;
    // The fields skipped here are devid at 8, transfer flags at 20, start frame at 28 and interval
    // at 36.
    c.seqnum = getBe32(h, 4);
    c.direction = getBe32(h, 12);
    c.endpoint = getBe32(h, 16);
    c.transferLength = getBe32(h, 24);
    c.packetCount = getBe32(h, 32);
    std::copy_n(h.begin() + 40, 8, c.setup.begin());
    return c;
}

UnlinkCommand parseUnlink(std::span<const std::uint8_t> h) {
    // Offset 20, the first field after the basic header, names the submit to cancel.
    return {getBe32(h, 4), getBe32(h, 20)};
}

std::vector<std::uint8_t> submitReply(const SubmitCommand& command, std::int32_t status,
                                      std::uint32_t actualLength,
                                      std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    putBasicHeader(out, kRetSubmit, command.seqnum);
    putBe32(out, static_cast<std::uint32_t>(status));
    putBe32(out, actualLength);
    putBe32(out, 0);  // start_frame
    // No ISO endpoint exists, so the count is echoed as the request carried it.
    putBe32(out, command.packetCount);
    putBe32(out, 0);  // error_count
    // Pads the header to 48 bytes: 20 basic, five 4-byte fields and these 8. The data must start
    // right after.
    out.insert(out.end(), 8, 0);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<std::uint8_t> unlinkReply(std::uint32_t seqnum, std::int32_t status) {
    std::vector<std::uint8_t> out;
    putBasicHeader(out, kRetUnlink, seqnum);
    putBe32(out, static_cast<std::uint32_t>(status));
    // 20 + 4 + 24 again makes the fixed 48 bytes.
    out.insert(out.end(), 24, 0);
    return out;
}

}  // namespace tando::usbip_camera
