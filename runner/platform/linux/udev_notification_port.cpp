/*
 * Turns udev monitor events into attach and removal notifications. The run loop calls receive(),
 * which empties the monitor and passes whole-device events to added() or removed(); these update
 * present_ and then call deliver(). present_ records what has been reported, so repeated adds and
 * outdated removals can be recognised. After an overflow, resynchronise() compares it with a new
 * enumeration and reports the difference through the same two methods.
 */
#include "platform/linux/udev_notification_port.h"

#include <libudev.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <set>

#include "platform/linux/linux_return_codes.h"
#include "platform/linux/settled_interfaces.h"
#include "platform/linux/udev_enumeration.h"
#include "platform/run_loop.h"

namespace tando::platform::linux_usb {

namespace {

// Room for a burst of hub events; the kernel may grant less, which a resynchronisation covers.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
constexpr std::string_view kUsbDeviceClass = "IOUSBDevice";

// The device number an event names, from the event itself: sysfs may hold another device at
// that path by the time a removal is read.
std::optional<unsigned> eventDeviceNumber(udev_device* event) {
    // A value such as "007" reads as decimal 7. With a missing or unreadable number the caller
    // gets nothing and goes by the device's name alone.
    const char* text = udev_device_get_property_value(event, "DEVNUM");
    unsigned number = 0;
    if (!text || std::from_chars(text, text + std::strlen(text), number).ec != std::errc{}) {
        return std::nullopt;
    }
    return number;
}

}  // namespace

std::unique_ptr<UdevNotificationPort> UdevNotificationPort::create(ReturnCode& code,
                                                                   Receive receive) {
    UdevPtr context(udev_new());
    if (!context) {
        code = codeForErrno(errno);
        return nullptr;
    }
    UdevMonitorPtr monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
    if (!monitor) {
        code = codeForErrno(errno);
        return nullptr;
    }
    // The two filters add up: an event passes when it matches either. Both are in place before
    // receiving is enabled, so nothing unfiltered is queued.
    int result = udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), kUsbSubsystem,
                                                                 kUsbDeviceType);
    if (result >= 0) {
        result = udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), kUsbSubsystem,
                                                                 kUsbInterfaceType);
    }
    if (result >= 0) {
        udev_monitor_set_receive_buffer_size(monitor.get(), kReceiveBufferBytes);
        result = udev_monitor_enable_receiving(monitor.get());
    }
    if (result < 0) {
        // These calls return a negative errno value, unlike the constructors above, which return
        // null and set errno.
        code = codeForErrno(-result);
        return nullptr;
    }
    code = kReturnSuccess;
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<UdevNotificationPort>(
        new UdevNotificationPort(std::move(context), std::move(monitor), std::move(receive)));
}

UdevNotificationPort::UdevNotificationPort(UdevPtr context, UdevMonitorPtr monitor, Receive receive)
    : context_(std::move(context)), monitor_(std::move(monitor)), receive_(std::move(receive)) {}

UdevNotificationPort::~UdevNotificationPort() {
    // The source's callback captures a bare this, so it has to leave the loop before the port is
    // gone. The loop must therefore outlive a port attached to it.
    if (loop_) {
        loop_->removeDescriptorSource(sourceId_);
    }
}

void UdevNotificationPort::attachToRunLoop(RunLoop& loop) {
    loop_ = &loop;
    sourceId_ =
        loop.addDescriptorSource(udev_monitor_get_fd(monitor_.get()), [this] { receive(); });
}

ReturnCode UdevNotificationPort::addMatchingNotification(NotificationKind kind,
                                                         std::string_view className,
                                                         NotificationCallback callback,
                                                         void* context, ServiceIterator& iterator) {
    if (callback == nullptr) {
        return kReturnBadArgument;
    }
    // The subscription below keeps only a weak reference to this queue, so the caller's iterator
    // is what keeps the notification armed.
    auto queue = std::make_shared<ServiceQueue>();
    iterator = ServiceIterator(queue);
    if (className != kUsbDeviceClass) {
        return kReturnSuccess;  // armed, but nothing will ever match
    }
    // Devices already present go into the queue without a callback, so the caller has to drain the
    // iterator after arming. A Terminate notification starts empty.
    if (kind == NotificationKind::FirstMatch) {
        for (auto& entry : enumerateUsbDevices(context_.get())) {
            queue->push(Service(entry));
            // std::move is only a cast here: sysname() is read before the assignment empties the
            // entry.
            present_[entry->sysname()] = std::move(entry);
        }
    }
    subscriptions_.push_back({kind, queue, callback, context});
    return kReturnSuccess;
}

