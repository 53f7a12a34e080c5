#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// USB/IP messages as the kernel's usbip_protocol text lays them out; all fields big-endian.
namespace tando::usbip_camera {

inline constexpr std::uint16_t kUsbipVersion = 0x0111;
inline constexpr std::uint16_t kOpReqDevlist = 0x8005;
inline constexpr std::uint16_t kOpRepDevlist = 0x0005;
inline constexpr std::uint16_t kOpReqImport = 0x8003;
inline constexpr std::uint16_t kOpRepImport = 0x0003;
inline constexpr std::size_t kOpHeaderBytes = 8;
inline constexpr std::size_t kBusIdBytes = 32;

inline constexpr std::uint32_t kCmdSubmit = 1;
inline constexpr std::uint32_t kCmdUnlink = 2;
inline constexpr std::uint32_t kRetSubmit = 3;
inline constexpr std::uint32_t kRetUnlink = 4;
inline constexpr std::size_t kUrbHeaderBytes = 48;
inline constexpr std::size_t kIsoDescriptorBytes = 16;
inline constexpr std::uint32_t kDirectionIn = 1;

// Linux error numbers as URB statuses carry them.
inline constexpr std::int32_t kStatusStall = -32;      // -EPIPE
inline constexpr std::int32_t kStatusUnlinked = -104;  // -ECONNRESET

inline constexpr std::uint32_t kSpeedHigh = 3;

// The exported device as OP_REP_DEVLIST and OP_REP_IMPORT describe it.
struct ExportedDevice {
    std::string path;
    std::string busId;
    std::uint32_t busNumber = 1;
    std::uint32_t deviceNumber = 2;
    std::uint32_t speed = kSpeedHigh;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t bcdDevice = 0;
    std::uint8_t deviceClass = 0;
    std::uint8_t deviceSubClass = 0;
    std::uint8_t deviceProtocol = 0;
    std::uint8_t configurationValue = 1;
    std::uint8_t configurationCount = 1;
    std::vector<std::array<std::uint8_t, 3>> interfaces;  // class, subclass, protocol
};

std::vector<std::uint8_t> devlistReply(const ExportedDevice& device);

// The import reply: the device when `device` is set, status 1 otherwise.
std::vector<std::uint8_t> importReply(const ExportedDevice* device);

// The bus id an OP_REQ_IMPORT asks for (the 32 bytes after its header).
std::string requestedBusId(std::span<const std::uint8_t> request);

// The USBIP_CMD_SUBMIT header fields the device needs.
struct SubmitCommand {
    std::uint32_t seqnum = 0;
    std::uint32_t direction = 0;
    std::uint32_t endpoint = 0;
    std::uint32_t transferLength = 0;
    std::uint32_t packetCount = 0;
    std::array<std::uint8_t, 8> setup{};

    bool isIn() const { return direction == kDirectionIn; }
    // Bytes that follow the header: the OUT data, then ISO packet descriptors, if any.
    std::size_t trailingBytes() const;
};

// Parses a 48-byte header whose command is USBIP_CMD_SUBMIT.
SubmitCommand parseSubmit(std::span<const std::uint8_t> header);

// The seqnum of a CMD_UNLINK and the seqnum of the submit it cancels.
struct UnlinkCommand {
    std::uint32_t seqnum = 0;
    std::uint32_t target = 0;
};
UnlinkCommand parseUnlink(std::span<const std::uint8_t> header);

// USBIP_RET_SUBMIT for `command` with `data` (IN transfers) and the actual length.
std::vector<std::uint8_t> submitReply(const SubmitCommand& command, std::int32_t status,
                                      std::uint32_t actualLength,
                                      std::span<const std::uint8_t> data);

std::vector<std::uint8_t> unlinkReply(std::uint32_t seqnum, std::int32_t status);

}  // namespace tando::usbip_camera
