#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace tando::usbip_camera::testing {

// One USB/IP reply on an imported connection.
struct UrbReply {
    std::uint32_t command = 0;
    std::uint32_t seqnum = 0;
    std::int32_t status = 0;
    std::uint32_t actualLength = 0;
    std::uint32_t packetCount = 0;
    std::vector<std::uint8_t> data;

    bool stalled() const { return status == -32; }
};

struct ImportReply {
    std::uint32_t status = 0;
    std::vector<std::uint8_t> device;  // the 312 bytes that describe it, when imported
};

inline constexpr std::uint32_t kRetSubmit = 3;
inline constexpr std::uint32_t kRetUnlink = 4;
inline constexpr std::uint32_t kBulkTransferBytes = 16384;  // what uvcvideo asks per URB

// A client that speaks to the server as the kernel's vhci-hcd and the usbip tool do. Reads
// throw when the server stays silent past a generous guard.
class UsbipClient {
  public:
    explicit UsbipClient(std::uint16_t port);
    ~UsbipClient();
    UsbipClient(const UsbipClient&) = delete;
    UsbipClient& operator=(const UsbipClient&) = delete;

    // OP_REQ_DEVLIST; the whole reply up to the server's close.
    std::vector<std::uint8_t> devlist();
    ImportReply import(const std::string& busId);

    // Sends a CMD_SUBMIT; its seqnum.
    std::uint32_t submit(bool in, std::uint32_t endpoint, std::uint32_t length,
                         std::span<const std::uint8_t, 8> setup,
                         std::span<const std::uint8_t> outData = {});
    std::uint32_t submitBulkIn(std::uint32_t length = kBulkTransferBytes);
    std::uint32_t unlink(std::uint32_t target);
    UrbReply readReply();

    // A control transfer on endpoint 0, answered.
    UrbReply control(std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue,
                     std::uint16_t wIndex, std::uint16_t wLength,
                     std::span<const std::uint8_t> outData = {});

    // Standard requests the tests use often.
    std::vector<std::uint8_t> getDescriptor(std::uint8_t type, std::uint8_t index,
                                            std::uint16_t length);
    void configure();

    // A UVC class GET of `length` bytes from `selector` of `entity` on `interface`.
    UrbReply classGet(std::uint8_t bRequest, std::uint8_t selector, std::uint8_t entity,
                      std::uint8_t interface, std::uint16_t length);
    UrbReply setCur(std::uint8_t selector, std::uint8_t entity, std::uint8_t interface,
                    std::span<const std::uint8_t> value);
    // The request error code control's value (GET_CUR on the Video Control interface).
    std::uint8_t requestErrorCode();

    // Waits until the server closes the connection.
    bool waitClosed();

    // Raw bytes, for messages the helpers above would never make.
    void sendAll(std::span<const std::uint8_t> bytes);

  private:
    std::vector<std::uint8_t> readExactly(std::size_t count);

    int fd_ = -1;
    std::uint32_t nextSeqnum_ = 1;
    std::map<std::uint32_t, bool> inBySeqnum_;
};

// Little-endian value bytes for a SET_CUR.
std::vector<std::uint8_t> le(std::uint32_t value, std::size_t size);
std::uint32_t fromLe(std::span<const std::uint8_t> bytes);

}  // namespace tando::usbip_camera::testing
