#include "platform/linux/libusb_transport.h"

#include <mutex>

#include "platform/linux/linux_return_codes.h"

namespace tando::platform::linux_usb {

namespace {

constexpr std::size_t kConfigurationHeaderLength = 9;

// One libusb context for the process, made on first use so that a machine without such
// devices never starts libusb. It lives until the process ends.
libusb_context* sharedContext(int& result) {
    static std::once_flag once;
    static libusb_context* context = nullptr;
    static int initResult = 0;
    std::call_once(once, [] { initResult = libusb_init(&context); });
    result = initResult;
    return initResult == 0 ? context : nullptr;
}

libusb_device_handle* openAt(libusb_context* context, unsigned bus, unsigned address, int& result) {
    libusb_device** list = nullptr;
    const auto count = libusb_get_device_list(context, &list);
    if (count < 0) {
        result = static_cast<int>(count);
        return nullptr;
    }
    libusb_device_handle* handle = nullptr;
    result = LIBUSB_ERROR_NO_DEVICE;
    for (ssize_t i = 0; i < count; ++i) {
        if (libusb_get_bus_number(list[i]) == bus &&
            libusb_get_device_address(list[i]) == address) {
            result = libusb_open(list[i], &handle);
            break;
        }
    }
    libusb_free_device_list(list, 1);
    return handle;
}

}  // namespace

std::unique_ptr<LibusbTransport> LibusbTransport::open(unsigned bus, unsigned address,
                                                       std::uint8_t interfaceNumber, bool claim,
                                                       ReturnCode& code) {
    int result = 0;
    libusb_context* context = sharedContext(result);
    if (!context) {
        code = codeForLibusb(result);
        return nullptr;
    }
    libusb_device_handle* handle = openAt(context, bus, address, result);
    if (!handle) {
        code = codeForLibusb(result);
        return nullptr;
    }
    if (claim) {
        result = libusb_claim_interface(handle, interfaceNumber);
        if (result != LIBUSB_SUCCESS) {
            libusb_close(handle);
            code = codeForLibusb(result);
            return nullptr;
        }
    }
    code = kReturnSuccess;
    return std::unique_ptr<LibusbTransport>(
        new LibusbTransport(handle, claim ? interfaceNumber : -1));
}

LibusbTransport::~LibusbTransport() {
    if (claimed_ >= 0) {
        libusb_release_interface(handle_, claimed_);
        // A driver that registered while the claim was held skipped the interface, and the
        // release does not probe it again: ask the kernel to, which does nothing when no
        // driver matches. Never the other way round: a bound driver is never detached.
        libusb_attach_kernel_driver(handle_, claimed_);
    }
    libusb_close(handle_);
}

ReturnCode LibusbTransport::request(DeviceRequest& request, std::uint32_t timeoutMs) {
    request.wLenDone = 0;
    const int result = libusb_control_transfer(
        handle_, request.bmRequestType, request.bRequest, request.wValue, request.wIndex,
        static_cast<unsigned char*>(request.data), request.wLength, timeoutMs);
    if (result < 0) {
        return codeForLibusb(result);
    }
    request.wLenDone = static_cast<std::uint32_t>(result);
    return kReturnSuccess;
}

ReturnCode LibusbTransport::configurationDescriptor(std::uint8_t index,
                                                    std::vector<std::uint8_t>& bytes) {
    // The header first, for the total length, then the whole configuration.
    std::vector<std::uint8_t> header(kConfigurationHeaderLength);
    int result = libusb_get_descriptor(handle_, LIBUSB_DT_CONFIG, index, header.data(),
                                       static_cast<int>(header.size()));
    if (result < static_cast<int>(kConfigurationHeaderLength)) {
        return result < 0 ? codeForLibusb(result) : kReturnUnderrun;
    }
    const std::size_t total = header[2] | (header[3] << 8);
    if (total < kConfigurationHeaderLength) {
        return kReturnBadArgument;
    }
    bytes.assign(total, 0);
    result = libusb_get_descriptor(handle_, LIBUSB_DT_CONFIG, index, bytes.data(),
                                   static_cast<int>(total));
    if (result < 0) {
        return codeForLibusb(result);
    }
    if (static_cast<std::size_t>(result) != total) {
        return kReturnUnderrun;
    }
    return kReturnSuccess;
}

}  // namespace tando::platform::linux_usb