void UdevNotificationPort::receive() {
    for (;;) {
        // A null event means either an empty queue or an overflow, and only errno tells them
        // apart; a leftover ENOBUFS would start a needless resynchronisation.
        errno = 0;
        UdevDevicePtr event(receive_(monitor_.get()));
        if (!event) {
            if (errno == ENOBUFS) {
                // The kernel reports the overflow before the events still queued; those are
                // older than the enumeration below, which covers them, and replaying them
                // after it would retire a re-plugged camera or report one already gone.
                discardQueued();
                // This has to follow the discard. An add that lands between the two is both
                // enumerated and still queued, and added() then drops it because the device number
                // matches. The loop reads on for such events.
                resynchronise();
                continue;
            }
            return;  // nothing more waiting
        }
        // A string_view must not be built from null, so a missing action becomes an empty one,
        // which matches neither case below.
        const std::string_view action =
            udev_device_get_action(event.get()) ? udev_device_get_action(event.get()) : "";
        const char* devtype = udev_device_get_devtype(event.get());
        if (devtype && std::string_view(devtype) == kUsbInterfaceType) {
            if (action == "add") {
                noteInterfaceSettled(udev_device_get_syspath(event.get()));
            }
            continue;
        }
        if (action == "add") {
            added(makeDeviceEntry(event.get()));
        } else if (action == "remove") {
            removed(udev_device_get_sysname(event.get()), event.get());
        }
    }
}

void UdevNotificationPort::added(std::shared_ptr<LinuxDeviceEntry> entry) {
    const auto known = present_.find(entry->sysname());
    if (known != present_.end()) {
        if (known->second->deviceNumber() == entry->deviceNumber()) {
            return;  // already reported when the notification was armed
        }
        // With 1-3 known as device 4, an add naming device 5 reports the removal of 4 first and
        // then the arrival of 5, so one port never holds two reported devices.
        removed(entry->sysname(), nullptr);  // its removal was lost; a new device sits there
    }
    // Recorded before delivery, so present_ already holds the device while the callbacks run.
    present_[entry->sysname()] = entry;
    deliver(NotificationKind::FirstMatch, Service(std::move(entry)));
}

void UdevNotificationPort::discardQueued() {
    for (;;) {
        errno = 0;
        UdevDevicePtr stale(receive_(monitor_.get()));
        // A further overflow during the discard is absorbed, because the enumeration that follows
        // also covers what it lost.
        if (!stale && errno != ENOBUFS) {
            return;
        }
    }
}

void UdevNotificationPort::removed(const std::string& sysname, udev_device* event) {
    std::shared_ptr<LinuxDeviceEntry> entry;
    // A null event comes from added() and resynchronise(), which have already found the entry
    // outdated, so no number is compared. With an event, a removal naming device 4 leaves a known
    // device 5 in place.
    if (const auto known = present_.find(sysname); known != present_.end()) {
        // The removal of an earlier device at this port, read after a resynchronisation had
        // already reported the one that replaced it.
        if (const auto number = event ? eventDeviceNumber(event) : std::nullopt;
            number && *number != known->second->deviceNumber()) {
            return;
        }
        entry = std::move(known->second);
        present_.erase(known);
    } else if (event) {
        // The device was never recorded, as when only a Terminate notification was armed, so its
        // identity comes from the event.
        entry = makeDeviceEntry(event);
    } else {
        return;
    }
    forgetSettledInterfacesOf(entry->syspath());
    deliver(NotificationKind::Terminate, Service(std::move(entry)));
}

void UdevNotificationPort::resynchronise() {
    std::map<std::string, std::shared_ptr<LinuxDeviceEntry>> now;
    for (auto& entry : enumerateUsbDevices(context_.get())) {
        now[entry->sysname()] = std::move(entry);
    }
    // Names are copied out first because removed() erases from present_, which would invalidate
    // the loop over it.
    std::vector<std::string> gone;
    for (const auto& [name, entry] : present_) {
        const auto found = now.find(name);
        if (found == now.end() || found->second->deviceNumber() != entry->deviceNumber()) {
            gone.push_back(name);
        }
    }
    for (const auto& name : gone) {
        removed(name, nullptr);
    }
    // Replaced devices were erased just above, so they count as new here. If 1-2 and 1-3 were
    // reported as devices 3 and 4, and the bus now has 1-3 as 5 and 1-4 as 6, both old ones are
    // removed, then 5 and 6 are added.
    for (auto& [name, entry] : now) {
        if (!present_.contains(name)) {
            added(std::move(entry));
        }
    }
}

void UdevNotificationPort::deliver(NotificationKind kind, const Service& service) {
    // A released iterator disarmed its notification.
    std::erase_if(subscriptions_, [](const Subscription& s) { return s.queue.expired(); });
    for (const auto& subscription : subscriptions_) {
        if (subscription.kind != kind) {
            continue;
        }
        // The lock keeps the queue alive through the callback, which runs only when push() returns
        // true.
        auto queue = subscription.queue.lock();
        if (queue && queue->push(service)) {
            ServiceIterator iterator(std::move(queue));
            subscription.callback(subscription.context, iterator);
        }
    }
}

}  // namespace tando::platform::linux_usb
