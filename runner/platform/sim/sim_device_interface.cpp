#include "platform/sim/sim_device_interface.h"

namespace tando::platform::sim {

ReturnCode SimDeviceInterface::configurationDescriptor(std::uint8_t index,
                                                       std::span<const std::uint8_t>& descriptor) {
    std::vector<std::uint8_t> bytes;
    const ReturnCode result = device_->configurationDescriptor(index, bytes);
    if (result != kReturnSuccess) {
        return result;
    }
    // A device's descriptor never changes; keeping the first copy keeps earlier spans valid.
    if (descriptor_.empty()) {
        descriptor_ = std::move(bytes);
    }
    descriptor = descriptor_;
    return kReturnSuccess;
}

std::int32_t SimPlugIn::queryInterface(DeviceInterfaceKind kind,
                                       std::unique_ptr<UsbDeviceInterface>& out) {
    // Both kinds are served by one implementation; the older one just ignores time-outs.
    if (kind != DeviceInterfaceKind::Standard && kind != DeviceInterfaceKind::WithTimeouts) {
        return kReturnUnsupported;
    }
    out = std::make_unique<SimDeviceInterface>(device_);
    return 0;
}

}  // namespace tando::platform::sim
