/*
 * Maps locations to simulated devices and turns each attach or detach into callbacks on run loops.
 * A change is pushed onto the queue of every live subscription of its kind, and a drain is
 * scheduled on the port's loop only where none is pending. Subscriptions hold their queue weakly,
 * so whoever armed the notification ends it by dropping the queue. One mutex guards all of this
 * state, and a port needs a loop attached before its deliveries can run.
 */
#include "platform/sim/sim_bus.h"

#include <algorithm>
#include <utility>

#include "platform/run_loop.h"
#include "platform/sim/sim_text.h"

namespace tando::platform::sim {

namespace {
// Handles grow like the registry's port names do, so that log lines look familiar.
constexpr std::uint32_t kHandleStep = 0x100;
}  // namespace

SimBus::SimBus(SteadyClock clock) : clock_(std::move(clock)) {}

bool SimBus::attach(const DeviceConfig& config, std::string& error) {
    std::lock_guard lock(mutex_);
    if (devices_.contains(config.location)) {
        error = "location " + hexText(config.location, 8) + " is occupied";
        return false;
    }
    auto device = std::make_shared<SimDevice>(config, nextHandle_, clock_);
    // Handles run 0x1a03, 0x1b03, 0x1c03 and so on, and a detach does not give one back: a device
    // attached again at the same location gets a new handle.
    nextHandle_ += kHandleStep;
    devices_.emplace(config.location, device);
    notify(NotificationKind::FirstMatch, Service(device));
    return true;
}

bool SimBus::detach(std::uint32_t location, std::string& error) {
    std::lock_guard lock(mutex_);
    const auto found = devices_.find(location);
    if (found == devices_.end()) {
        error = "no device at " + hexText(location, 8);
        return false;
    }
    const auto device = found->second;
    devices_.erase(found);
    // Marked before anyone is told, so a Terminate callback finds the device already answering as
    // gone. The shared pointer in the Service keeps its registry entry readable.
    device->markDetached();
    notify(NotificationKind::Terminate, Service(device));
    return true;
}

std::vector<std::shared_ptr<SimDevice>> SimBus::devices() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<SimDevice>> present;
    for (const auto& [location, device] : devices_) {
        present.push_back(device);
    }
    return present;
}

std::shared_ptr<SimDevice> SimBus::device(std::uint32_t location) const {
    std::lock_guard lock(mutex_);
    const auto found = devices_.find(location);
    return found == devices_.end() ? nullptr : found->second;
}

std::shared_ptr<ServiceQueue> SimBus::snapshot() const {
    auto queue = std::make_shared<ServiceQueue>();
    std::lock_guard lock(mutex_);
    for (const auto& [location, device] : devices_) {
        queue->push(Service(device));
    }
    return queue;
}

int SimBus::openPort() {
    std::lock_guard lock(mutex_);
    const int port = nextPort_++;
    // A null loop means open but not yet attached; scheduleDelivery schedules nothing for such a
    // port.
    ports_.emplace(port, nullptr);
    return port;
}

void SimBus::attachPort(int port, RunLoop& loop) {
    std::lock_guard lock(mutex_);
    ports_[port] = &loop;
}

void SimBus::closePort(int port) {
    std::lock_guard lock(mutex_);
    ports_.erase(port);
    // Dropping the subscriptions expires the weak pointers in deliveries still waiting on the
    // loop, which then return without calling back.
    std::erase_if(subscriptions_, [port](const auto& s) { return s->port == port; });
}

std::shared_ptr<ServiceQueue> SimBus::arm(int port, NotificationKind kind,
                                          NotificationCallback callback, void* context) {
    auto queue = std::make_shared<ServiceQueue>();
    std::lock_guard lock(mutex_);
    // Filling the queue and subscribing under one lock leaves no gap: a device is either in the
    // starting queue or announced by notify. The caller has to drain the starting devices itself,
    // as a push onto a queue that is not empty schedules nothing.
    if (kind == NotificationKind::FirstMatch) {
        for (const auto& [location, device] : devices_) {
            queue->push(Service(device));
        }
    }
    subscriptions_.push_back(
        std::make_shared<Subscription>(Subscription{port, kind, queue, callback, context}));
    return queue;
}

void SimBus::holdDeliveries() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void SimBus::releaseDeliveries() {
    std::lock_guard lock(mutex_);
    held_ = false;
    // Two attaches during a hold leave one entry per subscription here, because only the first
    // push found the queue empty; its single drain hands over both. Entries whose subscription has
    // ended are skipped.
    for (const auto& weak : std::exchange(heldDeliveries_, {})) {
        if (const auto subscription = weak.lock()) {
            scheduleDelivery(subscription);
        }
    }
}

void SimBus::notify(NotificationKind kind, const Service& service) {
    // A released iterator disarmed its notification.
    std::erase_if(subscriptions_, [](const auto& s) { return s->queue.expired(); });
    for (const auto& subscription : subscriptions_) {
        if (subscription->kind != kind) {
            continue;
        }
        const auto queue = subscription->queue.lock();
        if (!queue || !queue->push(service)) {
            continue;  // a delivery is already on its way and will drain this one too
        }
        if (held_) {
            heldDeliveries_.push_back(subscription);
        } else {
            scheduleDelivery(subscription);
        }
    }
}

void SimBus::scheduleDelivery(const std::shared_ptr<Subscription>& subscription) {
    const auto port = ports_.find(subscription->port);
    if (port == ports_.end() || port->second == nullptr) {
        return;
    }
    // Scheduled under the bus lock: closing the port, which takes the lock too, is then
    // all a caller has to do before its loop may go away.
    RunLoop& loop = *port->second;
    // The capture is weak so that a waiting delivery does not keep a subscription alive past
    // closePort.
    loop.perform([weak = std::weak_ptr(subscription)] {
        const auto armed = weak.lock();
        if (!armed) {
            return;  // the port closed meanwhile
        }
        auto queue = armed->queue.lock();
        if (!queue) {
            return;
        }
        ServiceIterator iterator(std::move(queue));
        armed->callback(armed->context, iterator);
    });
    loop.wakeUp();
}

}  // namespace tando::platform::sim
