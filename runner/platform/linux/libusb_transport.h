#pragma once

#include <libusb.h>

#include <memory>

#include "platform/linux/transport.h"

namespace tando::platform::linux_usb {

// Raw control transfers through libusb, for a device whose Video Control interface no kernel
// driver holds.
class LibusbTransport final : public Transport {
  public:
    // Opens the device at bus/address; with claim, also claims the interface so that nobody
    // else can (busy answers the exclusive-access code). Null with code on failure.
    static std::unique_ptr<LibusbTransport> open(unsigned bus, unsigned address,
                                                 std::uint8_t interfaceNumber, bool claim,
                                                 ReturnCode& code);
    ~LibusbTransport() override;
    LibusbTransport(const LibusbTransport&) = delete;
    LibusbTransport& operator=(const LibusbTransport&) = delete;

    ReturnCode request(DeviceRequest& request, std::uint32_t timeoutMs) override;
    ReturnCode configurationDescriptor(std::uint8_t index,
                                       std::vector<std::uint8_t>& bytes) override;

  private:
    LibusbTransport(libusb_device_handle* handle, int claimed)
        : handle_(handle), claimed_(claimed) {}

    libusb_device_handle* handle_;
    int claimed_;  // the claimed interface, or -1
};

}  // namespace tando::platform::linux_usb
