#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/backend.h"
#include "platform/sim/control_server.h"
#include "platform/sim/sim_bus.h"

namespace tando::platform::sim {

// The USB backend over the simulated bus, optionally with its control socket.
class SimUsbBackend final : public UsbBackend {
  public:
    explicit SimUsbBackend(std::shared_ptr<SimBus> bus) : bus_(std::move(bus)) {}
    ~SimUsbBackend() override;

    // Serves the control protocol on a Unix socket at path until the backend goes away.
    bool listen(const std::string& path, std::string& error);
    SimBus& bus() { return *bus_; }

    ReturnCode getMatchingServices(std::string_view className, ServiceIterator& iterator) override;
    ReturnCode createNotificationPort(std::unique_ptr<NotificationPort>& port) override;
    ReturnCode createPlugIn(const Service& service, std::unique_ptr<DevicePlugIn>& plugIn) override;
    ReturnCode watchControls(const Service& service, RunLoop& loop, ControlWatch::Changed changed,
                             std::unique_ptr<ControlWatch>& watch) override;

  private:
    std::shared_ptr<SimBus> bus_;
    std::unique_ptr<ControlServer> server_;
};

// Adds the devices listed in `devices` (";"-separated attach arguments) to a fresh bus.
// False with a reason naming the faulty entry.
bool attachDeviceList(SimBus& bus, std::string_view devices, std::string& error);

// A backend with the listed devices, listening on controlPath unless it is empty.
std::unique_ptr<SimUsbBackend> makeSimBackend(std::string_view devices,
                                              const std::string& controlPath, std::string& error);

}  // namespace tando::platform::sim
