#include "platform/linux/linux_device_interface.h"

#include "platform/diagnostics.h"
#include "platform/linux/device_route.h"
#include "platform/linux/libusb_transport.h"
#include "platform/linux/v4l2_transport.h"

namespace tando::platform::linux_usb {

ReturnCode LinuxDeviceInterface::connect(bool exclusive) {
    const auto route = inspectDeviceRoute(entry_->syspath(), entry_->announcedAt());
    ReturnCode code = kReturnSuccess;
    switch (route.kind) {
        case DeviceRoute::Kind::Gone:
            return kReturnNoDevice;
        case DeviceRoute::Kind::Binding:
            // The kernel is still setting the device up; a later attempt will find it ready.
            return kReturnExclusiveAccess;
        case DeviceRoute::Kind::V4l2:
            transport_ = V4l2Transport::open(route.videoNodes, entry_->syspath(),
                                             entry_->controlCalls(), code);
            break;
        case DeviceRoute::Kind::Libusb:
            transport_ = LibusbTransport::open(entry_->busNumber(), entry_->deviceNumber(),
                                               route.interfaceNumber, exclusive, code);
            break;
    }
    if (code == kReturnNotPrivileged) {
        const std::string& node =
            route.kind == DeviceRoute::Kind::V4l2 ? route.videoNodes.front() : entry_->devnode();
        if (const auto hint =
                entry_->accessDenials().denied(node, AccessDenialHint::Clock::now())) {
            reportDiagnostic("WARN", *hint);
        }
    }
    if (!transport_) {
        // The device decides whether it is gone, not its node: a node that cannot be opened
        // yet while the device is still there is not ready, and worth another attempt.
        const bool gone = inspectDeviceRoute(entry_->syspath(), entry_->announcedAt()).kind ==
                          DeviceRoute::Kind::Gone;
        if (gone || code == kReturnNoDevice) {
            return gone ? kReturnNoDevice : kReturnExclusiveAccess;
        }
    }
    return code;
}

ReturnCode LinuxDeviceInterface::open() {
    if (open_) {
        return kReturnExclusiveAccess;
    }
    // A transport made for plain requests claimed nothing; the open starts afresh.
    transport_.reset();
    const ReturnCode code = connect(true);
    open_ = code == kReturnSuccess;
    return code;
}

ReturnCode LinuxDeviceInterface::close() {
    if (!open_) {
        return kReturnNotOpen;
    }
    transport_.reset();
    open_ = false;
    return kReturnSuccess;
}

ReturnCode LinuxDeviceInterface::send(DeviceRequest& request, std::uint32_t timeoutMs) {
    request.wLenDone = 0;
    if (!transport_) {
        if (const ReturnCode code = connect(false); code != kReturnSuccess) {
            return code;
        }
    }
    return transport_->request(request, timeoutMs);
}

ReturnCode LinuxDeviceInterface::deviceRequest(DeviceRequest& request) {
    // The form without a time-out still gets one: libusb reads 0 as no limit.
    return send(request, kRequestTimeoutMs);
}

ReturnCode LinuxDeviceInterface::deviceRequestWithTimeout(DeviceRequest& request, std::uint32_t,
                                                          std::uint32_t completionTimeoutMs) {
    // One time-out covers the whole transfer here; the longer, completion one bounds it.
    return send(request, completionTimeoutMs > 0 ? completionTimeoutMs : kRequestTimeoutMs);
}

ReturnCode LinuxDeviceInterface::configurationDescriptor(
    std::uint8_t index, std::span<const std::uint8_t>& descriptor) {
    if (!transport_) {
        if (const ReturnCode code = connect(false); code != kReturnSuccess) {
            return code;
        }
    }
    std::vector<std::uint8_t> bytes;
    if (const ReturnCode code = transport_->configurationDescriptor(index, bytes);
        code != kReturnSuccess) {
        return code;
    }
    // A device's descriptor never changes; keeping the first copy keeps earlier spans valid.
    if (descriptor_.empty()) {
        descriptor_ = std::move(bytes);
    }
    descriptor = descriptor_;
    return kReturnSuccess;
}

std::int32_t LinuxPlugIn::queryInterface(DeviceInterfaceKind kind,
                                         std::unique_ptr<UsbDeviceInterface>& out) {
    if (kind != DeviceInterfaceKind::Standard && kind != DeviceInterfaceKind::WithTimeouts) {
        return kReturnUnsupported;
    }
    out = std::make_unique<LinuxDeviceInterface>(entry_);
    return 0;
}

}  // namespace tando::platform::linux_usb
