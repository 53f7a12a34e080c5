#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sim/device_config.h"
#include "platform/sim/sim_device.h"
#include "platform/usb_registry.h"

namespace tando::platform {
class RunLoop;
}

namespace tando::platform::sim {

// The virtual bus: which devices sit at which location, and who is told when that changes.
// The control thread attaches and detaches; the run loop's thread and workers read.
class SimBus {
  public:
    explicit SimBus(SteadyClock clock = std::chrono::steady_clock::now);
    SimBus(const SimBus&) = delete;
    SimBus& operator=(const SimBus&) = delete;

    // Both fail, with a reason, when the location is taken (attach) or empty (detach).
    bool attach(const DeviceConfig& config, std::string& error);
    bool detach(std::uint32_t location, std::string& error);

    // Present devices in location order.
    std::vector<std::shared_ptr<SimDevice>> devices() const;
    std::shared_ptr<SimDevice> device(std::uint32_t location) const;
    // A queue holding every present device, in location order.
    std::shared_ptr<ServiceQueue> snapshot() const;

    // While deliveries are held, attaches and detaches pile up on the armed iterators and
    // nothing reaches a run loop, as when the runner's loop is busy; releasing schedules the
    // deliveries in the order they came due.
    void holdDeliveries();
    void releaseDeliveries();

    // Notification ports. A port's notifications are delivered on the loop it is attached to.
    int openPort();
    void attachPort(int port, RunLoop& loop);
    void closePort(int port);
    // Arms a notification; a first-match queue starts with every present device. The
    // notification stays armed while the returned queue is alive.
    std::shared_ptr<ServiceQueue> arm(int port, NotificationKind kind,
                                      NotificationCallback callback, void* context);

  private:
    struct Subscription {
        int port;
        NotificationKind kind;
        std::weak_ptr<ServiceQueue> queue;
        NotificationCallback callback;
        void* context;
    };

    // Queues the service on every armed notification of the kind and schedules a delivery
    // where the queue was empty. Called with mutex_ held.
    void notify(NotificationKind kind, const Service& service);
    // Schedules one drain of the subscription's queue on its port's loop. Called with mutex_
    // held.
    void scheduleDelivery(const std::shared_ptr<Subscription>& subscription);

    const SteadyClock clock_;
    mutable std::mutex mutex_;
    std::map<std::uint32_t, std::shared_ptr<SimDevice>> devices_;
    std::uint32_t nextHandle_ = 0x1a03;
    std::map<int, RunLoop*> ports_;
    int nextPort_ = 1;
    std::vector<std::shared_ptr<Subscription>> subscriptions_;
    bool held_ = false;
    std::vector<std::weak_ptr<Subscription>> heldDeliveries_;
};

}  // namespace tando::platform::sim
