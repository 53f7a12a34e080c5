#pragma once

#include <memory>

#include "platform/sim/sim_bus.h"
#include "platform/usb_registry.h"

namespace tando::platform::sim {

// A notification port on the simulated bus. Destroying it disarms its notifications.
class SimNotificationPort final : public NotificationPort {
  public:
    explicit SimNotificationPort(std::shared_ptr<SimBus> bus);
    ~SimNotificationPort() override;

    void attachToRunLoop(RunLoop& loop) override;
    ReturnCode addMatchingNotification(NotificationKind kind, std::string_view className,
                                       NotificationCallback callback, void* context,
                                       ServiceIterator& iterator) override;

  private:
    std::shared_ptr<SimBus> bus_;
    int port_;
};

// Every device on the bus is of this class; matching on any other class finds nothing.
inline constexpr std::string_view kUsbDeviceClass = "IOUSBDevice";

}  // namespace tando::platform::sim
